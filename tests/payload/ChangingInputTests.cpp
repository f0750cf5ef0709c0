// An input that another process cuts short between the tool's mapping of it and its reading:
// each command ends with exit code 3 and one line naming the file, writes no result and leaves
// no output behind, instead of dying of SIGBUS; a SIGBUS that is not a mapped input's still ends
// the process.
#include <gtest/gtest.h>

#include <csignal>
#include <sstream>

#include "TestImages.h"
#include "commands/Commands.h"
#include "files/MappedFile.h"
#include "files/OutputFile.h"

namespace PayloadTests {
namespace {

using namespace LumivanePayload;
namespace fs = std::filesystem;

// While it lives, every file of <name> that the tool maps is cut to <size> bytes at once.
struct CutOnMapping {
    CutOnMapping(const std::string& name, std::uintmax_t size) {
        TestHooksOfMappedFile().mapped = [name, size](const fs::path& path) {
            if (path.filename() == name) {
                fs::resize_file(path, size);
            }
        };
    }
    ~CutOnMapping() {
        TestHooksOfMappedFile().mapped = nullptr;
    }
};

TEST(ChangingInput, AnInputCutShortWhileMappedIsToldAndNothingIsWritten) {
    const Bytes packed = ReadFile(PackedDemoBootstrapper());
    const std::string stub = PAYLOAD_TEST_STUB;
    const Bytes stubBytes = ReadFile(stub);
    struct Case {
        const char* label;
        std::vector<std::string> arguments;  // {} stands for the copy, {out} for the output
        bool cutStub;
        std::uintmax_t size;
    };
    const Case cases[] = {
        {"list, the payload gone", {"list", "{}"}, false, 0x4000},
        {"list --json, half of the file left", {"list", "{}", "--json"}, false, 0},
        {"verify", {"verify", "{}", PAYLOAD_TEST_MANIFEST, "--quiet"}, false, 0x4000},
        {"extract", {"extract", "{}", "{out}"}, false, 0x4000},
        // The files are written straight from the mapping: write() meets the lost pages.
        {"extract, half of the file left", {"extract", "{}", "{out}"}, false, 0},
        {"pack, the stub cut short", {"pack", "{}", PAYLOAD_TEST_MANIFEST, "{out}"}, true, 0x1000},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.label);
        TemporaryFolder folder;
        const fs::path copy = folder.path / "input.exe";
        const Bytes& original = testCase.cutStub ? stubBytes : packed;
        WriteFile(copy, original);
        const fs::path output = folder.path / (testCase.cutStub ? "out.exe" : "out");
        std::vector<std::string> arguments;
        for (const std::string& argument : testCase.arguments) {
            arguments.push_back(argument == "{}"      ? copy.string()
                                : argument == "{out}" ? output.string()
                                                      : argument);
        }
        // 0: half, so that the headers and the resource directory read as they were.
        const std::uintmax_t size = testCase.size != 0 ? testCase.size : original.size() / 2;
        ToolRun run{};
        {
            const CutOnMapping cut("input.exe", size);
            run = Tool(arguments);
        }
        EXPECT_EQ(run.code, kExitBadInput);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "lumivane-payload: " + copy.string() +
                               ": changed while it was read: it became shorter than the " +
                               std::to_string(original.size()) +
                               " bytes it had when it was opened\n");
        EXPECT_FALSE(fs::exists(output / "LumivaneInstaller.exe"));
        if (testCase.cutStub) {
            EXPECT_FALSE(fs::exists(output));
        }
        // The next run, of the file as it is now, knows nothing of the last one.
        const ToolRun again = Tool({"list", copy.string()});
        EXPECT_EQ(again.err.find("changed while it was read"), std::string::npos) << again.err;
    }
}

// A file written straight from a mapping whose pages were lost: write() fails there (EFAULT,
// the kernel sends no signal), which is told as the input's change, not as a failed write.
TEST(ChangingInput, AWriteFromLostPagesTellsTheInputsChange) {
    TemporaryFolder folder;
    const Bytes bytes(5 * 4096, 'x');
    WriteFile(folder.path / "input.bin", bytes);
    const MappedFile file(folder.path / "input.bin");
    fs::resize_file(folder.path / "input.bin", 4096);
    try {
        OutputFile output(folder.path / "out.bin");
        output.Write(file.Data(), file.Size());
        output.Commit(fs::perms::unknown);
        ADD_FAILURE() << "written";
    } catch (const ToolError& error) {
        EXPECT_EQ(error.code, kExitBadInput);
        EXPECT_EQ(std::string(error.what()),
                  (folder.path / "input.bin").string() +
                      ": changed while it was read: it became shorter than the 20480 bytes it "
                      "had when it was opened");
    }
    EXPECT_FALSE(fs::exists(folder.path / "out.bin"));
    EXPECT_THROW(CheckMappedFilesUnchanged(), ToolError);  // still mapped, still cut
}

// The handler takes only the faults of mapped inputs: a SIGBUS sent by a process, with a file
// mapped, ends the process as before.
TEST(ChangingInputDeathTest, AnotherSigbusStillEndsTheProcess) {
    const MappedFile file(PackedDemoBootstrapper());
    EXPECT_DEATH(std::raise(SIGBUS), "");
}

}  // namespace
}  // namespace PayloadTests
