// The output file's temporary name and its way into place, through the seams of OutputFile: a
// file planted under the temporary name before it is created is never opened, and a rename that
// must not replace leaves no temporary name behind when it takes the two-step way of a file
// system without RENAME_NOREPLACE.
#include <gtest/gtest.h>

#include <algorithm>

#include "TestImages.h"
#include "files/OutputFile.h"
#include "files/OutputFolder.h"
#include "files/ToolError.h"

namespace PayloadTests {
namespace {

using namespace LumivanePayload;
namespace fs = std::filesystem;

// The hooks as a test sets them, put back when it ends.
struct Hooks {
    Hooks() = default;
    ~Hooks() {
        TestHooksOfOutputFile() = OutputFileTestHooks{};
    }
    Hooks(const Hooks&) = delete;
    Hooks& operator=(const Hooks&) = delete;
};

std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

void WriteAndCommit(const OutputFolder& out, const std::string& name, bool replace) {
    OutputFile file(out, name);
    const std::uint8_t bytes[] = {'n', 'e', 'w'};
    file.Write(bytes, sizeof bytes);
    file.Commit(fs::perms::unknown, replace);
}

// Someone who guessed the temporary name and put a file of theirs there: it is neither opened
// nor renamed, and the output takes the next name; when every name is taken, the output fails.
TEST(OutputFile, AFilePlantedUnderTheTemporaryNameIsNeverOpened) {
    Hooks hooks;
    TemporaryFolder folder;
    WriteFile(folder.path / ".partial-planted", Bytes{'p', 'l', 'a', 'n', 't', 'e', 'd'});
    int calls = 0;
    TestHooksOfOutputFile().temporaryName = [&calls] {
        return ++calls == 1 ? std::string(".partial-planted") : ".partial-" + std::to_string(calls);
    };
    {
        const OutputFolder out(folder.path, false, OutputFolder::Link::kRefuse);
        WriteAndCommit(out, "a.dll", true);
    }
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(ReadFile(folder.path / ".partial-planted"),
              (Bytes{'p', 'l', 'a', 'n', 't', 'e', 'd'}));
    EXPECT_EQ(ReadFile(folder.path / "a.dll"), (Bytes{'n', 'e', 'w'}));
    EXPECT_EQ(Names(folder.path), (std::vector<std::string>{".partial-planted", "a.dll"}));

    TestHooksOfOutputFile().temporaryName = [] { return std::string(".partial-planted"); };
    const OutputFolder out(folder.path, false, OutputFolder::Link::kRefuse);
    try {
        OutputFile file(out, "b.dll");
        ADD_FAILURE() << "created";
    } catch (const ToolError& error) {
        EXPECT_EQ(error.code, kExitOutputFailed);
        EXPECT_NE(std::string(error.what())
                      .find((folder.path / "b.dll").string() +
                            ": cannot create a temporary file beside it"),
                  std::string::npos)
            << error.what();
    }
    EXPECT_EQ(ReadFile(folder.path / ".partial-planted"),
              (Bytes{'p', 'l', 'a', 'n', 't', 'e', 'd'}));
}

TEST(OutputFile, TheTwoStepRenameLeavesNoTemporaryName) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows renames the file through its handle; there is no two-step way";
#else
    Hooks hooks;
    TestHooksOfOutputFile().linkAndUnlink = true;
    TemporaryFolder folder;
    {
        const OutputFolder out(folder.path, false, OutputFolder::Link::kRefuse);
        WriteAndCommit(out, "a.dll", false);
    }
    EXPECT_EQ(Names(folder.path), std::vector<std::string>{"a.dll"});
    EXPECT_EQ(ReadFile(folder.path / "a.dll"), (Bytes{'n', 'e', 'w'}));
    EXPECT_EQ(fs::hard_link_count(folder.path / "a.dll"), 1u);

    // A name that stands there already is kept, and the temporary file goes.
    {
        const OutputFolder out(folder.path, false, OutputFolder::Link::kRefuse);
        try {
            WriteAndCommit(out, "a.dll", false);
            ADD_FAILURE() << "replaced";
        } catch (const ToolError& error) {
            EXPECT_EQ(error.code, kExitOutputFailed);
            EXPECT_EQ(std::string(error.what()),
                      (folder.path / "a.dll").string() + ": exists already; refused");
        }
    }
    EXPECT_EQ(Names(folder.path), std::vector<std::string>{"a.dll"});
#endif
}

}  // namespace
}  // namespace PayloadTests
