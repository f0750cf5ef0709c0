// extract's refusals, and pack: its round trip, the layout rules of what it writes, its
// checksum, a signed stub, the stubs it refuses, and what a failed pack leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iostream>
#include <iterator>
#include <random>
#include <sstream>

#include "TestImages.h"
#include "commands/Commands.h"
#include "commands/PayloadPacking.h"
#include "commands/PayloadVerification.h"
#include "commands/SetupResources.h"
#include "commands/StoredFileExtraction.h"
#include "files/MappedFile.h"
#include "files/OutputFile.h"
#include "image/ImageLayout.h"
#include "image/PeChecksum.h"

namespace PayloadTests {
namespace {

using namespace LumivanePayload;

std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

std::size_t SectionEntry(const PeImage& image, std::size_t index) {
    return image.sectionTableOffset + kSectionHeaderSize * index;
}

std::vector<StoredFile> StoredOf(const Bytes& bytes) {
    const PeImage image = ReadPeImage(ByteView{bytes.data(), bytes.size()});
    return ReadStoredFiles(image, ReadResourceDirectory(image));
}

Bytes ImageWithNames(std::vector<std::string> names) {
    std::vector<Bytes> contents;
    for (std::size_t row = 0; row < kSetupPayloadRows.size(); ++row) {
        contents.push_back(Bytes(5, static_cast<std::uint8_t>('a' + row)));
    }
    return BuildImage(PayloadResources(contents, names));
}

TEST(Extract, WritesEveryFileAndRefusesToOverwriteUnlessForced) {
    TemporaryFolder folder;
    const Bytes image = ImageWithNames(DemoNames());
    const auto files = StoredOf(image);
    Progress progress("test", 0, false);
    ExtractStoredFiles(files, folder.path / "out", false, progress);
    const std::size_t archive = ArchiveRowIndex();
    EXPECT_EQ(ReadFile(folder.path / "out" / DemoNames()[archive]),
              Bytes(5, static_cast<std::uint8_t>('a' + archive)));
    WriteFile(folder.path / "out" / "LumivaneCore.dll", Bytes{'x'});
    try {
        ExtractStoredFiles(files, folder.path / "out", false, progress);
        ADD_FAILURE() << "overwrote";
    } catch (const ToolError& error) {
        EXPECT_EQ(error.code, kExitOutputFailed);
        EXPECT_NE(std::string(error.what()).find("exists already"), std::string::npos);
    }
    EXPECT_EQ(ReadFile(folder.path / "out" / "LumivaneCore.dll"), Bytes{'x'});
    ExtractStoredFiles(files, folder.path / "out", true, progress);
    EXPECT_EQ(ReadFile(folder.path / "out" / "LumivaneCore.dll"),
              Bytes(5, static_cast<std::uint8_t>('a' + LibraryRowIndices().front())));
}

// The names in <folder> with their bytes, as text.
std::vector<std::string> Contents(const std::filesystem::path& folder) {
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const Bytes bytes = ReadFile(entry.path());
        entries.push_back(entry.path().filename().string() + "=" +
                          std::string(bytes.begin(), bytes.end()));
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Without --force no file is replaced: one that stands under a name before extract looks is
// refused before anything is written, one that appears there while extract writes is refused at
// its rename; with --force both are replaced. The name planted is the one extract writes last.
TEST(Extract, WithoutForceNoFileIsReplacedWhenItWasThereOrAppearedWhileWriting) {
    const Bytes image = ImageWithNames(DemoNames());
    const std::vector<StoredFile> files = StoredOf(image);
    const std::string last = DemoNames().back();
    const Bytes lastBytes(files.back().data.data, files.back().data.data + files.back().data.size);
    struct ResetHooks {
        ~ResetHooks() {
            TestHooksOfOutputFile() = {};
        }
    } resetHooks;
    for (bool whileWriting : {false, true}) {
        for (bool force : {false, true}) {
            SCOPED_TRACE(std::string(whileWriting ? "appears while writing" : "there before") +
                         (force ? ", --force" : ""));
            TemporaryFolder folder;
            WriteFile(folder.path / "setup.exe", image);
            const std::filesystem::path out = folder.path / "out";
            std::filesystem::create_directory(out);
            int created = 0;
            if (whileWriting) {
                // Planted as the first temporary file is made, after extract has looked.
                TestHooksOfOutputFile().temporaryName = [&] {
                    if (created == 0) {
                        WriteFile(out / last, Bytes{'p'});
                    }
                    return ".partial-test-" + std::to_string(created++);
                };
            } else {
                WriteFile(out / last, Bytes{'p'});
            }
            std::vector<std::string> arguments = {"extract", (folder.path / "setup.exe").string(),
                                                  out.string(), "--quiet"};
            if (force) {
                arguments.push_back("--force");
            }
            const ToolRun run = Tool(arguments);
            TestHooksOfOutputFile() = {};
            if (force) {
                EXPECT_EQ(run.code, kExitOk) << run.err;
                EXPECT_EQ(ReadFile(out / last), lastBytes);
                EXPECT_EQ(Contents(out).size(), files.size());
                continue;
            }
            EXPECT_EQ(run.code, kExitOutputFailed) << run.err;
            EXPECT_EQ(ReadFile(out / last), Bytes{'p'});
            if (whileWriting) {
                EXPECT_EQ(run.err, "lumivane-payload: " + (out / last).string() +
                                       ": exists already; refused\n");
                // The files before it are written; no temporary file is left.
                EXPECT_EQ(Contents(out).size(), files.size());
            } else {
                EXPECT_EQ(run.err, "lumivane-payload: " + (out / last).string() +
                                       ": exists already; nothing was written (--force "
                                       "overwrites)\n");
                EXPECT_EQ(Contents(out), std::vector<std::string>{last + "=p"});
            }
        }
    }
}

TEST(Extract, RefusesNamesThatWouldLeaveTheFolder) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"../escape.dll", "contains '/'"},
        {"..\\escape.dll", "contains '\\'"},
        {"/etc/escape.dll", "contains '/'"},
        {"C:escape.dll", "contains ':'"},
        {"..", "the file name is \"..\""},
        {"NUL.dll", "is a device name"},
        {"com1.txt", "is a device name"},
        {"", "the file name is empty"},
        {"trailing.", "ends in a dot"},
        {"trailing.dll ", "ends in a dot or a blank"},
        {"LumivaneImage.DLL", "without regard to case"},
        {"COM0.dll", "is a device name"},
        {"lpt0", "is a device name"},
        {std::string(252, 'a') + ".dll", "longer than 255 characters"},
    };
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        TemporaryFolder folder;
        std::vector<std::string> names = DemoNames();
        names[1] = name;
        const Bytes image = ImageWithNames(names);  // the files' bytes lie in it
        const auto files = StoredOf(image);
        Progress progress("test", 0, false);
        try {
            ExtractStoredFiles(files, folder.path / "inner" / "out", true, progress);
            ADD_FAILURE() << "extracted";
        } catch (const ToolError& error) {
            EXPECT_EQ(error.code, kExitBadInput);
            EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
        }
        // Nothing at all was written, inside the folder or beside it.
        EXPECT_FALSE(std::filesystem::exists(folder.path / "inner" / "out"));
        EXPECT_FALSE(std::filesystem::exists(folder.path / "inner" / "escape.dll"));
    }
}

TEST(Extract, NeverWritesThroughALink) {
#ifdef _WIN32
    GTEST_SKIP() << kNoFileLinks;
#endif
    TemporaryFolder folder;
    WriteFile(folder.path / "outside.dll", Bytes{'o'});
    std::filesystem::create_directories(folder.path / "out");
    std::filesystem::create_symlink(folder.path / "outside.dll",
                                    folder.path / "out" / "LumivaneCore.dll");
    Progress progress("test", 0, false);
    const Bytes image = ImageWithNames(DemoNames());
    EXPECT_THROW(ExtractStoredFiles(StoredOf(image), folder.path / "out", true, progress),
                 ToolError);
    EXPECT_EQ(ReadFile(folder.path / "outside.dll"), Bytes{'o'});
}

// A payload of its own: images and an archive of awkward sizes (the smallest each kind can have,
// a page less one, a page, a page more one), and a manifest for them.
std::filesystem::path MakePayload(const std::filesystem::path& folder) {
    // The installer's program Main.exe, the libraries a.dll, b.dll ..., the archive p.zip.
    const std::size_t imageSizes[] = {329, 4095, 4096, 4097, 331, 333};
    std::string manifest = "# test payload\r\n";
    char library = 'a';
    for (std::size_t row = 0; row < kSetupPayloadRows.size(); ++row) {
        std::string name;
        std::size_t size = imageSizes[row % std::size(imageSizes)];
        if (row == InstallerRowIndex()) {
            name = "Main.exe";
        } else if (row == RedistributableRowIndex()) {
            name = "VC_redist.x64.exe";
            size = 12345;
        } else if (row == ArchiveRowIndex()) {
            name = "p.zip";
            size = 1 << 20;
        } else {
            name = std::string(1, library++) + kSetupPayloadRows[row].extension;
        }
        WriteFile(folder / "files with blanks" / name,
                  PayloadFile(row, size, static_cast<std::uint32_t>(row + 5)));
        manifest += std::string(kSetupPayloadRows[row].dataResource) + "=files with blanks/" +
                    name + "\r\n";
    }
    WriteFile(folder / "payload.manifest", Bytes(manifest.begin(), manifest.end()));
    return folder / "payload.manifest";
}

TEST(Pack, RoundTripThroughVerifyListAndExtract) {
    TemporaryFolder folder;
    const auto manifest = MakePayload(folder.path);
    PackBootstrapper(PAYLOAD_TEST_STUB, manifest, folder.path / "packed.exe", false);

    std::ostringstream out, err;
    EXPECT_EQ(RunTool({"verify", (folder.path / "packed.exe").string(), manifest.string(),
                       "--quiet", "--application-manifest", PAYLOAD_TEST_APPLICATION_MANIFEST},
                      out, err),
              kExitOk)
        << err.str();
    EXPECT_EQ(RunTool({"list", (folder.path / "packed.exe").string(), "--json"}, out, err),
              kExitOk);
    EXPECT_NE(out.str().find("\"fileName\": \"Main.exe\", \"size\": 329, \"sha256\": "),
              std::string::npos)
        << out.str();
    EXPECT_EQ(RunTool({"extract", (folder.path / "packed.exe").string(),
                       (folder.path / "out").string(), "--quiet"},
                      out, err),
              kExitOk)
        << err.str();
    for (const ManifestFile& file : ReadPayloadManifest(manifest)) {
        EXPECT_EQ(ReadFile(folder.path / "out" / file.fileName), ReadFile(file.path))
            << file.fileName;
    }

    // The stub's sections, the resource section in the stub's place.
    const Bytes packed = ReadFile(folder.path / "packed.exe");
    const PeImage image = ReadPeImage(ByteView{packed.data(), packed.size()});
    const Bytes stubBytes = ReadFile(PAYLOAD_TEST_STUB);
    const PeImage stub = ReadPeImage(ByteView{stubBytes.data(), stubBytes.size()});
    ASSERT_EQ(image.sections.size(), stub.sections.size());
    EXPECT_EQ(image.Directory(kResourceDirectory).rva, stub.Directory(kResourceDirectory).rva);
    EXPECT_EQ(Join(ImageLayoutProblems(image)), "");
}

std::size_t IndexOf(const PeImage& image, const std::string& name) {
    for (std::size_t index = 0; index < image.sections.size(); ++index) {
        if (image.sections[index].name == name) {
            return index;
        }
    }
    return image.sections.size();
}

ByteView FileData(const PeImage& image, const Section& section) {
    return image.file.Sub(section.rawOffset, section.rawSize, "section");
}

bool Same(ByteView left, ByteView right) {
    return left.size == right.size && std::equal(left.data, left.data + left.size, right.data);
}

// What pack writes, checked against the stub it came from: every layout rule, the sections
// before the resource section and the base relocations byte for byte, the stub's resources
// unchanged in the new tree, and the headers that had to change.
TEST(Pack, KeepsTheStubAndEveryLayoutRule) {
    TemporaryFolder folder;
    const Bytes stubBytes = ReadFile(PAYLOAD_TEST_STUB);
    const PeImage stub = ReadPeImage(ByteView{stubBytes.data(), stubBytes.size()});
    const std::size_t resourceIndex = IndexOf(stub, ".rsrc");
    const std::size_t relocationIndex = IndexOf(stub, ".reloc");
    ASSERT_LT(resourceIndex, relocationIndex);
    ASSERT_EQ(relocationIndex + 1, stub.sections.size());
    for (const std::filesystem::path& manifest :
         {std::filesystem::path(PAYLOAD_TEST_MANIFEST), MakePayload(folder.path)}) {
        SCOPED_TRACE(manifest.string());
        PackBootstrapper(PAYLOAD_TEST_STUB, manifest, folder.path / "packed.exe", false);
        const Bytes packed = ReadFile(folder.path / "packed.exe");
        const PeImage image = ReadPeImage(ByteView{packed.data(), packed.size()});
        EXPECT_EQ(Join(ImageLayoutProblems(image)), "");

        // Everything before the resource section, the section table entries included.
        const std::size_t kept = stub.sections[resourceIndex].rawOffset;
        EXPECT_TRUE(std::equal(stubBytes.begin() + image.sectionTableOffset,
                               stubBytes.begin() + SectionEntry(stub, resourceIndex),
                               packed.begin() + image.sectionTableOffset));
        EXPECT_TRUE(std::equal(stubBytes.begin() + stub.sizeOfHeaders, stubBytes.begin() + kept,
                               packed.begin() + stub.sizeOfHeaders));
        const Section& resources = image.sections[resourceIndex];
        EXPECT_EQ(resources.characteristics, 0x40000040u);
        EXPECT_EQ(resources.rawOffset, kept);
        const Section& relocations = image.sections[relocationIndex];
        EXPECT_TRUE(
            Same(FileData(image, relocations), FileData(stub, stub.sections[relocationIndex])));
        EXPECT_EQ(image.Directory(kBaseRelocationDirectory).rva, relocations.virtualAddress);
        EXPECT_EQ(image.Directory(kBaseRelocationDirectory).size,
                  stub.Directory(kBaseRelocationDirectory).size);
        // The directories the post-link step fills, and all others but those pack rewrites.
        ASSERT_EQ(image.directories.size(), stub.directories.size());
        for (std::size_t index = 0; index < image.directories.size(); ++index) {
            if (index != kResourceDirectory && index != kBaseRelocationDirectory) {
                EXPECT_EQ(image.directories[index].rva, stub.directories[index].rva) << index;
                EXPECT_EQ(image.directories[index].size, stub.directories[index].size) << index;
            }
        }
        EXPECT_NE(image.Directory(10).rva, 0u);
        EXPECT_NE(image.Directory(13).rva, 0u);
        EXPECT_EQ(Get32(packed, image.sizeOfInitializedDataOffset),
                  Get32(stubBytes, stub.sizeOfInitializedDataOffset) -
                      stub.sections[resourceIndex].rawSize + resources.rawSize);

        // The stub's resources, byte for byte, beside the payload.
        const auto entries = ReadResourceDirectory(image);
        for (const ResourceEntry& entry : ReadResourceDirectory(stub)) {
            const auto found = FindResources(entries, entry.type, entry.name);
            ASSERT_EQ(found.size(), 1u) << KeyText(entry.name);
            EXPECT_EQ(found.front()->language, entry.language);
            EXPECT_TRUE(Same(ResourceBytes(image, *found.front()), ResourceBytes(stub, entry)))
                << KeyText(entry.name);
        }
    }
}

// Every payload file's data begin on a page of the file, after at most a page of padding (less
// than a page behind whatever comes before it), and verify checks it; what is written is still
// each file byte for byte (the round trip above).
TEST(Pack, StartsEveryPayloadFileOnAPage) {
    TemporaryFolder folder;
    for (const std::filesystem::path& manifest :
         {std::filesystem::path(PAYLOAD_TEST_MANIFEST), MakePayload(folder.path)}) {
        SCOPED_TRACE(manifest.string());
        PackBootstrapper(PAYLOAD_TEST_STUB, manifest, folder.path / "packed.exe", false);
        const Bytes packed = ReadFile(folder.path / "packed.exe");
        const PeImage image = ReadPeImage(ByteView{packed.data(), packed.size()});
        const Section& section = image.sections[IndexOf(image, ".rsrc")];
        std::vector<std::pair<std::uint64_t, std::uint64_t>> files;  // offset, size
        std::uint64_t end = section.rawOffset;  // of the data before the first file
        for (const ResourceEntry& entry : ReadResourceDirectory(image)) {
            const std::uint64_t offset =
                std::uint64_t{section.rawOffset} + entry.dataRva - section.virtualAddress;
            if (entry.type == ResourceKey::String(kDataType)) {
                files.emplace_back(offset, entry.size);
            } else if (files.empty()) {
                end = std::max<std::uint64_t>(end, offset + entry.size);
            }
        }
        ASSERT_EQ(files.size(), kSetupPayloadRows.size());
        std::sort(files.begin(), files.end());
        // The directory's tables and data entries come before the first file's data.
        end = std::max<std::uint64_t>(end, section.rawOffset + 16);
        for (const auto& [offset, size] : files) {
            EXPECT_EQ(offset % 4096, 0u) << offset;
            EXPECT_GE(offset, end);
            EXPECT_LT(offset - end, 4096u) << "padding before the file at " << offset;
            end = offset + size;
        }
        EXPECT_EQ(RunTool({"verify", (folder.path / "packed.exe").string(), manifest.string(),
                           "--quiet", "--application-manifest", PAYLOAD_TEST_APPLICATION_MANIFEST},
                          std::cout, std::cerr),
                  kExitOk);
    }
}

TEST(Pack, TheChecksumIsTheOneTheLinkerWrites) {
    const Bytes built = ReadFile(PAYLOAD_TEST_STUB);
    const PeImage image = ReadPeImage(ByteView{built.data(), built.size()});
    ASSERT_NE(image.checkSum, 0u);
    Bytes zeroed = built;
    Put32(zeroed, image.checkSumOffset, 0);
    // Fed in odd pieces: the sum must not depend on where the pieces end.
    PeChecksum checksum;
    for (std::size_t at = 0; at < zeroed.size(); at += 4093) {
        checksum.Add(zeroed.data() + at, std::min<std::size_t>(4093, zeroed.size() - at));
    }
    EXPECT_EQ(checksum.Finish(), image.checkSum);
}

TEST(Pack, WritesTheTimeStampItIsGivenAndTheChecksumThatGoesWithIt) {
    TemporaryFolder folder;
    const std::string manifest = PAYLOAD_TEST_MANIFEST;
    const std::string plain = (folder.path / "plain.exe").string();
    ASSERT_EQ(
        RunTool({"pack", "--quiet", PAYLOAD_TEST_STUB, manifest, plain}, std::cout, std::cerr),
        kExitOk);
    const Bytes stub = ReadFile(PAYLOAD_TEST_STUB);
    const Bytes unstamped = ReadFile(plain);
    const PeImage image = ReadPeImage(ByteView{unstamped.data(), unstamped.size()});
    const std::size_t timeStampOffset = std::size_t{image.fileHeaderOffset} + 4;
    // Without --time-stamp, the stub's.
    EXPECT_EQ(Get32(unstamped, timeStampOffset), Get32(stub, timeStampOffset));
    for (const std::uint32_t timeStamp : {0u, 1700000000u, 0xFFFFFFFFu}) {
        const std::string stamped =
            (folder.path / ("stamped-" + std::to_string(timeStamp))).string();
        ASSERT_EQ(RunTool({"pack", "--quiet", "--time-stamp", std::to_string(timeStamp),
                           PAYLOAD_TEST_STUB, manifest, stamped},
                          std::cout, std::cerr),
                  kExitOk);
        const Bytes bytes = ReadFile(stamped);
        ASSERT_EQ(bytes.size(), unstamped.size());
        EXPECT_EQ(Get32(bytes, timeStampOffset), timeStamp);
        for (std::size_t at = 0; at < bytes.size(); ++at) {
            const bool stampOrSum = (at >= timeStampOffset && at < timeStampOffset + 4) ||
                                    (at >= image.checkSumOffset && at < image.checkSumOffset + 4);
            if (!stampOrSum && bytes[at] != unstamped[at]) {
                ADD_FAILURE() << "byte " << at << " differs";
                break;
            }
        }
        Bytes zeroed = bytes;
        Put32(zeroed, image.checkSumOffset, 0);
        PeChecksum checksum;
        checksum.Add(zeroed.data(), zeroed.size());
        EXPECT_EQ(Get32(bytes, image.checkSumOffset), checksum.Finish());
    }
}

// The checksum by its definition, one 16-bit word at a time with the carry folded back at once,
// the field itself taken as zero.
std::uint32_t ChecksumByDefinition(const Bytes& image, std::size_t field) {
    std::uint32_t sum = 0;
    for (std::size_t at = 0; at < image.size(); at += 2) {
        std::uint32_t word = image[at];
        if (at + 1 < image.size()) {
            word |= std::uint32_t{image[at + 1]} << 8;
        }
        if (at == field || at == field + 2) {
            word = 0;
        }
        sum += word;
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return sum + static_cast<std::uint32_t>(image.size());
}

// Megabytes of random bytes, summed a megabyte at a time by pack and by verify: the sum must not
// lose a carry however many words one call adds up.
TEST(Pack, TheChecksumOfMegabytesOfRandomBytesIsTheFilesOwn) {
    TemporaryFolder folder;
    const auto manifest = MakePayload(folder.path);
    std::size_t row = 0;
    while (std::string(kSetupPayloadRows.at(row).extension) != ".dll") {
        ++row;
    }
    const std::vector<ManifestFile> files = ReadPayloadManifest(manifest);
    WriteFile(files[row].path, PayloadFile(row, 3 << 20, 7));
    PackBootstrapper(PAYLOAD_TEST_STUB, manifest, folder.path / "packed.exe", false);
    const Bytes packed = ReadFile(folder.path / "packed.exe");
    const PeImage image = ReadPeImage(ByteView{packed.data(), packed.size()});
    EXPECT_EQ(image.checkSum, ChecksumByDefinition(packed, image.checkSumOffset));
    const ToolRun verified =
        Tool({"verify", (folder.path / "packed.exe").string(), manifest.string(), "--quiet",
              "--application-manifest", PAYLOAD_TEST_APPLICATION_MANIFEST});
    EXPECT_EQ(verified.code, kExitOk) << verified.err;
}

TEST(Pack, DropsTheSignatureOfASignedStub) {
    TemporaryFolder folder;
    // A certificate table after the last section, as Authenticode places it.
    Bytes stub = ReadFile(PAYLOAD_TEST_STUB);
    const PeImage image = ReadPeImage(ByteView{stub.data(), stub.size()});
    const std::uint32_t certificateOffset = static_cast<std::uint32_t>(stub.size());
    const std::string marker = "CERTIFICATE-TABLE-MARKER";
    Bytes certificate(8 + 256, 0);
    Put32(certificate, 0, static_cast<std::uint32_t>(certificate.size()));
    Put32(certificate, 4, 0x00020200);  // revision 2.0, PKCS#7 signed data
    std::copy(marker.begin(), marker.end(), certificate.begin() + 8);
    stub.insert(stub.end(), certificate.begin(), certificate.end());
    Put32(stub, image.dataDirectoryOffset + 8 * kCertificateDirectory, certificateOffset);
    Put32(stub, image.dataDirectoryOffset + 8 * kCertificateDirectory + 4,
          static_cast<std::uint32_t>(certificate.size()));
    WriteFile(folder.path / "signed-stub.exe", stub);

    PackBootstrapper(folder.path / "signed-stub.exe", PAYLOAD_TEST_MANIFEST,
                     folder.path / "packed.exe", false);
    const Bytes packed = ReadFile(folder.path / "packed.exe");
    const PeImage result = ReadPeImage(ByteView{packed.data(), packed.size()});
    EXPECT_EQ(result.Directory(kCertificateDirectory).rva, 0u);
    EXPECT_EQ(result.Directory(kCertificateDirectory).size, 0u);
    EXPECT_EQ(std::search(packed.begin(), packed.end(), marker.begin(), marker.end()),
              packed.end());
    // The rest is as from the unsigned stub.
    PackBootstrapper(PAYLOAD_TEST_STUB, PAYLOAD_TEST_MANIFEST, folder.path / "unsigned.exe", false);
    EXPECT_TRUE(ReadFile(folder.path / "unsigned.exe") == packed);
}

std::vector<std::string> Listing(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        names.push_back(entry.path().lexically_relative(folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A pack that fails before or while it writes leaves the folder as it was: no output, no
// temporary file, and an output of an earlier run untouched.
TEST(Pack, AFailedPackLeavesNothing) {
    const struct {
        const char* label;
        std::function<void(const std::filesystem::path&)> damage;  // on the payload folder
        const char* message;
    } cases[] = {
        {"a missing payload file",
         [](const std::filesystem::path& files) { std::filesystem::remove(files / "p.zip"); },
         "p.zip does not exist"},
    // Its size is 0 when it is looked at and it holds bytes when it is read: it is refused
    // as no image before anything is written.
#ifndef _WIN32
        {"a file of /proc in a DLL's place",
         [](const std::filesystem::path& files) {
             std::filesystem::remove(files / "e.dll");
             std::filesystem::create_symlink("/proc/self/status", files / "e.dll");
         },
         "e.dll is not a Windows executable image: it does not begin with \"MZ\""},
#endif
        {"a payload file that is no image",
         [](const std::filesystem::path& files) { WriteFile(files / "a.dll", Bytes{'x'}); },
         "a.dll is not a Windows executable image"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.label);
        TemporaryFolder folder;
        const auto manifest = MakePayload(folder.path);
        testCase.damage(folder.path / "files with blanks");
        WriteFile(folder.path / "packed.exe", Bytes{'o', 'l', 'd'});
        const std::vector<std::string> before = Listing(folder.path);
        try {
            PackBootstrapper(PAYLOAD_TEST_STUB, manifest, folder.path / "packed.exe", false);
            ADD_FAILURE() << "packed";
        } catch (const ToolError& error) {
            EXPECT_EQ(error.code, kExitBadInput);
            EXPECT_NE(std::string(error.what()).find(testCase.message), std::string::npos)
                << error.what();
        }
        EXPECT_EQ(Listing(folder.path), before);
        EXPECT_EQ(ReadFile(folder.path / "packed.exe"), (Bytes{'o', 'l', 'd'}));
    }
}

// A payload that would make an image larger than a 32-bit process can map is refused before
// anything is written, with the payload's size, the limit and the manifest named; the installer's
// file grown sparse, so that no gigabyte is written. verify names such an image too.
TEST(Pack, RefusesAnImageThatA32BitProcessCannotMap) {
    const std::string limit =
        "the 1879048192 bytes (SizeOfImage 0x70000000) that a 32-bit "
        "setup can map";
    TemporaryFolder folder;
    const auto manifest = MakePayload(folder.path);
    const std::filesystem::path installer = folder.path / "files with blanks" / "Main.exe";
    std::uint64_t others = 0;
    for (const ManifestFile& file : ReadPayloadManifest(manifest)) {
        others += file.path.filename() == "Main.exe" ? 0 : std::filesystem::file_size(file.path);
    }
    const struct {
        const char* label;
        std::uint64_t total;
        const char* between;  // what the message says between the payload's size and the limit
    } cases[] = {
        {"the payload within the limit, the image not", kMaxImageSize - 16,
         " bytes and make an image of "},
        {"the payload over the limit", std::uint64_t{kMaxImageSize} + 1, " bytes, more than "},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.label);
        std::filesystem::resize_file(installer, testCase.total - others);
        const std::vector<std::string> before = Listing(folder.path);
        std::ostringstream out, err;
        EXPECT_EQ(RunTool({"pack", PAYLOAD_TEST_STUB, manifest.string(),
                           (folder.path / "packed.exe").string(), "--quiet"},
                          out, err),
                  kExitBadInput);
        const std::string expected = "lumivane-payload: " + manifest.string() +
                                     ": the payload's files add up to " +
                                     std::to_string(testCase.total) + testCase.between;
        EXPECT_EQ(err.str().rfind(expected, 0), 0u) << err.str();
        EXPECT_NE(err.str().find(", more than " + limit + "\n"), std::string::npos) << err.str();
        EXPECT_EQ(Listing(folder.path), before);
    }

    Bytes packed = ReadFile(PackedDemoBootstrapper());
    const PeImage image = ReadPeImage(ByteView{packed.data(), packed.size()});
    Put32(packed, image.sizeOfImageOffset, kMaxImageSize + 0x1000);
    UpdateChecksum(packed);
    WriteFile(folder.path / "large.exe", packed);
    std::ostringstream out, err;
    EXPECT_EQ(RunTool({"verify", (folder.path / "large.exe").string(), PAYLOAD_TEST_MANIFEST,
                       "--quiet", "--application-manifest", PAYLOAD_TEST_APPLICATION_MANIFEST},
                      out, err),
              kExitDifferences);
    EXPECT_NE(err.str().find(": SizeOfImage is 1879052288 bytes, more than " + limit + "\n"),
              std::string::npos)
        << err.str();
}

// A link planted under the output's name is replaced, never written through.
TEST(Pack, NeverWritesThroughALinkAtTheOutput) {
#ifdef _WIN32
    GTEST_SKIP() << kNoFileLinks;
#endif
    TemporaryFolder folder;
    WriteFile(folder.path / "victim.exe", Bytes{'v'});
    std::filesystem::create_symlink(folder.path / "victim.exe", folder.path / "packed.exe");
    PackBootstrapper(PAYLOAD_TEST_STUB, PAYLOAD_TEST_MANIFEST, folder.path / "packed.exe", false);
    EXPECT_EQ(ReadFile(folder.path / "victim.exe"), Bytes{'v'});
    EXPECT_FALSE(std::filesystem::is_symlink(folder.path / "packed.exe"));
    EXPECT_TRUE(ReadFile(folder.path / "packed.exe") == ReadFile(PackedDemoBootstrapper()));
}

// The places in the built stub that the cases below change: where the sections lie, the first
// fix-up of the first base relocation block, and room for a debug directory of one entry in the
// section before the resources.
struct StubPlaces {
    explicit StubPlaces(const Bytes& original)
        : stub(ReadPeImage(ByteView{original.data(), original.size()})),
          resourceIndex(IndexOf(stub, ".rsrc")),
          resources(stub.sections[resourceIndex]),
          before(stub.sections[resourceIndex - 1]),
          relocations(stub.sections[IndexOf(stub, ".reloc")]),
          firstBlock(relocations.rawOffset) {}
    // The first fix-up of the first block made to fix the 4 bytes <distance> bytes before the
    // resource section's start: each fix-up of a block is its page's RVA plus 12 bits.
    void FixUpBeforeTheResources(Bytes& bytes, std::uint32_t distance) const {
        const std::uint32_t rva = resources.virtualAddress - distance;
        Put32(bytes, firstBlock, rva & ~0xFFFu);
        bytes[firstBlock + 8] = static_cast<std::uint8_t>(rva & 0xFF);
        bytes[firstBlock + 9] = static_cast<std::uint8_t>(0x30 | ((rva >> 8) & 0x0F));
    }
    // A debug directory of one entry, 0x100 bytes into the section before the resources, whose
    // <size> bytes of data lie at the RVA <address> and the file offset <offset>.
    void DebugData(Bytes& bytes, std::uint32_t size, std::uint32_t address,
                   std::uint32_t offset) const {
        const std::size_t directory = stub.dataDirectoryOffset + 8 * kDebugDirectory;
        Put32(bytes, directory, before.virtualAddress + 0x100);
        Put32(bytes, directory + 4, 28);
        const std::size_t entry = before.rawOffset + 0x100;
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(entry), 28, 0);
        Put32(bytes, entry + 12, 2);  // CodeView
        Put32(bytes, entry + 16, size);
        Put32(bytes, entry + 20, address);
        Put32(bytes, entry + 24, offset);
    }
    PeImage stub;
    std::size_t resourceIndex;
    Section resources;
    Section before;
    Section relocations;
    std::uint32_t firstBlock;
};

// Stubs whose layout pack cannot rewrite safely: refused with exit code 3, nothing written.
TEST(Pack, RefusesAStubItCannotRewrite) {
    const Bytes original = ReadFile(PAYLOAD_TEST_STUB);
    const StubPlaces places(original);
    const PeImage& stub = places.stub;
    const std::size_t resourceIndex = places.resourceIndex;
    const std::size_t relocationIndex = IndexOf(stub, ".reloc");
    const Section relocations = places.relocations;
    const std::size_t optional = stub.optionalHeaderOffset;
    auto directory = [&](std::size_t index) { return stub.dataDirectoryOffset + 8 * index; };
    // The first fix-up of the first block, and the file offset of the address it fixes.
    const std::uint32_t firstBlock = places.firstBlock;
    const std::uint32_t firstSite =
        Get32(original, firstBlock) + (Get32(original, firstBlock + 8) & 0xFFF);
    const Section& siteSection = stub.sections[SectionAt(stub, firstSite)];
    const std::size_t siteOffset = siteSection.rawOffset + (firstSite - siteSection.virtualAddress);
    char acrossTheStart[64];
    std::snprintf(acrossTheStart, sizeof acrossTheStart, "a base relocation fixes up RVA 0x%X ",
                  static_cast<unsigned>(places.resources.virtualAddress - 2));
    const std::uint32_t start = places.resources.virtualAddress;
    const std::uint32_t startOffset = places.resources.rawOffset;
    const struct {
        const char* label;
        std::function<void(Bytes&)> change;
        const char* message;
    } cases[] = {
        {"a stub one byte short of its last section", [&](Bytes& b) { b.pop_back(); },
         "past the end of the file"},
        {"a section after the resources that is not the base relocations",
         [&](Bytes& b) {
             std::copy_n(".xdata\0", 7, b.begin() + SectionEntry(stub, relocationIndex));
         },
         "section .xdata follows the resource section and is not the base relocations"},
        {"file alignment 0x200", [&](Bytes& b) { Put32(b, optional + 36, 0x200); },
         "file alignment 0x200, expected 0x1000"},
        {"section alignment 0x2000", [&](Bytes& b) { Put32(b, optional + 32, 0x2000); },
         "section alignment 0x2000, expected 0x1000"},
        {"dead bytes before the resource section",
         [&](Bytes& b) {
             Put32(b, SectionEntry(stub, resourceIndex) + 20,
                   stub.sections[resourceIndex].rawOffset + 0x1000);
         },
         "beyond alignment padding lie between"},
        {"a COFF symbol table", [&](Bytes& b) { Put32(b, stub.fileHeaderOffset + 8, 0x1000); },
         "it has a COFF symbol table"},
        {"no resource directory", [&](Bytes& b) { Put32(b, directory(kResourceDirectory), 0); },
         "its resource directory does not begin the one section named .rsrc"},
        {"a directory in the base relocations",
         [&](Bytes& b) {
             Put32(b, directory(kDebugDirectory), relocations.virtualAddress + 0x10);
             Put32(b, directory(kDebugDirectory) + 4, 28);
         },
         "data directory 6 points into section .reloc, which pack replaces or moves"},
        // A PE32 image's fix-ups are HIGHLOW (type 3); DIR64 (type 10) belongs to PE32+.
        {"a DIR64 fix-up in a PE32 stub",
         [&](Bytes& b) {
             b[firstBlock + 9] = static_cast<std::uint8_t>((b[firstBlock + 9] & 0x0F) | 0xA0);
         },
         "a base relocation of type 10, expected 3"},
        {"a fix-up inside the resource section",
         [&](Bytes& b) { Put32(b, firstBlock, stub.sections[resourceIndex].virtualAddress); },
         "a base relocation fixes up RVA 0x"},
        // A fix-up is four bytes wide: one that begins two bytes before the resource section
        // changes its first two.
        {"a fix-up across the start of the resource section",
         [&](Bytes& b) { places.FixUpBeforeTheResources(b, 2); }, acrossTheStart},
        {"debug data that begin where the resource section does",
         [&](Bytes& b) { places.DebugData(b, 16, start, 0); },
         "debug data lies in the part of the image that pack replaces or moves"},
        {"debug data whose file copy runs into the resource section",
         [&](Bytes& b) { places.DebugData(b, 16, 0, startOffset - 8); },
         "debug data lies in the part of the image that pack replaces or moves"},
        {"an address inside the base relocations",
         [&](Bytes& b) {
             Put32(b, siteOffset,
                   static_cast<std::uint32_t>(stub.imageBase) + relocations.virtualAddress + 8);
         },
         "in section .reloc, which pack replaces or moves"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.label);
        TemporaryFolder folder;
        Bytes bytes = original;
        testCase.change(bytes);
        WriteFile(folder.path / "stub.exe", bytes);
        try {
            PackBootstrapper(folder.path / "stub.exe", PAYLOAD_TEST_MANIFEST,
                             folder.path / "packed.exe", false);
            ADD_FAILURE() << "packed";
        } catch (const ToolError& error) {
            EXPECT_EQ(error.code, kExitBadInput);
            EXPECT_NE(std::string(error.what()).find(testCase.message), std::string::npos)
                << error.what();
        }
        EXPECT_EQ(Listing(folder.path), std::vector<std::string>{"stub.exe"});
    }
}

// What ends right where the resource section begins stays where it is, and the stub is packed:
// a fix-up of its last four bytes, debug data up to the section's start in memory and in the
// file.
TEST(Pack, AcceptsWhatEndsWhereTheResourceSectionBegins) {
    const Bytes original = ReadFile(PAYLOAD_TEST_STUB);
    const StubPlaces places(original);
    const std::uint32_t start = places.resources.virtualAddress;
    const std::uint32_t startOffset = places.resources.rawOffset;
    const struct {
        const char* label;
        std::function<void(Bytes&)> change;
    } cases[] = {
        {"a fix-up of the last four bytes before it",
         [&](Bytes& b) { places.FixUpBeforeTheResources(b, 4); }},
        {"debug data up to its start",
         [&](Bytes& b) { places.DebugData(b, 16, start - 16, startOffset - 16); }},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.label);
        TemporaryFolder folder;
        Bytes bytes = original;
        testCase.change(bytes);
        WriteFile(folder.path / "stub.exe", bytes);
        PackBootstrapper(folder.path / "stub.exe", PAYLOAD_TEST_MANIFEST,
                         folder.path / "packed.exe", false);
        EXPECT_TRUE(std::filesystem::is_regular_file(folder.path / "packed.exe"));
    }
}

}  // namespace
}  // namespace PayloadTests
