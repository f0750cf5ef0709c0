// Paths that mean more than they show: an output folder named with a trailing separator while a
// link stands at it, a stub whose permissions are wider than the umask, a stored name that
// Windows reads as another file's short name, an input that is a FIFO.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <sstream>

#include "TestImages.h"
#include "commands/Commands.h"
#include "commands/PayloadManifest.h"

namespace PayloadTests {
namespace {

using namespace LumivanePayload;
namespace fs = std::filesystem;

// The demo names with the first library's holding <libName>, each file five bytes of its own
// letter.
Bytes ImageNamed(const std::string& libName) {
    std::vector<Bytes> contents;
    for (std::size_t row = 0; row < kSetupPayloadRows.size(); ++row) {
        contents.push_back(Bytes(5, static_cast<std::uint8_t>('a' + row)));
    }
    std::vector<std::string> names = DemoNames();
    names[LibraryRowIndices().front()] = libName;
    return BuildImage(PayloadResources(contents, names));
}

std::size_t EntryCount(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

// "out/" and "out/." name the folder "out": a link planted there is refused as it is without the
// separator, never followed into the folder it points to.
TEST(PlantedPaths, AFolderNamedWithATrailingSeparatorIsStillNotFollowed) {
#ifdef _WIN32
    GTEST_SKIP() << kNoFileLinks;
#endif
    for (const char* suffix : {"/", "/.", "//", "/./"}) {
        for (bool dangling : {false, true}) {
            SCOPED_TRACE(std::string("out") + suffix + (dangling ? ", dangling" : ""));
            TemporaryFolder folder;
            WriteFile(folder.path / "named.exe", ImageNamed("LumivaneCore.dll"));
            fs::create_directory(folder.path / "outside");
            fs::create_directory_symlink(folder.path / (dangling ? "missing" : "outside"),
                                         folder.path / "out");
            const ToolRun run =
                Tool({"extract", (folder.path / "named.exe").string(),
                      (folder.path / "out").string() + suffix, "--force", "--quiet"});
            EXPECT_EQ(run.code, kExitOutputFailed) << run.err;
            EXPECT_EQ(EntryCount(folder.path / "outside"), 0u);
            EXPECT_FALSE(fs::exists(fs::symlink_status(folder.path / "missing")));
            if (!dangling) {
                EXPECT_NE(run.err.find("is a link, not a folder; refused"), std::string::npos)
                    << run.err;
            }
        }
    }
}

// The same spellings of a real folder, new or there already, are written into.
TEST(PlantedPaths, AFolderNamedWithATrailingSeparatorIsWrittenInto) {
    for (bool existing : {false, true}) {
        for (const char* suffix : {"/", "/.", "//"}) {
            SCOPED_TRACE(std::string(existing ? "existing " : "new ") + "out" + suffix);
            TemporaryFolder folder;
            WriteFile(folder.path / "named.exe", ImageNamed("LumivaneCore.dll"));
            if (existing) {
                fs::create_directory(folder.path / "out");
            }
            const ToolRun run = Tool({"extract", (folder.path / "named.exe").string(),
                                      (folder.path / "out").string() + suffix, "--quiet"});
            EXPECT_EQ(run.code, kExitOk) << run.err;
            EXPECT_EQ(ReadFile(folder.path / "out" / "LumivaneCore.dll"), Bytes(5, 'b'));
        }
    }
}

// pack's output is as runnable as the stub, within the umask: a stub that every user may write
// (as a file system without Unix permissions shows every file) never makes such an output.
TEST(PlantedPaths, PackKeepsTheStubsPermissionsWithinTheUmask) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no permission bits nor umask for pack to carry over";
#else
    const struct {
        fs::perms stub;
        mode_t umask;
        fs::perms output;
    } cases[] = {
        {fs::perms::all, 022, fs::perms::all & ~(fs::perms::group_write | fs::perms::others_write)},
        {fs::perms::all, 077, fs::perms::owner_all},
        {fs::perms::owner_read | fs::perms::owner_write, 022,
         fs::perms::owner_read | fs::perms::owner_write},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.umask);
        TemporaryFolder folder;
        fs::copy_file(PAYLOAD_TEST_STUB, folder.path / "stub.exe");
        fs::permissions(folder.path / "stub.exe", testCase.stub);
        const mode_t before = umask(testCase.umask);
        const ToolRun run =
            Tool({"pack", (folder.path / "stub.exe").string(), PAYLOAD_TEST_MANIFEST,
                  (folder.path / "setup.exe").string(), "--quiet"});
        umask(before);
        ASSERT_EQ(run.code, kExitOk) << run.err;
        EXPECT_EQ(fs::status(folder.path / "setup.exe").permissions(), testCase.output);
    }
#endif
}

// Windows finds a file by its short name as well as by its own (LumivaneCore.dll is also
// LUMIVA~1.DLL), so a stored name of that form could stand for a file of another name.
TEST(PlantedPaths, NamesOfAShortNamesFormAreRefused) {
    const struct {
        const char* name;
        bool refused;
    } cases[] = {
        {"LUMIVA~1.DLL", true},       {"lumiva~1.dll", true}, {"LU3F2A~1.DLL", true},
        {"LUMIV~AB.DLL", true},       {"A~1", true},          {"CORE~12.TX", true},
        {"ABCDEF~1.EXE", true},       {"~1.dll", true},       {"LumivaneCore.dll", false},
        {"Lumivane~Core.dll", false}, {"LUMIVANE~1", false},  {"LUMIVA~1.json", false},
        {"a~1.dll.txt", false},       {"LUMIVA~1", true},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const std::string problem = FileNameProblem(testCase.name, "");
        EXPECT_EQ(problem.find("has the form of a Windows short name") != std::string::npos,
                  testCase.refused)
            << problem;
    }

    // extract refuses it before anything is written, with --force too.
    TemporaryFolder folder;
    WriteFile(folder.path / "named.exe", ImageNamed("LUMIVA~1.DLL"));
    fs::create_directory(folder.path / "out");
    WriteFile(folder.path / "out" / "LumivaneNotes.dll", Bytes{'k'});
    const ToolRun run = Tool({"extract", (folder.path / "named.exe").string(),
                              (folder.path / "out").string(), "--force", "--quiet"});
    EXPECT_EQ(run.code, kExitBadInput) << run.err;
    EXPECT_NE(run.err.find("IDR_INSTALLER_LIB_NAME"), std::string::npos) << run.err;
    EXPECT_EQ(EntryCount(folder.path / "out"), 1u);
}

// An executable's path where someone put a FIFO is refused at once, not waited on for a writer.
TEST(PlantedPaths, AFifoInPlaceOfTheExecutableIsRefused) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no FIFO in its file system";
#else
    TemporaryFolder folder;
    ASSERT_EQ(mkfifo((folder.path / "setup.exe").c_str(), 0600), 0);
    for (const char* command : {"list", "extract"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> arguments = {command, (folder.path / "setup.exe").string()};
        if (std::string(command) == "extract") {
            arguments.push_back((folder.path / "out").string());
        }
        const ToolRun run = Tool(arguments);
        EXPECT_EQ(run.code, kExitBadInput) << run.err;
        EXPECT_NE(run.err.find("is not a regular file"), std::string::npos) << run.err;
    }
#endif
}

}  // namespace
}  // namespace PayloadTests
