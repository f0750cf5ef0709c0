// The PE reader and the resource directory walk against truncated, malformed and hostile
// images: each one gets a ToolError with exit code 3 that says what is wrong, never a crash or
// a read outside the image (the tests run under AddressSanitizer).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "TestImages.h"
#include "commands/PayloadListing.h"
#include "commands/PayloadVerification.h"
#include "commands/Sha256.h"
#include "image/ResourceSectionLayout.h"

namespace PayloadTests {
namespace {

using namespace LumivanePayload;

constexpr std::size_t kOptional = kPeOffset + 24;
constexpr std::size_t kSectionTable = kOptional + 0xE0;

// Its payload data 8-byte aligned, not on pages: a resource section of less than a page, whose
// every byte the cases below can point past.
Bytes SmallImage() {
    std::vector<Bytes> contents;
    for (std::size_t row = 0; row < kSetupPayloadRows.size(); ++row) {
        contents.push_back(Bytes(row * 3 + 1, static_cast<std::uint8_t>(row)));
    }
    std::vector<TestResource> resources = PayloadResources(contents, DemoNames());
    for (TestResource& resource : resources) {
        resource.alignment = 8;
    }
    return BuildImage(resources);
}

// Reads the whole image the way list and verify do; a copy outside the image is what ASan sees.
void ReadEverything(const Bytes& bytes) {
    // A copy of exactly the right size, so that any read past its end is caught.
    const std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), copy.get());
    const PeImage image = ReadPeImage(ByteView{copy.get(), bytes.size()});
    const auto entries = ReadResourceDirectory(image);
    VerifyLayout(image, entries, {});
    Progress progress("test", 0, false);
    ListPayload(ReadStoredFiles(image, entries), progress);
}

// Offset of the first byte of the resource section's data entry for the first resource.
std::size_t FirstDataEntry(const Bytes& image) {
    // Root -> first type -> first name -> first language: each entry's target in turn.
    std::size_t table = 0;
    for (int level = 0; level < 3; ++level) {
        table = Get32(image, kSectionOffset + table + 20) & 0x7FFFFFFF;
    }
    return kSectionOffset + table;
}

// The first language table: root -> first type -> first name.
std::size_t LanguageTable(const Bytes& image) {
    const std::size_t typeTable = Get32(image, kSectionOffset + 20) & 0x7FFFFFFF;
    return Get32(image, kSectionOffset + typeTable + 20) & 0x7FFFFFFF;
}

struct MalformedCase {
    const char* label;
    std::function<void(Bytes&)> damage;
    const char* message;  // a part of the error text
};

TEST(PeReader, RefusesMalformedImagesWithAClearMessage) {
    const std::vector<MalformedCase> cases = {
        {"empty file", [](Bytes& b) { b.clear(); }, "does not begin with \"MZ\""},
        {"not MZ", [](Bytes& b) { b[0] = 'X'; }, "does not begin with \"MZ\""},
        {"PE offset past the end", [](Bytes& b) { Put32(b, 0x3C, 0x7FFFFFF0); },
         "the PE signature"},
        {"no PE signature", [](Bytes& b) { b[kPeOffset] = 'X'; }, "no PE signature"},
        {"absurd section count", [](Bytes& b) { b[kPeOffset + 6] = 200; }, "200 sections"},
        {"optional header past the end",
         [](Bytes& b) {
             b[kPeOffset + 20] = 0xFF;
             b[kPeOffset + 21] = 0xFF;
         },
         "the optional header"},
        {"unknown magic", [](Bytes& b) { b[kOptional] = 0x07; }, "magic"},
        {"seventeen data directories", [](Bytes& b) { Put32(b, kOptional + 92, 17); },
         "17 data directories"},
        {"zero file alignment", [](Bytes& b) { Put32(b, kOptional + 36, 0); }, "powers of two"},
        {"section past the end of the file",
         [](Bytes& b) { Put32(b, kSectionTable + 16, 0x10000000); }, "past the end of the file"},
        {"the file one byte short of its last section", [](Bytes& b) { b.pop_back(); },
         "past the end of the file"},
        {"resource directory in no section",
         [](Bytes& b) { Put32(b, kOptional + 96 + 16, 0x900000); }, "lies in no section"},
        {"resource directory beyond the file data",
         [](Bytes& b) {
             Put32(b, kSectionTable + 8, 0x100000);
             Put32(b, kOptional + 96 + 16, 0x90000);
         },
         "beyond the file data"},
        {"a table that points back at the root",
         [](Bytes& b) { Put32(b, kSectionOffset + 20, 0x80000000); }, "twice"},
        {"absurd entry count",
         [](Bytes& b) {
             b[kSectionOffset + 12] = 0xFF;
             b[kSectionOffset + 13] = 0xFF;
         },
         "more than 4096 entries"},
        {"a count that runs past the section",
         [](Bytes& b) {
             b[kSectionOffset + 12] = 0xA0;  // 4000 entries
             b[kSectionOffset + 13] = 0x0F;
         },
         "runs past the end of its data"},
        {"name string past the section",
         [](Bytes& b) { Put32(b, kSectionOffset + 16, 0x80FFFFF0); }, "a resource name"},
        {"a language number of 17 bits",
         [](Bytes& b) { Put32(b, kSectionOffset + LanguageTable(b) + 16, 0x10000); },
         "the number 65536, larger than 16 bits"},
        {"data at the type level", [](Bytes& b) { Put32(b, kSectionOffset + 20, 0x10); },
         "level 1"},
        {"data entry past the section",
         [](Bytes& b) { Put32(b, kSectionOffset + LanguageTable(b) + 20, 0x00FFFFF0); },
         "a resource data entry"},
        {"four levels",
         [](Bytes& b) {
             Put32(b, kSectionOffset + LanguageTable(b) + 20,
                   0x80000000 | static_cast<std::uint32_t>(LanguageTable(b) + 0x100));
         },
         "deeper than three levels"},
        {"resource data past its section",
         [](Bytes& b) { Put32(b, FirstDataEntry(b) + 4, 0x7FFFFFFF); }, "runs past the end"},
    };
    for (const MalformedCase& testCase : cases) {
        SCOPED_TRACE(testCase.label);
        Bytes image = SmallImage();
        testCase.damage(image);
        try {
            ReadEverything(image);
            ADD_FAILURE() << "no error";
        } catch (const ToolError& error) {
            EXPECT_EQ(error.code, kExitBadInput);
            EXPECT_NE(std::string(error.what()).find(testCase.message), std::string::npos)
                << error.what();
        }
    }
}

TEST(PeReader, EveryTruncationIsAnErrorOrAReadableImage) {
    const Bytes image = SmallImage();
    // The headers and the resource directory: every length, then coarser steps through data.
    for (std::size_t length = 0; length < image.size(); length += length < 0x1400 ? 1 : 61) {
        const Bytes truncated(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(length));
        try {
            ReadEverything(truncated);
        } catch (const ToolError& error) {
            EXPECT_EQ(error.code, kExitBadInput) << length;
        }
    }
}

TEST(ResourceDirectory, ReadsWhatTheLayoutWrote) {
    const Bytes bytes = SmallImage();
    const PeImage image = ReadPeImage(ByteView{bytes.data(), bytes.size()});
    const auto entries = ReadResourceDirectory(image);
    // Directory order: "FILE" before "FILENAME", names by code unit ("_" after "W").
    std::vector<std::string> dataNames;
    std::vector<std::string> nameNames;
    for (const SetupPayloadRow& row : kSetupPayloadRows) {
        dataNames.push_back(row.dataResource);
        nameNames.push_back(row.nameResource);
    }
    std::sort(dataNames.begin(), dataNames.end());
    std::sort(nameNames.begin(), nameNames.end());
    std::vector<std::string> expected;
    for (const std::string& name : dataNames) {
        expected.push_back("FILE/" + name);
    }
    for (const std::string& name : nameNames) {
        expected.push_back("FILENAME/" + name);
    }
    std::vector<std::string> read;
    for (const auto& entry : entries) {
        read.push_back(KeyText(entry.type) + "/" + KeyText(entry.name));
    }
    EXPECT_EQ(read, expected);
    Progress progress("test", 0, false);
    const auto listed = ListPayload(ReadStoredFiles(image, entries), progress);
    ASSERT_EQ(listed.size(), kSetupPayloadRows.size());
    const std::size_t redistributable = RedistributableRowIndex();
    EXPECT_EQ(listed[redistributable].fileName, "VC_redist.x64.exe");
    EXPECT_EQ(listed[redistributable].size, redistributable * 3 + 1);
}

}  // namespace
}  // namespace PayloadTests

namespace PayloadTests {
namespace {

TEST(Sha256, KnownDigestsInAnyPieces) {
    LumivanePayload::Sha256 abc;
    abc.Update(reinterpret_cast<const std::uint8_t*>("abc"), 3);
    EXPECT_EQ(abc.HexDigest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const std::vector<std::uint8_t> million(1000000, 'a');
    LumivanePayload::Sha256 pieces;
    for (std::size_t at = 0; at < million.size(); at += 997) {
        pieces.Update(million.data() + at, std::min<std::size_t>(997, million.size() - at));
    }
    EXPECT_EQ(pieces.HexDigest(),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
}  // namespace PayloadTests
