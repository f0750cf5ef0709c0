// pack, verify and check-manifest refuse a payload file that is not what its row needs: a program
// for an ".exe" row (x64 for the installer's main program), a DLL image for a ".dll" row, a ZIP
// archive for the ".zip" row; the refusal names the manifest line, the row and the file, and
// nothing is written.
#include <gtest/gtest.h>

#include <functional>

#include "TestImages.h"
#include "commands/PayloadManifest.h"
#include "commands/SetupResources.h"
#include "files/ToolError.h"

namespace PayloadTests {
namespace {

using namespace LumivanePayload;

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes WithComment(Bytes zip, const std::string& comment) {
    zip[zip.size() - 2] = static_cast<std::uint8_t>(comment.size());
    zip.insert(zip.end(), comment.begin(), comment.end());
    return zip;
}

TEST(PayloadFiles, AFileOfTheWrongKindIsRefusedByPackVerifyAndCheckManifest) {
    const struct {
        const char* label;
        const char* row;
        Bytes file;
        const char* problem;  // "" when the file is accepted
    } cases[] = {
        {"text as the installer", "IDR_INSTALLER_EXE", Text("not a program\n"),
         "is not a Windows executable image: it does not begin with \"MZ\""},
        {"a 32-bit installer", "IDR_INSTALLER_EXE", SmallImage(ImageKind::kProgram32, 400),
         "is a 32-bit x86 image (machine 0x14C); the installer's main program must be an x64 "
         "image (machine 0x8664)"},
        {"a DLL as the installer", "IDR_INSTALLER_EXE", SmallImage(ImageKind::kLibrary64, 400),
         "is a DLL image, not a program"},
        // The machine field alone does not make an x64 image: its optional header must be PE32+.
        {"a PE32 installer marked x64", "IDR_INSTALLER_EXE",
         [] {
             Bytes image = SmallImage(ImageKind::kProgram32, 400);
             image[kPeOffset + 4] = 0x64;
             image[kPeOffset + 5] = 0x86;
             return image;
         }(),
         "has a PE32 optional header; the installer's main program must be an x64 PE32+ image"},
        {"text as the redistributable", "IDR_REDISTRIBUTABLES", Text("MZ but no image"),
         "is not a Windows executable image: the offset of the PE header"},
        {"a 32-bit redistributable", "IDR_REDISTRIBUTABLES", SmallImage(ImageKind::kProgram32, 400),
         ""},
        {"an x64 redistributable", "IDR_REDISTRIBUTABLES", SmallImage(ImageKind::kProgram64, 400),
         ""},
        {"a program as a library", "IDR_INSTALLER_LIB", SmallImage(ImageKind::kProgram64, 400),
         "is a program, not a DLL image: its COFF header lacks the DLL flag"},
        {"text as a library", "IDR_INSTALLER_WX", Text("not a library"),
         "is not a Windows executable image: it does not begin with \"MZ\""},
        {"a library cut short", "IDR_INSTALLER_LIBWX",
         [] {
             Bytes image = SmallImage(ImageKind::kLibrary64, 400);
             image.resize(0x60);
             return image;
         }(),
         "is not a Windows executable image: the optional header"},
        {"an object file's flags", "IDR_INSTALLER_LIBIMAGE",
         [] {
             Bytes image = SmallImage(ImageKind::kLibrary64, 400);
             image[kPeOffset + 4 + 18] &= ~0x02;
             return image;
         }(),
         "is not a Windows executable image: its COFF header does not mark it executable"},
        {"text as the archive", "IDR_INSTALLER_PACK", Text("not an archive, but long enough"),
         "is not a ZIP archive: it does not end in an end-of-central-directory record"},
        {"a tiny archive", "IDR_INSTALLER_PACK", Text("PK\x05\x06"),
         "is not a ZIP archive: it is shorter than the 22 bytes"},
        {"an archive with a byte after it", "IDR_INSTALLER_PACK",
         [] {
             Bytes zip = SmallZip(200);
             zip.push_back(0);
             return zip;
         }(),
         "is not a ZIP archive: it does not end in an end-of-central-directory record"},
        {"an archive whose directory lies past its end record", "IDR_INSTALLER_PACK",
         [] {
             Bytes zip = SmallZip(200);
             Put32(zip, zip.size() - 6, 190);
             return zip;
         }(),
         "is not a ZIP archive: its central directory (54 bytes at offset 0xBE) does not lie "
         "before"},
        // It begins before the record, and its last byte is the record's first.
        {"an archive whose directory runs into its end record", "IDR_INSTALLER_PACK",
         [] {
             Bytes zip = SmallZip(200);
             Put32(zip, zip.size() - 6, Get32(zip, zip.size() - 6) + 1);
             return zip;
         }(),
         "is not a ZIP archive: its central directory (54 bytes at offset 0x7D) does not lie "
         "before its end-of-central-directory record (at offset 0xB2)"},
        {"a ZIP64 mark without its locator", "IDR_INSTALLER_PACK",
         [] {
             Bytes zip = SmallZip(200);
             Put32(zip, zip.size() - 6, 0xFFFFFFFF);
             return zip;
         }(),
         "is not a ZIP archive: its end-of-central-directory record refers to a ZIP64 record"},
        {"an archive with a comment", "IDR_INSTALLER_PACK", WithComment(SmallZip(200), "a comment"),
         ""},
        {"an archive after other bytes, as a self-extractor's", "IDR_INSTALLER_PACK",
         [] {
             Bytes zip = SmallImage(ImageKind::kProgram32, 400);
             const Bytes archive = SmallZip(200);
             zip.insert(zip.end(), archive.begin(), archive.end());
             return zip;
         }(),
         ""},
    };
    const std::vector<ManifestFile> demo = ReadPayloadManifest(PAYLOAD_TEST_MANIFEST);
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.label);
        TemporaryFolder folder;
        const std::size_t row = PayloadRowIndex(testCase.row);
        const std::filesystem::path file =
            folder.path / ("file" + std::string(kSetupPayloadRows[row].extension));
        WriteFile(file, testCase.file);
        std::string manifest = "# one row changed\n";
        for (std::size_t index = 0; index < demo.size(); ++index) {
            manifest += std::string(kSetupPayloadRows[index].dataResource) + "=" +
                        (index == row ? file : demo[index].path).string() + "\n";
        }
        WriteFile(folder.path / "payload.manifest", Text(manifest));
        const std::string manifestPath = (folder.path / "payload.manifest").string();
        const std::string output = (folder.path / "packed.exe").string();

        const ToolRun packed = Tool({"pack", PAYLOAD_TEST_STUB, manifestPath, output, "--quiet"});
        const ToolRun verified =
            Tool({"verify", PAYLOAD_TEST_EXECUTABLE, manifestPath, "--quiet",
                  "--application-manifest", PAYLOAD_TEST_APPLICATION_MANIFEST});
        const ToolRun checked = Tool({"check-manifest", manifestPath});
        if (std::string(testCase.problem).empty()) {
            EXPECT_EQ(checked.code, kExitOk) << checked.err;
            EXPECT_EQ(checked.out, manifestPath +
                                       ": every row names a file of the kind it needs (" +
                                       std::to_string(kSetupPayloadRows.size()) + " files)\n");
            EXPECT_EQ(Tool({"check-manifest", manifestPath, "--quiet"}).out, "");
            EXPECT_EQ(packed.code, kExitOk) << packed.err;
            EXPECT_TRUE(std::filesystem::exists(output));
            EXPECT_EQ(Tool({"verify", output, manifestPath, "--quiet", "--application-manifest",
                            PAYLOAD_TEST_APPLICATION_MANIFEST})
                          .code,
                      kExitOk);
            // The demo executable holds another file in that row: a difference, not a refusal.
            EXPECT_EQ(verified.code, kExitDifferences) << verified.err;
            continue;
        }
        const std::string expected = "lumivane-payload: " + manifestPath + ":" +
                                     std::to_string(row + 2) + ": " + testCase.row + ": " +
                                     file.string() + " " + testCase.problem;
        EXPECT_EQ(checked.out, "");
        for (const ToolRun& run : {packed, verified, checked}) {
            EXPECT_EQ(run.code, kExitBadInput) << run.err;
            EXPECT_EQ(run.err.substr(0, expected.size()), expected) << run.err;
        }
        EXPECT_FALSE(std::filesystem::exists(output));
    }
}

}  // namespace
}  // namespace PayloadTests
