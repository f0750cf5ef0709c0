// verify against the demo bootstrapper as pack makes it, a copy with one payload byte changed,
// small images that break one rule of the resource layout or of the image's layout each, and
// signed and broken copies of the packed bootstrapper through the command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <sstream>

#include "TestImages.h"
#include "commands/Commands.h"
#include "commands/PayloadVerification.h"
#include "commands/SetupResources.h"
#include "commands/SignatureReport.h"
#include "files/MappedFile.h"
#include "image/ImageLayout.h"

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

LayoutExpectations BuildSettings() {
    LayoutExpectations expected;
    const Bytes manifest = ReadFile(PAYLOAD_TEST_APPLICATION_MANIFEST);
    expected.applicationManifest = std::string(manifest.begin(), manifest.end());
    expected.productVersion = PAYLOAD_TEST_PRODUCT_VERSION;
    expected.companyName = PAYLOAD_TEST_COMPANY_NAME;
    return expected;
}

std::vector<std::string> VerifyFile(const std::filesystem::path& executable,
                                    const std::filesystem::path& manifest) {
    const MappedFile file(executable);
    const PeImage image = ReadPeImage(ByteView{file.Data(), file.Size()});
    const auto entries = ReadResourceDirectory(image);
    std::vector<std::string> problems = VerifyLayout(image, entries, BuildSettings());
    Progress progress("test", 0, false);
    for (const std::string& problem :
         VerifyPayloadFiles(image, entries, ReadPayloadManifest(manifest), progress)) {
        problems.push_back(problem);
    }
    return problems;
}

TEST(Verify, TheDemoBootstrapperIsAsItsManifestSays) {
    EXPECT_EQ(Join(VerifyFile(PackedDemoBootstrapper(), PAYLOAD_TEST_MANIFEST)), "");
}

TEST(Verify, OneChangedPayloadByteIsReportedWithItsPlace) {
    TemporaryFolder folder;
    Bytes executable = ReadFile(PackedDemoBootstrapper());
    const PeImage image = ReadPeImage(ByteView{executable.data(), executable.size()});
    const auto entries = ReadResourceDirectory(image);
    const auto pack = FindResources(entries, ResourceKey::String("FILE"),
                                    ResourceKey::String("IDR_INSTALLER_PACK"));
    ASSERT_EQ(pack.size(), 1u);
    const ByteView bytes = ResourceBytes(image, *pack.front());
    const std::size_t at = static_cast<std::size_t>(bytes.data - executable.data()) + 100;
    const std::uint8_t before = executable[at];
    executable[at] = static_cast<std::uint8_t>(before ^ 0x01);
    UpdateChecksum(executable);
    WriteFile(folder.path / "changed.exe", executable);

    const auto problems = VerifyFile(folder.path / "changed.exe", PAYLOAD_TEST_MANIFEST);
    ASSERT_EQ(problems.size(), 1u) << Join(problems);
    const std::size_t archive = ArchiveRowIndex();
    const std::filesystem::path source = ReadPayloadManifest(PAYLOAD_TEST_MANIFEST)[archive].path;
    char expected[64];
    std::snprintf(expected, sizeof expected,
                  " at byte 100 (0x%02X in the executable, 0x%02X in the file)", before ^ 0x01,
                  before);
    EXPECT_EQ(problems[0], kSetupPayloadRows[archive].dataResource + std::string(" differs from ") +
                               source.string() + expected);
}

TEST(Verify, AFileOfAnotherSizeOrNameIsReported) {
    TemporaryFolder folder;
    const auto files = ReadPayloadManifest(PAYLOAD_TEST_MANIFEST);
    // The first library one byte longer, the second renamed.
    const std::size_t longer = LibraryRowIndices().at(0);
    const std::size_t renamed = LibraryRowIndices().at(1);
    const std::uintmax_t size = std::filesystem::file_size(files[longer].path);
    std::string manifest;
    for (std::size_t row = 0; row < files.size(); ++row) {
        std::filesystem::path path = files[row].path;
        if (row == longer) {
            Bytes bytes = ReadFile(path);
            bytes.push_back(0);
            path = folder.path / files[row].fileName;
            WriteFile(path, bytes);
        } else if (row == renamed) {
            path = folder.path / "Renamed.dll";
            std::filesystem::copy_file(files[row].path, path);
        }
        manifest += std::string(kSetupPayloadRows[row].dataResource) + "=" + path.string() + "\n";
    }
    WriteFile(folder.path / "payload.manifest", Bytes(manifest.begin(), manifest.end()));
    const auto problems = VerifyFile(PackedDemoBootstrapper(), folder.path / "payload.manifest");
    const std::string text = Join(problems);
    EXPECT_EQ(problems.size(), 2u) << text;
    EXPECT_NE(text.find(kSetupPayloadRows[longer].dataResource + std::string(" holds ") +
                        std::to_string(size) + " bytes, " +
                        (folder.path / files[longer].fileName).string() + " has " +
                        std::to_string(size + 1)),
              std::string::npos)
        << text;
    // The manifest has no comment line: row r is on line r + 1.
    EXPECT_NE(text.find(kSetupPayloadRows[renamed].nameResource + std::string(" holds \"") +
                        files[renamed].fileName + "\", the manifest names \"Renamed.dll\" (line " +
                        std::to_string(renamed + 1) + ")"),
              std::string::npos)
        << text;
}

// Every row is compared to its last byte, and a file of one byte more or less than the stored
// one is a difference: one manifest file changed per case, the image left as pack made it.
TEST(Verify, EveryRowIsComparedToItsLastByteAndItsSize) {
    const auto files = ReadPayloadManifest(PAYLOAD_TEST_MANIFEST);
    struct SizeCase {
        const char* label;
        std::size_t row;
        std::function<void(Bytes&)> change;
    };
    std::vector<SizeCase> cases;
    for (std::size_t row = 0; row < files.size(); ++row) {
        cases.push_back({"the last byte changed", row, [](Bytes& b) { b.back() ^= 0x01; }});
    }
    // A ZIP archive ends in its end record, the last two bytes the length of the comment that
    // follows it: with those changed it is no archive, and refused. The last byte before the
    // record changes instead.
    const std::size_t archive = ArchiveRowIndex();
    cases[archive].change = [](Bytes& b) { b[b.size() - 23] ^= 0x01; };
    for (const std::size_t row : {std::size_t{0}, files.size() - 1}) {
        cases.push_back({"one byte shorter", row, [](Bytes& b) { b.pop_back(); }});
        cases.push_back({"one byte longer", row, [](Bytes& b) { b.push_back(b.back()); }});
    }
    for (const SizeCase& testCase : cases) {
        const char* resource = kSetupPayloadRows[testCase.row].dataResource;
        SCOPED_TRACE(std::string(resource) + ": " + testCase.label);
        TemporaryFolder folder;
        const Bytes original = ReadFile(files[testCase.row].path);
        Bytes changed = original;
        testCase.change(changed);
        const std::filesystem::path path = folder.path / files[testCase.row].fileName;
        WriteFile(path, changed);
        std::string manifest;
        for (std::size_t row = 0; row < files.size(); ++row) {
            manifest += std::string(kSetupPayloadRows[row].dataResource) + "=" +
                        (row == testCase.row ? path : files[row].path).string() + "\n";
        }
        WriteFile(folder.path / "payload.manifest", Bytes(manifest.begin(), manifest.end()));

        std::string expected = std::string(resource);
        if (changed.size() == original.size()) {
            const std::size_t at =
                testCase.row == archive ? original.size() - 23 : original.size() - 1;
            char bytes[64];
            std::snprintf(bytes, sizeof bytes, " (0x%02X in the executable, 0x%02X in the file)",
                          original[at], changed[at]);
            expected += " differs from " + path.string() + " at byte " + std::to_string(at) + bytes;
        } else {
            expected += " holds " + std::to_string(original.size()) + " bytes, " + path.string() +
                        " has " + std::to_string(changed.size());
        }
        EXPECT_EQ(Join(VerifyFile(PackedDemoBootstrapper(), folder.path / "payload.manifest")),
                  expected + "\n");
    }
}

struct LayoutCase {
    const char* label;
    std::function<void(std::vector<TestResource>&)> change;
    const char* problem;
    std::function<void(Bytes&)> changeImage = nullptr;  // then, on the built image
};

TestResource* Find(std::vector<TestResource>& resources, const ResourceKey& type,
                   const ResourceKey& name) {
    for (TestResource& resource : resources) {
        if (resource.type == type && resource.name == name) {
            return &resource;
        }
    }
    return nullptr;
}

// The version block's fixed part (VS_FIXEDFILEINFO) in <resources>.
Bytes::iterator FixedVersion(std::vector<TestResource>& resources) {
    Bytes& block = Find(resources, ResourceKey::Id(kRtVersion), ResourceKey::Id(1))->bytes;
    const std::uint8_t signature[] = {0xBD, 0x04, 0xEF, 0xFE};
    const auto at =
        std::search(block.begin(), block.end(), std::begin(signature), std::end(signature));
    if (block.end() - at < 52) {
        throw std::runtime_error("the stub's version block has no fixed part");
    }
    return at;
}

Bytes Utf16(const std::string& text) {
    Bytes bytes;
    for (char character : text) {
        bytes.push_back(static_cast<std::uint8_t>(character));
        bytes.push_back(0);
    }
    return bytes;
}

TEST(Verify, EachBrokenLayoutRuleIsNamed) {
    const ResourceKey name = ResourceKey::String("FILENAME");
    const ResourceKey libName = ResourceKey::String("IDR_INSTALLER_LIB_NAME");
    const ResourceKey setting = ResourceKey::String("SETTING");
    const ResourceKey exitCode = ResourceKey::String("INSTALLER_EXIT_CODE");
    const std::vector<LayoutCase> cases = {
        {"a separator", [&](auto& r) { Find(r, name, libName)->bytes = Utf16("..\\Core.dll"); },
         "IDR_INSTALLER_LIB_NAME: the file name contains '\\'"},
        {"the wrong extension", [&](auto& r) { Find(r, name, libName)->bytes = Utf16("Core.exe"); },
         "does not end in .dll"},
        {"a name that is only its extension",
         [&](auto& r) { Find(r, name, libName)->bytes = Utf16(".dll"); },
         "IDR_INSTALLER_LIB_NAME: the file name \".dll\" does not end in .dll"},
        {"two names alike",
         [&](auto& r) { Find(r, name, libName)->bytes = Utf16("lumivaneimage.DLL"); },
         "the same name as IDR_INSTALLER_LIB_NAME without regard to case"},
        {"another language", [&](auto& r) { Find(r, name, libName)->language = 1031; },
         "resource IDR_INSTALLER_LIB_NAME of type \"FILENAME\" has language 1031, expected 1033"},
        {"a payload file in another language",
         [&](auto& r) {
             Find(r, ResourceKey::String("FILE"), ResourceKey::String("IDR_INSTALLER_LIB"))
                 ->language = 1031;
         },
         "resource IDR_INSTALLER_LIB of type \"FILE\" has language 1031, expected 1033"},
        {"two languages",
         [&](auto& r) {
             TestResource copy = *Find(r, name, libName);
             copy.language = 1031;
             r.push_back(copy);
         },
         "exists in the languages 1031, 1033; it must exist in one only"},
        {"a missing row",
         [&](auto& r) {
             r.erase(r.begin() + (Find(r, ResourceKey::String("FILE"),
                                       ResourceKey::String("IDR_INSTALLER_WX")) -
                                  r.data()));
         },
         "resource IDR_INSTALLER_WX of type \"FILE\" is missing"},
        {"an extra payload resource",
         [&](auto& r) {
             r.push_back({ResourceKey::String("FILE"), ResourceKey::Id(7), 1033, {}});
         },
         "resource 7 of type \"FILE\" is not one of the payload's resources"},
        {"an extra type",
         [&](auto& r) {
             r.push_back({ResourceKey::Id(6), ResourceKey::Id(1), 1033, {1}});
         },
         "unexpected resource type 6"},
        {"a payload file in two languages",
         [&](auto& r) {
             TestResource copy =
                 *Find(r, ResourceKey::String("FILE"), ResourceKey::String("IDR_INSTALLER_LIB"));
             copy.language = 1031;
             r.push_back(copy);
         },
         "resource IDR_INSTALLER_LIB of type \"FILE\" exists in the languages 1031, 1033; it "
         "must exist in one only"},
        {"a changed manifest",
         [&](auto& r) {
             Find(r, ResourceKey::Id(kRtManifest), ResourceKey::Id(1))->bytes.push_back(' ');
         },
         "is not byte for byte the application manifest"},
        {"a manifest cut short",
         [&](auto& r) {
             Find(r, ResourceKey::Id(kRtManifest), ResourceKey::Id(1))->bytes.pop_back();
         },
         "is not byte for byte the application manifest"},
        // FILEVERSION and PRODUCTVERSION are the same four numbers: major,minor then 0,build.
        {"a product version of another minor number", [&](auto& r) { ++FixedVersion(r)[16]; },
         "the file version and the product version differ"},
        {"a product version of another build", [&](auto& r) { ++FixedVersion(r)[20]; },
         "the file version and the product version differ"},
        {"a large-address-aware image", [](auto&) {}, "the image is marked large-address-aware",
         [](Bytes& b) { b[kPeOffset + 4 + 18] |= 0x20; }},
        {"an x64 machine field", [](auto&) {}, "machine 0x8664, expected i386 (0x14C)",
         [](Bytes& b) {
             b[kPeOffset + 4] = 0x64;
             b[kPeOffset + 5] = 0x86;
         }},
        {"the console subsystem", [](auto&) {},
         "subsystem 3, expected the Windows GUI subsystem (2)",
         [](Bytes& b) { b[kOptionalHeaderOffset + 68] = 3; }},
        {"a 24-colour icon entry",
         [&](auto& r) {
             Find(r, ResourceKey::Id(kRtGroupIcon), ResourceKey::String("IDI_APP"))->bytes[6 + 2] =
                 24;
         },
         "icon group entry 1 has 24 colours, 1 planes, 32 bits; expected 0, 1 and 32"},
        {"a bitmap of single height",
         [&](auto& r) { Find(r, ResourceKey::Id(kRtIcon), ResourceKey::Id(3))->bytes[8] = 32; },
         "icon 3 is not an uncompressed 32-bit 32-pixel bitmap with a 40-byte header of height 64"},
        {"a missing icon",
         [&](auto& r) {
             r.erase(r.begin() +
                     (Find(r, ResourceKey::Id(kRtIcon), ResourceKey::Id(7)) - r.data()));
         },
         "the icon images are not exactly the numbers 1 to 7"},
        {"a payload file off its page",
         [&](auto& r) {
             Find(r, ResourceKey::String("FILE"), ResourceKey::String("IDR_INSTALLER_EXE"))
                 ->alignment = 8;
         },
         "IDR_INSTALLER_EXE's data begin at file offset 0x"},
        // Every 512-byte boundary but one in eight is off a page.
        {"payload files on 512-byte boundaries",
         [&](auto& r) {
             for (TestResource& resource : r) {
                 if (resource.type == ResourceKey::String("FILE")) {
                     resource.alignment = 512;
                 }
             }
         },
         ", not on a 4096-byte boundary"},
        {"no installer exit code",
         [&](auto& r) { r.erase(r.begin() + (Find(r, setting, exitCode) - r.data())); },
         "resource INSTALLER_EXIT_CODE of type \"SETTING\" is missing"},
        {"an installer exit code in capitals",
         [&](auto& r) {
             Find(r, setting, exitCode)->bytes = {'R', 'E', 'L', 'A', 'Y'};
         },
         "the setting INSTALLER_EXIT_CODE holds \"RELAY\", expected \"ignore\" or \"relay\""},
        {"an installer exit code with a terminator",
         [&](auto& r) { Find(r, setting, exitCode)->bytes.push_back(0); },
         "the setting INSTALLER_EXIT_CODE holds \"ignore\\x00\", expected"},
        {"an installer exit code in another language",
         [&](auto& r) { Find(r, setting, exitCode)->language = 1031; },
         "resource INSTALLER_EXIT_CODE of type \"SETTING\" has language 1031, expected 1033"},
        {"a support address in another language",
         [&](auto& r) {
             r.push_back({setting, ResourceKey::String("SUPPORT_EMAIL"), 1031, {'a', '@', 'b'}});
         },
         "resource SUPPORT_EMAIL of type \"SETTING\" has language 1031, expected 1033"},
        {"a runtime help page in two languages",
         [&](auto& r) {
             r.push_back({setting, ResourceKey::String("RUNTIME_HELP_URL"), 1033, {'h'}});
             r.push_back({setting, ResourceKey::String("RUNTIME_HELP_URL"), 1031, {'h'}});
         },
         "resource RUNTIME_HELP_URL of type \"SETTING\" exists in the languages 1031, 1033; it "
         "must exist in one only"},
        {"a setting of another name",
         [&](auto& r) {
             r.push_back({setting, ResourceKey::String("RESTART"), 1033, {'n', 'o'}});
         },
         "resource RESTART of type \"SETTING\" is not one of the release's settings"},
        {"a broken version block",
         [&](auto& r) {
             Find(r, ResourceKey::Id(kRtVersion), ResourceKey::Id(1))->bytes[0] = 0xFF;
         },
         "the version block cannot be read"},
    };
    const std::vector<Bytes> contents(kSetupPayloadRows.size(), Bytes{1, 2, 3});
    for (const LayoutCase& testCase : cases) {
        SCOPED_TRACE(testCase.label);
        std::vector<TestResource> resources = StubResources();
        for (TestResource& payload : PayloadResources(contents, DemoNames())) {
            resources.push_back(payload);
        }
        resources.push_back(InstallerExitCodeResource());
        testCase.change(resources);
        Bytes bytes = BuildImage(resources);
        if (testCase.changeImage) {
            testCase.changeImage(bytes);
            UpdateChecksum(bytes);
        }
        const PeImage image = ReadPeImage(ByteView{bytes.data(), bytes.size()});
        const auto problems = VerifyLayout(image, ReadResourceDirectory(image), BuildSettings());
        const std::string text = Join(problems);
        EXPECT_NE(text.find(testCase.problem), std::string::npos) << text;
    }
}

TEST(Verify, VersionStringsAreComparedWithTheSettings) {
    std::vector<TestResource> resources = StubResources();
    for (TestResource& payload :
         PayloadResources(std::vector<Bytes>(kSetupPayloadRows.size(), Bytes{1}), DemoNames())) {
        resources.push_back(payload);
    }
    resources.push_back(InstallerExitCodeResource());
    const Bytes bytes = BuildImage(resources);
    const PeImage image = ReadPeImage(ByteView{bytes.data(), bytes.size()});
    LayoutExpectations expected = BuildSettings();
    EXPECT_EQ(Join(VerifyLayout(image, ReadResourceDirectory(image), expected)), "");
    expected.companyName = "Someone Else";
    expected.productVersion = "9.8.7";
    const std::string text = Join(VerifyLayout(image, ReadResourceDirectory(image), expected));
    EXPECT_NE(text.find("the version string CompanyName is \"" PAYLOAD_TEST_COMPANY_NAME
                        "\", expected \"Someone Else\""),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("the file version is not 9.8.7"), std::string::npos) << text;
}

// A version string outside ASCII is compared code unit by code unit with the UTF-8 setting: the
// stored U+1F600 matches its UTF-8 form, never the text "\uD83D\uDE00" that shows it.
TEST(Verify, VersionStringsOutsideAsciiAreComparedExactly) {
    std::vector<TestResource> resources = StubResources();
    for (TestResource& payload :
         PayloadResources(std::vector<Bytes>(kSetupPayloadRows.size(), Bytes{1}), DemoNames())) {
        resources.push_back(payload);
    }
    resources.push_back(InstallerExitCodeResource());
    Bytes& block = Find(resources, ResourceKey::Id(kRtVersion), ResourceKey::Id(1))->bytes;
    const Bytes company = Utf16(PAYLOAD_TEST_COMPANY_NAME);
    const auto at = std::search(block.begin(), block.end(), company.begin(), company.end());
    ASSERT_NE(at, block.end());
    const std::uint8_t face[] = {0x3D, 0xD8, 0x00, 0xDE};  // U+1F600 for the first two characters
    std::copy(std::begin(face), std::end(face), at);
    const Bytes bytes = BuildImage(resources);
    const PeImage image = ReadPeImage(ByteView{bytes.data(), bytes.size()});
    LayoutExpectations expected = BuildSettings();
    const std::string rest = std::string(PAYLOAD_TEST_COMPANY_NAME).substr(2);
    expected.companyName = "\xF0\x9F\x98\x80" + rest;
    EXPECT_EQ(Join(VerifyLayout(image, ReadResourceDirectory(image), expected)), "");
    for (const std::string& other : {"\\uD83D\\uDE00" + rest, "\xF0\x9F\x98" + rest}) {
        expected.companyName = other;
        const std::string text = Join(VerifyLayout(image, ReadResourceDirectory(image), expected));
        EXPECT_NE(text.find("the version string CompanyName is \"\\uD83D\\uDE00" + rest +
                            "\", expected \"" + other + "\""),
                  std::string::npos)
            << text;
    }
}

// A small image laid out as a linker does: code, the resource section, the base relocations
// (one block with one fix-up), at 0x1000, 0x2000 and 0x3000 in memory and in the file.
Bytes LinkedImage() {
    Bytes relocations(12, 0);
    Put32(relocations, 0, 0x1000);
    Put32(relocations, 4, 12);
    relocations[8] = 0x04;
    relocations[9] = 0x30;
    return BuildImage(
        {{ResourceKey::Id(kRtManifest), ResourceKey::Id(1), 1033, Bytes{'<', '/', '>'}}},
        {{".text", 0x60000020, Bytes(0x10, 0xC3)}}, {{".reloc", 0x42000040, relocations}});
}

constexpr std::size_t kDirectories = kOptionalHeaderOffset + 96;

void Rename(Bytes& image, std::size_t section, const char* name) {
    std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(SectionHeader(section)), 8, 0);
    std::copy_n(name, std::strlen(name),
                image.begin() + static_cast<std::ptrdiff_t>(SectionHeader(section)));
}

struct ImageCase {
    const char* label;
    std::function<void(Bytes&)> change;
    const char* problem;        // "": the changed image breaks no rule
    bool keepChecksum = false;  // the change is not followed by a new checksum
};

TEST(Verify, EachBrokenImageLayoutRuleIsNamed) {
    const std::vector<ImageCase> cases = {
        {"file alignment 0x200", [](Bytes& b) { Put32(b, kOptionalHeaderOffset + 36, 0x200); },
         "file alignment 0x200, expected 0x1000"},
        {"section alignment 0x2000", [](Bytes& b) { Put32(b, kOptionalHeaderOffset + 32, 0x2000); },
         "section alignment 0x2000, expected 0x1000"},
        {"two sections of one name", [](Bytes& b) { Rename(b, 2, ".text"); },
         "more than one section is named \".text\""},
        {"a second resource section", [](Bytes& b) { Rename(b, 0, ".rsrc"); },
         "2 sections are named .rsrc; expected one resource section"},
        {"resources in another section",
         [](Bytes& b) {
             Put32(b, kDirectories + 8 * kResourceDirectory, 0x1000);
             Put32(b, kDirectories + 8 * kResourceDirectory + 4, 0x10);
         },
         "the resource directory lies in section .text, not in a section named .rsrc"},
        {"a gap in memory",
         [](Bytes& b) {
             Put32(b, SectionHeader(2) + 12, 0x4000);
             Put32(b, kDirectories + 8 * kBaseRelocationDirectory, 0x4000);
             Put32(b, kOptionalHeaderOffset + 56, 0x5000);
         },
         "section .reloc is at RVA 0x4000, expected 0x3000, the aligned end of section .rsrc"},
        {"dead bytes between two sections' file data",
         [](Bytes& b) {
             b.insert(b.begin() + 0x3000, 0x1000, 0xDD);
             Put32(b, SectionHeader(2) + 20, 0x4000);
         },
         "4096 bytes beyond alignment padding lie between the file data of section .rsrc and "
         "the file data of section .reloc"},
        {"more file data than contents",
         [](Bytes& b) {
             b.resize(b.size() + 0x1000, 0xDD);
             Put32(b, SectionHeader(2) + 16, 0x2000);
         },
         "section .reloc has 0x2000 bytes of file data for 0xC bytes of contents, more than "
         "alignment padding"},
        {"overlapping file data",
         [](Bytes& b) {
             b.resize(0x3000);
             Put32(b, SectionHeader(2) + 20, 0x2000);
         },
         "the file data of section .reloc at offset 0x2000 begins before the end of the file "
         "data of section .rsrc (0x3000)"},
        {"a writable resource section",
         [](Bytes& b) { Put32(b, SectionHeader(1) + 36, 0xC0000040); },
         "the resource section has the characteristics 0xC0000040 (writable), expected "
         "read-only initialised data (0x40000040)"},
        {"an executable resource section",
         [](Bytes& b) { Put32(b, SectionHeader(1) + 36, 0x60000020); },
         "the resource section has the characteristics 0x60000020, expected read-only"},
        {"SizeOfImage past the sections",
         [](Bytes& b) { Put32(b, kOptionalHeaderOffset + 56, 0x5000); },
         "SizeOfImage is 0x5000, the sections end at 0x4000"},
        {"a directory in no section",
         [](Bytes& b) {
             Put32(b, kDirectories + 8 * kDebugDirectory, 0x9000);
             Put32(b, kDirectories + 8 * kDebugDirectory + 4, 28);
         },
         "the debug directory (28 bytes at RVA 0x9000) lies in no section"},
        {"a directory past its section",
         [](Bytes& b) { Put32(b, kDirectories + 8 * kBaseRelocationDirectory + 4, 16); },
         "the base relocation directory (16 bytes at RVA 0x3000) runs past the end of section "
         ".reloc"},
        {"bytes after the last section", [](Bytes& b) { b.resize(b.size() + 512, 0xDD); },
         "512 bytes follow the file data of the last section"},
        // Bound imports are the one directory a linker may put in the headers: up to their end.
        {"bound imports that end where the headers do",
         [](Bytes& b) {
             Put32(b, kDirectories + 8 * 11, 0xFC0);
             Put32(b, kDirectories + 8 * 11 + 4, 0x40);
         },
         ""},
        {"bound imports one byte past the headers",
         [](Bytes& b) {
             Put32(b, kDirectories + 8 * 11, 0xFC1);
             Put32(b, kDirectories + 8 * 11 + 4, 0x40);
         },
         "the bound import directory (64 bytes at RVA 0xFC1) lies in no section"},
        // A signature begins on the first 8-byte boundary after the sections' data, however
        // short the last section's file data is.
        {"a certificate table after padding to 8 bytes",
         [](Bytes& b) {
             Put32(b, SectionHeader(2) + 16, 0xC);
             b.resize(0x3010, 0);
             b.insert(b.end(), 16, 0x5A);
             Put32(b, kDirectories + 8 * kCertificateDirectory, 0x3010);
             Put32(b, kDirectories + 8 * kCertificateDirectory + 4, 16);
         },
         ""},
        {"a certificate table right after unpadded section data",
         [](Bytes& b) {
             Put32(b, SectionHeader(2) + 16, 0xC);
             b.resize(0x300C, 0);
             b.insert(b.end(), 16, 0x5A);
             Put32(b, kDirectories + 8 * kCertificateDirectory, 0x300C);
             Put32(b, kDirectories + 8 * kCertificateDirectory + 4, 16);
         },
         "the certificate table (16 bytes at offset 0x300C) is not what ends the file"},
        {"a certificate table that does not end the file",
         [](Bytes& b) {
             Put32(b, kDirectories + 8 * kCertificateDirectory,
                   static_cast<std::uint32_t>(b.size()));
             Put32(b, kDirectories + 8 * kCertificateDirectory + 4, 256);
             b.resize(b.size() + 256 + 16, 0xDD);
         },
         "the certificate table (256 bytes at offset 0x4000) is not what ends the file"},
        {"a changed byte under the old checksum", [](Bytes& b) { b[0x2FFF] ^= 1; },
         "the header checksum is 0x", true},
    };
    const Bytes linked = LinkedImage();
    ASSERT_EQ(linked.size(), 0x4000u);
    ASSERT_EQ(Join(ImageLayoutProblems(ReadPeImage(ByteView{linked.data(), linked.size()}))), "");
    for (const ImageCase& testCase : cases) {
        SCOPED_TRACE(testCase.label);
        Bytes bytes = LinkedImage();
        testCase.change(bytes);
        if (!testCase.keepChecksum) {
            UpdateChecksum(bytes);
        }
        const PeImage image = ReadPeImage(ByteView{bytes.data(), bytes.size()});
        const std::string text = Join(ImageLayoutProblems(image));
        if (*testCase.problem == '\0') {
            EXPECT_EQ(text, "");
        } else {
            EXPECT_NE(text.find(testCase.problem), std::string::npos) << text;
        }
    }
}

// A DER element: <tag>, its length, <contents>.
Bytes Der(unsigned char tag, const Bytes& contents) {
    Bytes element{tag};
    if (contents.size() < 0x80) {
        element.push_back(static_cast<unsigned char>(contents.size()));
    } else {
        element.push_back(0x82);
        element.push_back(static_cast<unsigned char>(contents.size() >> 8));
        element.push_back(static_cast<unsigned char>(contents.size()));
    }
    element.insert(element.end(), contents.begin(), contents.end());
    return element;
}

Bytes Concatenated(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The packed bootstrapper with <signedData> as its certificate table's entry.
Bytes WithSignedData(const Bytes& signedData) {
    Bytes bytes = ReadFile(PackedDemoBootstrapper());
    const PeImage image = ReadPeImage(ByteView{bytes.data(), bytes.size()});
    const std::size_t table = bytes.size();
    Bytes entry((8 + signedData.size() + 7) / 8 * 8, 0);
    std::copy(signedData.begin(), signedData.end(), entry.begin() + 8);
    Put32(entry, 0, static_cast<std::uint32_t>(8 + signedData.size()));
    Put32(entry, 4, 0x00020200);
    bytes.insert(bytes.end(), entry.begin(), entry.end());
    Put32(bytes, image.dataDirectoryOffset + 8 * kCertificateDirectory,
          static_cast<std::uint32_t>(table));
    Put32(bytes, image.dataDirectoryOffset + 8 * kCertificateDirectory + 4,
          static_cast<std::uint32_t>(entry.size()));
    UpdateChecksum(bytes);
    return bytes;
}

// Signed data that DER allows and no signer writes: a signature that cannot be read is told as
// such, never a crash. Here a signer whose RFC 3161 time stamp is a token of the signed-data type
// without its (optional) signed data.
TEST(Verify, SignedDataWithoutItsOptionalPartsIsReadWithoutACrash) {
    if (!ToolReadsSignatures()) {
        GTEST_SKIP() << "this build does not read signatures";
    }
    const Bytes signedDataType = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
    const Bytes dataType = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
    const Bytes sha256 =
        Der(0x30, {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00});
    const Bytes rsa =
        Der(0x30, {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00});
    const Bytes one = {0x02, 0x01, 0x01};
    const Bytes rfc3161 = {0x06, 0x0A, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x03, 0x03, 0x01};
    const Bytes emptyToken = Der(0x30, signedDataType);
    const Bytes timeStamp = Der(0x30, Concatenated({rfc3161, Der(0x31, emptyToken)}));
    const Bytes signer =
        Der(0x30, Concatenated({one, Der(0x30, Concatenated({Der(0x30, {}), one})), sha256, rsa,
                                Der(0x04, Bytes(16, 0)), Der(0xA1, timeStamp)}));
    const Bytes signedData = Der(
        0x30,
        Concatenated({signedDataType,
                      Der(0xA0, Der(0x30, Concatenated({one, Der(0x31, sha256), Der(0x30, dataType),
                                                        Der(0x31, signer)})))}));

    const Bytes bytes = WithSignedData(signedData);
    const SignatureReport report = ReadSignature(ReadPeImage(ByteView{bytes.data(), bytes.size()}));
    EXPECT_TRUE(report.isSigned);
    EXPECT_EQ(report.timeStamps, std::vector<std::string>{"an unreadable time (RFC 3161)"});
    EXPECT_EQ(Join(report.problems)
                  .find("the signature cannot be read: it signs no Authenticode content"),
              Join(report.problems).find("the signature cannot be read"))
        << Join(report.problems);

    // The outer signed data without its own: a signature of another type.
    const Bytes bare = WithSignedData(Der(0x30, signedDataType));
    EXPECT_EQ(Join(ReadSignature(ReadPeImage(ByteView{bare.data(), bare.size()})).problems),
              "the signature cannot be read: PKCS#7 data of another type than signed data\n");
}

// verify on a copy of the packed bootstrapper: a certificate table after packing is where the
// layout allows it, and what it holds is the signature's concern (bytes that are no PKCS#7 data,
// an entry of another revision: one difference each); with a writable resource section, as GNU
// ld writes it, it fails with that line and exit code 1.
TEST(Verify, ImageLayoutThroughTheCommandLine) {
    TemporaryFolder folder;
    const Bytes packed = ReadFile(PackedDemoBootstrapper());
    const PeImage image = ReadPeImage(ByteView{packed.data(), packed.size()});
    auto verify = [&](const Bytes& bytes, std::string& errors) {
        WriteFile(folder.path / "copy.exe", bytes);
        std::ostringstream out, err;
        const int code = RunTool(
            {"verify", (folder.path / "copy.exe").string(), PAYLOAD_TEST_MANIFEST, "--quiet"}, out,
            err);
        errors = err.str();
        return code;
    };
    std::string errors;

    Bytes signedCopy = packed;
    Bytes certificate(8 + 512, 0x5A);
    Put32(certificate, 0, static_cast<std::uint32_t>(certificate.size()));
    Put32(certificate, 4, 0x00020200);
    signedCopy.insert(signedCopy.end(), certificate.begin(), certificate.end());
    Put32(signedCopy, image.dataDirectoryOffset + 8 * kCertificateDirectory,
          static_cast<std::uint32_t>(packed.size()));
    Put32(signedCopy, image.dataDirectoryOffset + 8 * kCertificateDirectory + 4,
          static_cast<std::uint32_t>(certificate.size()));
    UpdateChecksum(signedCopy);
    const std::string copy = (folder.path / "copy.exe").string();
    if (ToolReadsSignatures()) {
        EXPECT_EQ(verify(signedCopy, errors), kExitDifferences) << errors;
        EXPECT_EQ(errors.rfind(copy + ": the signature cannot be read: not PKCS#7 data (", 0), 0)
            << errors;
        EXPECT_NE(errors.find("\n" + copy + ": 1 difference\n"), std::string::npos) << errors;
    } else {
        // The Windows build reads no signature: a table of the right form is all it sees.
        EXPECT_EQ(verify(signedCopy, errors), kExitOk) << errors;
    }
    Put32(signedCopy, packed.size() + 4, 0x00020100);
    UpdateChecksum(signedCopy);
    EXPECT_EQ(verify(signedCopy, errors), kExitDifferences) << errors;
    EXPECT_EQ(errors, copy +
                          ": the certificate table's entry has revision 0x100 and type 0x2, "
                          "expected revision 2.0 (0x200) and PKCS_SIGNED_DATA (0x2)\n" +
                          copy + ": 1 difference\n");

    // Cut one byte short, the last section runs past the end of the file: malformed.
    const Bytes shorter(packed.begin(), packed.end() - 1);
    EXPECT_EQ(verify(shorter, errors), kExitBadInput);
    EXPECT_NE(errors.find("past the end of the file"), std::string::npos) << errors;

    Bytes writable = packed;
    const std::size_t resources = SectionAt(image, image.Directory(kResourceDirectory).rva);
    Put32(writable, image.sectionTableOffset + kSectionHeaderSize * resources + 36, 0xC0000040);
    UpdateChecksum(writable);
    EXPECT_EQ(verify(writable, errors), kExitDifferences);
    EXPECT_EQ(errors, (folder.path / "copy.exe").string() +
                          ": the resource section has the characteristics 0xC0000040 (writable), "
                          "expected read-only initialised data (0x40000040)\n" +
                          (folder.path / "copy.exe").string() + ": 1 difference\n");
}

}  // namespace
}  // namespace PayloadTests
