// extract's refusals, and pack: its round trip, its section layout next to the build's, its
// checksum, and a signed stub.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "Commands.h"
#include "MappedFile.h"
#include "PayloadExtraction.h"
#include "PayloadPacking.h"
#include "PayloadTable.h"
#include "PayloadVerification.h"
#include "PeChecksum.h"
#include "TestImages.h"

namespace PayloadTests {
namespace {

using namespace LumivanePayload;

std::vector<StoredFile> StoredOf(const Bytes& bytes) {
    const PeImage image = ReadPeImage(ByteView{bytes.data(), bytes.size()});
    return ReadStoredFiles(image, ReadResourceDirectory(image));
}

Bytes ImageWithNames(std::vector<std::string> names) {
    std::vector<Bytes> contents;
    for (int row = 0; row < 8; ++row) {
        contents.push_back(Bytes(5, static_cast<std::uint8_t>('a' + row)));
    }
    return BuildImage(PayloadResources(contents, names));
}

TEST(Extract, WritesTheEightFilesAndRefusesToOverwriteUnlessForced) {
    TemporaryFolder folder;
    const Bytes image = ImageWithNames(DemoNames());
    const auto files = StoredOf(image);
    Progress progress("test", 0, false);
    ExtractPayload(files, folder.path / "out", false, progress);
    EXPECT_EQ(ReadFile(folder.path / "out" / "LumivaneResources.zip"), Bytes(5, 'g'));
    WriteFile(folder.path / "out" / "LumivaneCore.dll", Bytes{'x'});
    try {
        ExtractPayload(files, folder.path / "out", false, progress);
        ADD_FAILURE() << "overwrote";
    } catch (const ToolError& error) {
        EXPECT_EQ(error.code, kExitOutputFailed);
        EXPECT_NE(std::string(error.what()).find("exists already"), std::string::npos);
    }
    EXPECT_EQ(ReadFile(folder.path / "out" / "LumivaneCore.dll"), Bytes{'x'});
    ExtractPayload(files, folder.path / "out", true, progress);
    EXPECT_EQ(ReadFile(folder.path / "out" / "LumivaneCore.dll"), Bytes(5, 'b'));
}

TEST(Extract, RefusesNamesThatWouldLeaveTheFolder) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"../escape.dll", "contains '/'"},   {"..\\escape.dll", "contains '\\'"},
        {"/etc/escape.dll", "contains '/'"}, {"C:escape.dll", "contains ':'"},
        {"..", "the file name is \"..\""},   {"NUL.dll", "is a device name"},
        {"com1.txt", "is a device name"},    {"", "the file name is empty"},
        {"trailing.", "ends in a dot"},      {"LumivaneImage.DLL", "without regard to case"},
    };
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        TemporaryFolder folder;
        std::vector<std::string> names = DemoNames();
        names[1] = name;
        const auto files = StoredOf(ImageWithNames(names));
        Progress progress("test", 0, false);
        try {
            ExtractPayload(files, folder.path / "inner" / "out", true, progress);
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
    TemporaryFolder folder;
    WriteFile(folder.path / "outside.dll", Bytes{'o'});
    std::filesystem::create_directories(folder.path / "out");
    std::filesystem::create_symlink(folder.path / "outside.dll",
                                    folder.path / "out" / "LumivaneCore.dll");
    Progress progress("test", 0, false);
    EXPECT_THROW(
        ExtractPayload(StoredOf(ImageWithNames(DemoNames())), folder.path / "out", true, progress),
        ToolError);
    EXPECT_EQ(ReadFile(folder.path / "outside.dll"), Bytes{'o'});
}

// A payload of its own: random files of awkward sizes, one empty, and a manifest for them.
std::filesystem::path MakePayload(const std::filesystem::path& folder) {
    const std::size_t sizes[] = {0, 1, 4095, 4096, 4097, 3, 1 << 20, 12345};
    const char* names[] = {"Main.exe", "a.dll", "b.dll", "c.dll",
                           "d.dll",    "e.dll", "p.zip", "VC_redist.x64.exe"};
    std::mt19937 random(5);
    std::string manifest = "# test payload\r\n";
    for (std::size_t row = 0; row < 8; ++row) {
        Bytes content(sizes[row]);
        for (std::uint8_t& byte : content) {
            byte = static_cast<std::uint8_t>(random());
        }
        WriteFile(folder / "files with blanks" / names[row], content);
        manifest += std::string(kPayloadTable[row].dataResource) + "=files with blanks/" +
                    names[row] + "\r\n";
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
    EXPECT_NE(
        out.str().find("\"fileName\": \"Main.exe\", \"size\": 0, \"sha256\": "
                       "\"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\""),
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

    // The headers: one more section, the checksum of the whole file, a page-aligned section.
    const Bytes packed = ReadFile(folder.path / "packed.exe");
    const PeImage image = ReadPeImage(ByteView{packed.data(), packed.size()});
    const Bytes stubBytes = ReadFile(PAYLOAD_TEST_STUB);
    const PeImage stub = ReadPeImage(ByteView{stubBytes.data(), stubBytes.size()});
    ASSERT_EQ(image.sections.size(), stub.sections.size() + 1);
    const Section& added = image.sections.back();
    EXPECT_EQ(added.name, ".rsrc");
    EXPECT_EQ(added.rawOffset % 0x1000, 0u);
    EXPECT_EQ(image.Directory(kResourceDirectory).rva, added.virtualAddress);
    EXPECT_EQ(image.sizeOfImage, added.virtualAddress + ((added.virtualSize + 0xFFF) & ~0xFFFu));
    EXPECT_EQ(packed.size(), std::size_t{added.rawOffset} + added.rawSize);
    Bytes zeroed = packed;
    Put32(zeroed, image.checkSumOffset, 0);
    PeChecksum checksum;
    checksum.Add(zeroed.data(), zeroed.size());
    EXPECT_EQ(image.checkSum, checksum.Finish());
}

// The resource section bytes from the directory's start, with each data entry's address made
// relative to the section, so that two sections at different addresses compare.
Bytes RelativeResourceSection(const Bytes& bytes) {
    const PeImage image = ReadPeImage(ByteView{bytes.data(), bytes.size()});
    const DataDirectory directory = image.Directory(kResourceDirectory);
    const ByteView section = image.RvaRange(directory.rva, directory.size, "resources");
    Bytes copy(section.data, section.data + section.size);
    for (const ResourceEntry& entry : ReadResourceDirectory(image)) {
        for (std::size_t at = 0; at + 16 <= copy.size(); at += 8) {
            if (Get32(copy, at) == entry.dataRva && Get32(copy, at + 4) == entry.size) {
                Put32(copy, at, entry.dataRva - directory.rva);
                break;
            }
        }
    }
    return copy;
}

TEST(Pack, LaysOutTheResourceSectionAsTheBuildDoes) {
    TemporaryFolder folder;
    PackBootstrapper(PAYLOAD_TEST_STUB, PAYLOAD_TEST_MANIFEST, folder.path / "packed.exe", false);
    const Bytes packed = RelativeResourceSection(ReadFile(folder.path / "packed.exe"));
    const Bytes built = RelativeResourceSection(ReadFile(PAYLOAD_TEST_EXECUTABLE));
    ASSERT_EQ(packed.size(), built.size());
    EXPECT_TRUE(packed == built);
}

TEST(Pack, TheChecksumIsTheOneTheLinkerWrites) {
    const Bytes built = ReadFile(PAYLOAD_TEST_EXECUTABLE);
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

TEST(Pack, AMissingPayloadFileLeavesNoOutput) {
    TemporaryFolder folder;
    const auto manifest = MakePayload(folder.path);
    std::filesystem::remove(folder.path / "files with blanks" / "p.zip");
    try {
        PackBootstrapper(PAYLOAD_TEST_STUB, manifest, folder.path / "packed.exe", false);
        ADD_FAILURE() << "packed";
    } catch (const ToolError& error) {
        EXPECT_EQ(error.code, kExitBadInput);
        EXPECT_NE(std::string(error.what()).find("p.zip: cannot read the payload file"),
                  std::string::npos)
            << error.what();
    }
    EXPECT_FALSE(std::filesystem::exists(folder.path / "packed.exe"));
    EXPECT_FALSE(std::filesystem::exists(folder.path / "packed.exe.partial"));
}

TEST(CommandLine, ExitCodes) {
    TemporaryFolder folder;
    WriteFile(folder.path / "garbage.exe", Bytes{'M', 'Z', 1, 2});
    const std::string exe = PAYLOAD_TEST_EXECUTABLE;
    const struct {
        std::vector<std::string> arguments;
        int code;
        const char* message;
    } cases[] = {
        {{}, kExitUsage, "usage:"},
        {{"frobnicate"}, kExitUsage, "unknown command \"frobnicate\""},
        {{"list"}, kExitUsage, "usage: lumivane-payload list EXE"},
        {{"list", exe, "--bogus"}, kExitUsage, "unknown option --bogus"},
        {{"list", (folder.path / "none.exe").string()},
         kExitBadInput,
         "none.exe: cannot open the file"},
        {{"list", (folder.path / "garbage.exe").string()},
         kExitBadInput,
         "garbage.exe: the offset of the PE header"},
        {{"list", PAYLOAD_TEST_STUB}, kExitBadInput, "has no \"FILE\" resource IDR_INSTALLER_EXE"},
        {{"verify", exe, (folder.path / "none.manifest").string()},
         kExitBadInput,
         "none.manifest: cannot read the payload manifest"},
        {{"pack", PAYLOAD_TEST_STUB, PAYLOAD_TEST_MANIFEST,
          (folder.path / "no" / "such" / "x.exe").string()},
         kExitOutputFailed,
         "x.exe.partial: cannot create the file"},
    };
    for (const auto& testCase : cases) {
        std::ostringstream out, err;
        EXPECT_EQ(RunTool(testCase.arguments, out, err), testCase.code) << err.str();
        EXPECT_NE(err.str().find(testCase.message), std::string::npos) << err.str();
    }
}

}  // namespace
}  // namespace PayloadTests
