// verify against the CMake-built demo bootstrapper, a copy with one payload byte changed, and
// small images that break one rule of the layout each.
#include <gtest/gtest.h>

#include <functional>

#include "MappedFile.h"
#include "PayloadTable.h"
#include "PayloadVerification.h"
#include "TestImages.h"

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
    const PeImage image = ReadPeImage(file.View());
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
    EXPECT_EQ(Join(VerifyFile(PAYLOAD_TEST_EXECUTABLE, PAYLOAD_TEST_MANIFEST)), "");
}

TEST(Verify, OneChangedPayloadByteIsReportedWithItsPlace) {
    TemporaryFolder folder;
    Bytes executable = ReadFile(PAYLOAD_TEST_EXECUTABLE);
    const PeImage image = ReadPeImage(ByteView{executable.data(), executable.size()});
    const auto entries = ReadResourceDirectory(image);
    const auto pack = FindResources(entries, ResourceKey::String("FILE"),
                                    ResourceKey::String("IDR_INSTALLER_PACK"));
    ASSERT_EQ(pack.size(), 1u);
    const ByteView bytes = ResourceBytes(image, *pack.front());
    const std::size_t at = static_cast<std::size_t>(bytes.data - executable.data()) + 100;
    const std::uint8_t before = executable[at];
    executable[at] = static_cast<std::uint8_t>(before ^ 0x01);
    WriteFile(folder.path / "changed.exe", executable);

    const auto problems = VerifyFile(folder.path / "changed.exe", PAYLOAD_TEST_MANIFEST);
    ASSERT_EQ(problems.size(), 1u) << Join(problems);
    const std::filesystem::path source = ReadPayloadManifest(PAYLOAD_TEST_MANIFEST)[6].path;
    char expected[64];
    std::snprintf(expected, sizeof expected,
                  " at byte 100 (0x%02X in the executable, 0x%02X in the file)", before ^ 0x01,
                  before);
    EXPECT_EQ(problems[0], "IDR_INSTALLER_PACK differs from " + source.string() + expected);
}

TEST(Verify, AFileOfAnotherSizeOrNameIsReported) {
    TemporaryFolder folder;
    const auto files = ReadPayloadManifest(PAYLOAD_TEST_MANIFEST);
    const std::uintmax_t size = std::filesystem::file_size(files[1].path);
    std::string manifest;
    for (std::size_t row = 0; row < files.size(); ++row) {
        std::filesystem::path path = files[row].path;
        if (row == 1) {
            Bytes longer = ReadFile(path);
            longer.push_back(0);
            path = folder.path / files[row].fileName;
            WriteFile(path, longer);
        } else if (row == 2) {
            path = folder.path / "Renamed.dll";
            std::filesystem::copy_file(files[row].path, path);
        }
        manifest += std::string(kPayloadTable[row].dataResource) + "=" + path.string() + "\n";
    }
    WriteFile(folder.path / "payload.manifest", Bytes(manifest.begin(), manifest.end()));
    const auto problems = VerifyFile(PAYLOAD_TEST_EXECUTABLE, folder.path / "payload.manifest");
    const std::string text = Join(problems);
    EXPECT_EQ(problems.size(), 2u) << text;
    EXPECT_NE(
        text.find("IDR_INSTALLER_LIB holds " + std::to_string(size) + " bytes, " +
                  (folder.path / files[1].fileName).string() + " has " + std::to_string(size + 1)),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("IDR_INSTALLER_LIBIMAGE_NAME holds \"" + files[2].fileName +
                        "\", the manifest names \"Renamed.dll\" (line 3)"),
              std::string::npos)
        << text;
}

struct LayoutCase {
    const char* label;
    std::function<void(std::vector<TestResource>&)> change;
    const char* problem;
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
    const std::vector<LayoutCase> cases = {
        {"a name with a terminator",
         [&](auto& r) { Find(r, name, libName)->bytes = Utf16(std::string("Core.dll") + '\0'); },
         "IDR_INSTALLER_LIB_NAME holds a zero code unit at character 9"},
        {"an odd name size", [&](auto& r) { Find(r, name, libName)->bytes.push_back('x'); },
         "IDR_INSTALLER_LIB_NAME holds 33 bytes, an odd number"},
        {"a separator", [&](auto& r) { Find(r, name, libName)->bytes = Utf16("..\\Core.dll"); },
         "IDR_INSTALLER_LIB_NAME: the file name contains '\\'"},
        {"the wrong extension", [&](auto& r) { Find(r, name, libName)->bytes = Utf16("Core.exe"); },
         "does not end in .dll"},
        {"not ASCII",
         [&](auto& r) {
             Find(r, name, libName)->bytes = {0xE9, 0x00, 'a', 0};
         },
         "holds the code unit 0xE9 at character 1, not printable ASCII"},
        {"two names alike",
         [&](auto& r) { Find(r, name, libName)->bytes = Utf16("lumivaneimage.DLL"); },
         "the same name as IDR_INSTALLER_LIB_NAME without regard to case"},
        {"another language", [&](auto& r) { Find(r, name, libName)->language = 1031; },
         "resource IDR_INSTALLER_LIB_NAME of type \"FILENAME\" has language 1031, expected 1033"},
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
        {"a changed manifest",
         [&](auto& r) {
             Find(r, ResourceKey::Id(kRtManifest), ResourceKey::Id(1))->bytes.push_back(' ');
         },
         "is not byte for byte the application manifest"},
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
        {"a broken version block",
         [&](auto& r) {
             Find(r, ResourceKey::Id(kRtVersion), ResourceKey::Id(1))->bytes[0] = 0xFF;
         },
         "the version block cannot be read"},
    };
    const std::vector<Bytes> contents(8, Bytes{1, 2, 3});
    for (const LayoutCase& testCase : cases) {
        SCOPED_TRACE(testCase.label);
        std::vector<TestResource> resources = StubResources();
        for (TestResource& payload : PayloadResources(contents, DemoNames())) {
            resources.push_back(payload);
        }
        testCase.change(resources);
        const Bytes bytes = BuildImage(resources);
        const PeImage image = ReadPeImage(ByteView{bytes.data(), bytes.size()});
        const auto problems = VerifyLayout(image, ReadResourceDirectory(image), BuildSettings());
        const std::string text = Join(problems);
        EXPECT_NE(text.find(testCase.problem), std::string::npos) << text;
    }
}

TEST(Verify, VersionStringsAreComparedWithTheSettings) {
    std::vector<TestResource> resources = StubResources();
    for (TestResource& payload : PayloadResources(std::vector<Bytes>(8, Bytes{1}), DemoNames())) {
        resources.push_back(payload);
    }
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

}  // namespace
}  // namespace PayloadTests
