// What extract and pack write when another process plants names and links around their outputs:
// hostile stored names refused before anything is created, links at the files and at the folder
// never written through, a folder swapped for a link after the open, a temporary file replaced
// by someone else's; the mapped pages that list, verify and extract let go; and the progress
// shown on a terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "TestImages.h"
#include "commands/Commands.h"
#include "commands/SetupResources.h"
#include "commands/StoredFileExtraction.h"
#include "files/MappedFile.h"
#include "files/OutputFile.h"
#include "files/OutputFolder.h"

namespace PayloadTests {
namespace {

using namespace LumivanePayload;
namespace fs = std::filesystem;

// Every path under <folder> with what it is: "name -> target" for a link, "name/" for a folder,
// "name=content" for a small file.
std::vector<std::string> Tree(const fs::path& folder) {
    std::vector<std::string> entries;
    if (!fs::exists(fs::symlink_status(folder))) {
        return entries;
    }
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().lexically_relative(folder).string();
        if (entry.is_symlink()) {
            entries.push_back(name + " -> " + fs::read_symlink(entry.path()).string());
        } else if (entry.is_directory()) {
            entries.push_back(name + "/");
        } else {
            const Bytes bytes = ReadFile(entry.path());
            entries.push_back(name + "=" + std::string(bytes.begin(), bytes.end()));
        }
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// The demo names with the first library's name resource holding <libName>, each file five bytes
// of its own letter.
Bytes ImageNamed(const std::u16string& libName) {
    std::vector<Bytes> contents;
    for (std::size_t row = 0; row < kSetupPayloadRows.size(); ++row) {
        contents.push_back(Bytes(5, static_cast<std::uint8_t>('a' + row)));
    }
    std::vector<TestResource> resources = PayloadResources(contents, DemoNames());
    Bytes name;
    for (char16_t unit : libName) {
        name.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        name.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    resources[2 * LibraryRowIndices().front() + 1].bytes = name;  // rows alternate FILE, FILENAME
    return BuildImage(resources);
}

std::u16string Wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

TEST(HostileNames, ExtractRefusesThemBeforeCreatingAnything) {
    const struct {
        std::u16string name;
        const char* message;
    } cases[] = {
        {Wide(std::string(252, 'a') + ".dll"), "longer than 255 characters"},
        {u"COM0.dll", "is a device name"},
        {u"lpt0.txt", "is a device name"},
        {u"COM9 .dll", "is a device name"},
        {u"aux.tar.gz", "is a device name"},
        {u"CONIN$.dll", "is a device name"},
        {u"CONOUT$", "is a device name"},
        // The superscript digits are device names to Windows too; not being ASCII, they make the
        // image malformed before any name rule is asked.
        {u"COM\u00B9.dll", "the code unit 0x00B9"},
        {u"COM\u00B2.dll", "the code unit 0x00B2"},
        {u"COM\u00B3.dll", "the code unit 0x00B3"},
        {u"LPT\u00B9.dll", "the code unit 0x00B9"},
        {u"LPT\u00B2", "the code unit 0x00B2"},
        {u"LPT\u00B3.txt", "the code unit 0x00B3"},
        {u"Core.dll ", "ends in a dot or a blank"},
        {u"Core.dll.", "ends in a dot or a blank"},
        {u"Core.dll:stream", "contains ':'"},
        {u"Core*.dll", "contains '*'"},
        {u"sub/Core.dll", "contains '/'"},
        {u".", "the file name is \".\""},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(std::string(testCase.name.begin(), testCase.name.end()));
        TemporaryFolder folder;
        WriteFile(folder.path / "named.exe", ImageNamed(testCase.name));
        const std::vector<std::string> before = Tree(folder.path);
        const ToolRun run = Tool({"extract", (folder.path / "named.exe").string(),
                                  (folder.path / "new" / "out").string(), "--force", "--quiet"});
        EXPECT_EQ(run.code, kExitBadInput) << run.err;
        EXPECT_NE(run.err.find("IDR_INSTALLER_LIB_NAME"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(testCase.message), std::string::npos) << run.err;
        EXPECT_EQ(Tree(folder.path), before);
    }
}

TEST(HostileNames, TheLongestNameAndCodeUnitsOutsideAsciiInACallersList) {
    // 255 characters is the most a name may have, and its temporary name must fit as well.
    TemporaryFolder folder;
    const std::string longest = std::string(251, 'a') + ".dll";
    WriteFile(folder.path / "named.exe", ImageNamed(Wide(longest)));
    const ToolRun run = Tool({"extract", (folder.path / "named.exe").string(),
                              (folder.path / "out").string(), "--quiet"});
    EXPECT_EQ(run.code, kExitOk) << run.err;
    EXPECT_EQ(ReadFile(folder.path / "out" / longest), Bytes(5, 'b'));

    // A list made by a caller rather than read from an image: a code unit whose low byte is
    // printable must not pass as that byte.
    for (const std::u16string& name :
         {std::u16string(u"\u0141.dll"), std::u16string(u"COM\u00B9")}) {
        StoredFile file;
        file.row = &kSetupPayloadRows[1];
        file.name = name;
        try {
            ExtractedNames({file});
            ADD_FAILURE() << "accepted";
        } catch (const ToolError& error) {
            EXPECT_EQ(error.code, kExitBadInput);
            EXPECT_NE(std::string(error.what()).find("not printable ASCII"), std::string::npos);
        }
    }
}

// Each case plants something under <folder> (the test's own folder, holding "outside/" with
// "victim.dll" in it) before extract writes into <folder>/out; nothing outside "out" may change
// and no file may be written through a link.
TEST(PlantedLinks, ExtractWritesNothingOutsideItsFolder) {
    const struct {
        const char* label;
        std::function<void(const fs::path&)> plant;
        bool force;
        int code;
        const char* message;
    } cases[] = {
        {"a link at a file, without --force",
         [](const fs::path& f) {
             fs::create_directory(f / "out");
             fs::create_symlink(f / "outside" / "victim.dll", f / "out" / "LumivaneCore.dll");
         },
         false, kExitOutputFailed, "exists and is not a regular file; refused"},
        {"a link at a file, with --force",
         [](const fs::path& f) {
             fs::create_directory(f / "out");
             fs::create_symlink(f / "outside" / "victim.dll", f / "out" / "LumivaneCore.dll");
         },
         true, kExitOutputFailed, "exists and is not a regular file; refused"},
        {"a link to a missing file",
         [](const fs::path& f) {
             fs::create_directory(f / "out");
             fs::create_symlink(f / "outside" / "new.dll", f / "out" / "LumivaneCore.dll");
         },
         true, kExitOutputFailed, "exists and is not a regular file; refused"},
        {"a link to a folder at a file's name",
         [](const fs::path& f) {
             fs::create_directory(f / "out");
             fs::create_directory_symlink(f / "outside", f / "out" / "LumivaneCore.dll");
         },
         true, kExitOutputFailed, "exists and is not a regular file; refused"},
        {"the folder a link to another folder",
         [](const fs::path& f) { fs::create_directory_symlink(f / "outside", f / "out"); }, true,
         kExitOutputFailed, "out: is a link, not a folder; refused"},
        {"the folder a link to a missing folder",
         [](const fs::path& f) { fs::create_directory_symlink(f / "outside" / "new", f / "out"); },
         true, kExitOutputFailed, "out: is a link, not a folder; refused"},
        {"the folder a file", [](const fs::path& f) { WriteFile(f / "out", Bytes{'f'}); }, true,
         kExitOutputFailed, "out: is a file, not a folder"},
        // A hard link is a regular file: --force replaces the name, and the file it shared its
        // data with keeps its bytes.
        {"a hard link at a file, with --force",
         [](const fs::path& f) {
             fs::create_directory(f / "out");
             fs::create_hard_link(f / "outside" / "victim.dll", f / "out" / "LumivaneCore.dll");
         },
         true, kExitOk, ""},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.label);
        TemporaryFolder folder;
        WriteFile(folder.path / "named.exe", ImageNamed(u"LumivaneCore.dll"));
        fs::create_directory(folder.path / "outside");
        WriteFile(folder.path / "outside" / "victim.dll", Bytes{'v'});
        testCase.plant(folder.path);
        const std::vector<std::string> outside = Tree(folder.path / "outside");
        std::vector<std::string> arguments = {"extract", (folder.path / "named.exe").string(),
                                              (folder.path / "out").string(), "--quiet"};
        if (testCase.force) {
            arguments.push_back("--force");
        }
        const ToolRun run = Tool(arguments);
        EXPECT_EQ(run.code, testCase.code) << run.err;
        EXPECT_NE(run.err.find(testCase.message), std::string::npos) << run.err;
        EXPECT_EQ(Tree(folder.path / "outside"), outside);
        if (testCase.code == kExitOk) {
            EXPECT_EQ(ReadFile(folder.path / "out" / "LumivaneCore.dll"), Bytes(5, 'b'));
            EXPECT_EQ(fs::hard_link_count(folder.path / "out" / "LumivaneCore.dll"), 1u);
        } else if (fs::is_directory(fs::symlink_status(folder.path / "out"))) {
            // Refused before the first file was written.
            EXPECT_FALSE(fs::exists(folder.path / "out" / "LumivaneInstaller.exe"));
        }
    }
}

// The folder is opened once: what is put in place of its path afterwards is never written into.
TEST(PlantedLinks, AFolderSwappedForALinkAfterTheOpenIsNotFollowed) {
    TemporaryFolder folder;
    fs::create_directory(folder.path / "outside");
    const Bytes image = ImageNamed(u"LumivaneCore.dll");
    const PeImage pe = ReadPeImage(ByteView{image.data(), image.size()});
    const std::vector<StoredFile> files = ReadStoredFiles(pe, ReadResourceDirectory(pe));
    Progress progress("test", 0, false);
    {
        const OutputFolder out(folder.path / "out", true, OutputFolder::Link::kRefuse);
        fs::rename(folder.path / "out", folder.path / "moved");
        fs::create_directory_symlink(folder.path / "outside", folder.path / "out");
        ExtractStoredFiles(files, out, false, progress);
    }
    EXPECT_EQ(Tree(folder.path / "outside"), std::vector<std::string>{});
    const std::size_t library = LibraryRowIndices().front();
    EXPECT_EQ(ReadFile(folder.path / "moved" / DemoNames()[library]),
              Bytes(5, static_cast<std::uint8_t>('a' + library)));
    EXPECT_EQ(Tree(folder.path / "moved").size(), kSetupPayloadRows.size());
}

// Names that appear between the look and the rename, at the output and at its temporary file.
TEST(PlantedLinks, WhatAppearsAtTheNameOrTheTemporaryFileWhileWriting) {
    const std::function<void(const fs::path&)> plants[] = {
        [](const fs::path& f) { fs::create_symlink(f / "victim.dll", f / "out" / "a.dll"); },
        [](const fs::path& f) { fs::create_hard_link(f / "victim.dll", f / "out" / "a.dll"); },
    };
    for (bool replace : {true, false}) {
        for (const auto& plant : plants) {
            SCOPED_TRACE(replace ? "replace" : "keep");
            TemporaryFolder folder;
            WriteFile(folder.path / "victim.dll", Bytes{'v'});
            fs::create_directory(folder.path / "out");
            const OutputFolder out(folder.path / "out", false, OutputFolder::Link::kRefuse);
            {
                OutputFile file(out, "a.dll");
                const std::uint8_t bytes[] = {'n', 'e', 'w'};
                file.Write(bytes, sizeof bytes);
                plant(folder.path);
                if (replace) {
                    file.Commit(fs::perms::unknown, true);
                } else {
                    try {
                        file.Commit(fs::perms::unknown, false);
                        ADD_FAILURE() << "replaced";
                    } catch (const ToolError& error) {
                        EXPECT_EQ(error.code, kExitOutputFailed);
                        EXPECT_NE(std::string(error.what()).find("exists already"),
                                  std::string::npos);
                    }
                }
            }
            EXPECT_EQ(ReadFile(folder.path / "victim.dll"), Bytes{'v'});
            if (replace) {
                EXPECT_FALSE(fs::is_symlink(folder.path / "out" / "a.dll"));
                EXPECT_EQ(ReadFile(folder.path / "out" / "a.dll"), (Bytes{'n', 'e', 'w'}));
            }
            // Nothing but the one name is left: no temporary file.
            EXPECT_EQ(std::distance(fs::directory_iterator(folder.path / "out"), {}), 1);
        }
    }

    // A FIFO that appears at the name while the file is written is not renamed over.
    {
        TemporaryFolder folder;
        const OutputFolder out(folder.path, false, OutputFolder::Link::kRefuse);
        {
            OutputFile file(out, "a.dll");
            ASSERT_EQ(mkfifo((folder.path / "a.dll").c_str(), 0600), 0);
            try {
                file.Commit(fs::perms::unknown, true);
                ADD_FAILURE() << "renamed over the FIFO";
            } catch (const ToolError& error) {
                EXPECT_EQ(error.code, kExitOutputFailed);
                EXPECT_EQ(std::string(error.what()),
                          (folder.path / "a.dll").string() +
                              ": exists and is not a regular file; refused");
            }
        }
        EXPECT_EQ(fs::symlink_status(folder.path / "a.dll").type(), fs::file_type::fifo);
        EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), {}), 1);
    }

    // A temporary file that someone renamed and replaced with a file of their own: the clean-up
    // of a failed output removes only what it created.
    TemporaryFolder folder;
    const OutputFolder out(folder.path, false, OutputFolder::Link::kRefuse);
    {
        OutputFile file(out, "a.dll");
        fs::path temporary;
        for (const auto& entry : fs::directory_iterator(folder.path)) {
            temporary = entry.path();
        }
        ASSERT_NE(temporary.filename().string().find(".partial-"), std::string::npos);
        fs::rename(temporary, folder.path / "theirs-moved");
        WriteFile(temporary, Bytes{'t'});
    }
    EXPECT_EQ(Tree(folder.path).size(), 2u);
}

// pack's output: the folder held from the start, the name replaced and never written through.
TEST(PlantedLinks, PackWritesNothingOutsideItsOutput) {
    const struct {
        const char* label;
        std::function<void(const fs::path&)> plant;
        int code;
        const char* message;
    } cases[] = {
        {"a hard link at the output",
         [](const fs::path& f) {
             fs::create_hard_link(f / "outside" / "victim.dll", f / "out" / "setup.exe");
         },
         kExitOk, ""},
        // Only a regular file is replaced: a link, a FIFO (a device node alike, such as
        // /dev/null, which a rename by root would replace) is refused before anything is read.
        {"a link to a missing file at the output",
         [](const fs::path& f) {
             fs::create_symlink(f / "outside" / "new.exe", f / "out" / "setup.exe");
         },
         kExitOutputFailed, "setup.exe: exists and is a link, not a regular file; refused"},
        {"a link to a file at the output",
         [](const fs::path& f) {
             fs::create_symlink(f / "outside" / "victim.dll", f / "out" / "setup.exe");
         },
         kExitOutputFailed, "setup.exe: exists and is a link, not a regular file; refused"},
        {"a FIFO at the output",
         [](const fs::path& f) { ASSERT_EQ(mkfifo((f / "out" / "setup.exe").c_str(), 0600), 0); },
         kExitOutputFailed,
         "setup.exe: exists and is a FIFO, not a regular file; refused (OUT is the file that "
         "pack writes, and only a regular file there is replaced)"},
        {"a folder at the output",
         [](const fs::path& f) { fs::create_directory(f / "out" / "setup.exe"); },
         kExitOutputFailed, "setup.exe: is a folder; OUT is the file that pack writes"},
        {"a missing folder", [](const fs::path& f) { fs::remove(f / "out"); }, kExitOutputFailed,
         "out: does not exist"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.label);
        TemporaryFolder folder;
        fs::create_directory(folder.path / "outside");
        fs::create_directory(folder.path / "out");
        WriteFile(folder.path / "outside" / "victim.dll", Bytes{'v'});
        testCase.plant(folder.path);
        const std::vector<std::string> outside = Tree(folder.path / "outside");
        const ToolRun run = Tool({"pack", PAYLOAD_TEST_STUB, PAYLOAD_TEST_MANIFEST,
                                  (folder.path / "out" / "setup.exe").string(), "--quiet"});
        EXPECT_EQ(run.code, testCase.code) << run.err;
        EXPECT_NE(run.err.find(testCase.message), std::string::npos) << run.err;
        EXPECT_EQ(Tree(folder.path / "outside"), outside);
        if (testCase.code == kExitOk) {
            EXPECT_FALSE(fs::is_symlink(folder.path / "out" / "setup.exe"));
            EXPECT_TRUE(ReadFile(folder.path / "out" / "setup.exe") ==
                        ReadFile(PackedDemoBootstrapper()));
        } else if (fs::exists(fs::symlink_status(folder.path / "out" / "setup.exe"))) {
            // What stood there still does.
            EXPECT_FALSE(
                fs::is_regular_file(fs::symlink_status(folder.path / "out" / "setup.exe")));
        }
        if (fs::is_directory(folder.path / "out")) {
            for (const auto& entry : fs::directory_iterator(folder.path / "out")) {
                EXPECT_EQ(entry.path().filename(), "setup.exe");
            }
        }
    }

    // The output's folder swapped for a link once the output is begun.
    TemporaryFolder folder;
    fs::create_directory(folder.path / "outside");
    fs::create_directory(folder.path / "out");
    {
        OutputFile file(folder.path / "out" / "setup.exe");
        fs::rename(folder.path / "out", folder.path / "moved");
        fs::create_directory_symlink(folder.path / "outside", folder.path / "out");
        const std::uint8_t bytes[] = {'M', 'Z'};
        file.Write(bytes, sizeof bytes);
        file.Commit(fs::perms::owner_read | fs::perms::owner_write);
    }
    EXPECT_EQ(Tree(folder.path / "outside"), std::vector<std::string>{});
    EXPECT_EQ(Tree(folder.path / "moved"), std::vector<std::string>{"setup.exe=MZ"});
}

// Letting pages go keeps what a mapping reads, and never touches memory that is not a mapping.
TEST(ReleaseReadPages, KeepsTheBytesAndLeavesOtherMemoryAlone) {
    TemporaryFolder folder;
    Bytes content(3 * 1024 * 1024 + 123);
    for (std::size_t index = 0; index < content.size(); ++index) {
        content[index] = static_cast<std::uint8_t>(index * 7 + index / 4096);
    }
    WriteFile(folder.path / "file", content);
    const MappedFile mapped(folder.path / "file");
    const ByteView view{mapped.Data(), mapped.Size()};
    ReleaseReadPages(view.data + 5000, 1024 * 1024);
    ReleaseReadPages(view.data + view.size - 10, 10);
    EXPECT_TRUE(std::equal(view.data, view.data + view.size, content.begin()));

    // A private anonymous mapping, which MADV_DONTNEED would empty.
    const std::size_t size = 1 << 20;
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    std::fill_n(static_cast<std::uint8_t*>(memory), size, 0xA5);
    ReleaseReadPages(static_cast<const std::uint8_t*>(memory), size);
    const Bytes copy = content;
    ReleaseReadPages(copy.data(), copy.size());
    EXPECT_TRUE(std::all_of(static_cast<std::uint8_t*>(memory),
                            static_cast<std::uint8_t*>(memory) + size,
                            [](std::uint8_t byte) { return byte == 0xA5; }));
    EXPECT_TRUE(copy == content);
    munmap(memory, size);
}

// Standard error turned into a terminal (the follower side of a pseudo-terminal) while the
// object lives; Written() gives what reached the terminal so far.
class TerminalStandardError {
public:
    TerminalStandardError() {
        leader_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (leader_ < 0 || grantpt(leader_) != 0 || unlockpt(leader_) != 0 ||
            fcntl(leader_, F_SETFL, O_NONBLOCK) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        follower_ = open(ptsname(leader_), O_RDWR | O_NOCTTY);
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        if (follower_ < 0 || saved_ < 0 || dup2(follower_, STDERR_FILENO) < 0) {
            throw std::runtime_error("standard error cannot be made a terminal");
        }
    }
    ~TerminalStandardError() {
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        close(follower_);
        close(leader_);
    }
    TerminalStandardError(const TerminalStandardError&) = delete;
    TerminalStandardError& operator=(const TerminalStandardError&) = delete;

    std::string Written() {
        std::fflush(stderr);
        std::string text;
        char buffer[4096];
        for (ssize_t got; (got = read(leader_, buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<std::size_t>(got));
        }
        return text;
    }

private:
    int leader_ = -1;
    int follower_ = -1;
    int saved_ = -1;
};

// On a terminal, extract, verify and pack show their progress on standard error, and with
// --quiet nothing at all.
TEST(Progress, OnATerminalShownUnlessQuiet) {
    TemporaryFolder folder;
    const std::string executable = PackedDemoBootstrapper().string();
    const std::string manifest = PAYLOAD_TEST_MANIFEST;
    for (bool quiet : {false, true}) {
        const std::vector<std::vector<std::string>> commands = {
            {"extract", executable, (folder.path / (quiet ? "quiet" : "shown")).string()},
            {"verify", executable, manifest, "--application-manifest",
             PAYLOAD_TEST_APPLICATION_MANIFEST},
            {"pack", PAYLOAD_TEST_STUB, manifest,
             (folder.path / (quiet ? "quiet.exe" : "shown.exe")).string()}};
        for (std::vector<std::string> command : commands) {
            SCOPED_TRACE(command[0] + (quiet ? " --quiet" : ""));
            if (quiet) {
                command.push_back("--quiet");
            }
            std::string written;
            ToolRun run{};
            {
                TerminalStandardError terminal;
                run = Tool(command);
                written = terminal.Written();
            }
            EXPECT_EQ(run.code, kExitOk) << run.err;
            if (quiet) {
                EXPECT_EQ(written, "");
                EXPECT_EQ(run.out, "");
            } else {
                EXPECT_NE(written.find(command[0] + ": "), std::string::npos) << written;
                EXPECT_NE(written.find("(100%)"), std::string::npos) << written;
            }
        }
    }
}

}  // namespace
}  // namespace PayloadTests
