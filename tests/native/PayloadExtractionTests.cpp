// Unpacking the payload files into the run's directory, and the check that their paths fit.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ExpectedTexts.h"
#include "NativeTest.h"
#include "install/ExtractedFiles.h"
#include "install/PayloadExtraction.h"
#include "services/WideException.h"

namespace {

using namespace MinimalDependency::Bootstrap;
using WindowsStandIn::CallCount;
using WindowsStandIn::Exists;
using WindowsStandIn::Plant;
using WindowsStandIn::standIn;

const std::wstring kRun = kTemp + L"/LumivaneSetup-0011223344556677";
// The run directory's descriptor, as the stand-in's descriptors are: their SDDL text.
const std::wstring kRunSecurity = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)S:(ML;OICI;NW;;;HI)";

std::wstring PathOf(std::size_t row) {
    return kRun + L"/" + kPayloadNames[row];
}

std::vector<std::wstring> FirstPaths(std::size_t count) {
    std::vector<std::wstring> paths;
    for (std::size_t row = 0; row < count; ++row) {
        paths.push_back(PathOf(row));
    }
    return paths;
}

class PayloadExtractionTest : public NativeTest {
protected:
    void SetUp() override {
        NativeTest::SetUp();
        PlantTemporaryDirectory();
        Plant(kRun, FILE_ATTRIBUTE_DIRECTORY);
        InstallPayload();
    }

    // Runs ExtractPayload; the unpack failure's message, or empty.
    std::wstring Extract() {
        try {
            ExtractPayload(kRun, const_cast<wchar_t*>(kRunSecurity.c_str()), extracted_);
            return L"";
        } catch (const WideException& e) {
            return e.message;
        }
    }

    ExtractedFiles extracted_;
};

TEST_F(PayloadExtractionTest, TableOrderAndNames) {
    const std::vector<std::wstring> expected = {
        L"IDR_INSTALLER_EXE",   L"IDR_INSTALLER_LIB",           L"IDR_INSTALLER_LIBIMAGE",
        L"IDR_INSTALLER_LIBWX", L"IDR_INSTALLER_TELEMETRY_LIB", L"IDR_INSTALLER_WX",
        L"IDR_INSTALLER_PACK",  L"IDR_REDISTRIBUTABLES"};
    ASSERT_EQ(PayloadTable.size(), expected.size());
    for (std::size_t row = 0; row < expected.size(); ++row) {
        EXPECT_EQ(PayloadTable[row].dataResource, expected[row]);
        EXPECT_EQ(PayloadTable[row].nameResource, expected[row] + L"_NAME");
    }
}

TEST_F(PayloadExtractionTest, WritesEveryFileByteForByte) {
    EXPECT_EQ(Extract(), L"");
    EXPECT_EQ(extracted_, FirstPaths(PayloadTable.size()));
    for (std::size_t row = 0; row < PayloadTable.size(); ++row) {
        ASSERT_TRUE(Exists(PathOf(row)));
        EXPECT_EQ(standIn.entries[PathOf(row)].bytes, PayloadBytes(row)) << row;
        // Created anew, for writing, one write each, with the run directory's security given
        // in the call: its owner, access list and label, not what inheritance and the token's
        // defaults make of them.
        EXPECT_EQ(
            CallCount(L"CreateFileW(" + PathOf(row) + L", 0x40000000, 0x1, attributes, 0x1, 0x80)"),
            1);
        EXPECT_EQ(standIn.entries[PathOf(row)].createdWith, kRunSecurity);
        EXPECT_EQ(standIn.entries[PathOf(row)].accessList, kRunSecurity);
    }
    const auto rows = static_cast<int>(PayloadTable.size());
    EXPECT_EQ(CallCount(L"WriteFile(file)"), rows);
    EXPECT_EQ(CallCount(L"CloseHandle(file)"), rows);
    EXPECT_EQ(
        CallCount(L"FindResourceW(null, " + std::wstring(InstallerRow().dataResource) + L", FILE)"),
        1);
    EXPECT_EQ(CallCount(L"FindResourceW(null, " + std::wstring(InstallerRow().nameResource) +
                        L", FILENAME)"),
              1);
}

TEST_F(PayloadExtractionTest, NobodyElseWritesIntoAFileWhileItIsWritten) {
    // While a file is written, another process may read it (a scanner does) but neither write
    // into it nor delete or rename it.
    std::vector<std::wstring> writable;
    std::vector<std::wstring> unreadable;
    standIn.whileWriting = [&](const std::wstring& path) {
        constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        for (const DWORD access : {DWORD{GENERIC_WRITE}, DWORD{DELETE}}) {
            if (const HANDLE other =
                    WindowsStandIn::OpenAsAnotherProcess(path, access, kShareAll)) {
                writable.push_back(path);
                CloseHandle(other);
            }
        }
        const HANDLE reader = WindowsStandIn::OpenAsAnotherProcess(path, GENERIC_READ, kShareAll);
        if (reader == nullptr) {
            unreadable.push_back(path);
        } else {
            CloseHandle(reader);
        }
    };
    EXPECT_EQ(Extract(), L"");
    standIn.whileWriting = nullptr;
    EXPECT_EQ(CallCount(L"WriteFile(file)"), static_cast<int>(PayloadTable.size()));
    EXPECT_TRUE(writable.empty()) << std::string(writable[0].begin(), writable[0].end());
    EXPECT_TRUE(unreadable.empty());
}

TEST_F(PayloadExtractionTest, ShortWritesAreContinued) {
    standIn.writeChunk = 100;
    EXPECT_EQ(Extract(), L"");
    for (std::size_t row = 0; row < PayloadTable.size(); ++row) {
        EXPECT_EQ(standIn.entries[PathOf(row)].bytes, PayloadBytes(row)) << row;
    }
}

TEST_F(PayloadExtractionTest, FailureOfTheKthFileListsKPaths) {
    enum class Step { Create, Write, WriteAcceptsNothing, Close };
    for (const Step step : {Step::Create, Step::Write, Step::WriteAcceptsNothing, Step::Close}) {
        for (int k = 1; k <= static_cast<int>(PayloadTable.size()); ++k) {
            SCOPED_TRACE(testing::Message() << "step " << static_cast<int>(step) << ", row " << k);
            SetUp();
            extracted_.clear();
            switch (step) {
                case Step::Create:
                    standIn.createFailsOnFile = k;
                    break;
                case Step::Write:
                    standIn.writeFailsOnFile = k;
                    break;
                case Step::WriteAcceptsNothing:
                    standIn.writeFailsOnFile = k;
                    standIn.writeFailAcceptsZero = true;
                    break;
                case Step::Close:
                    // Bytes lost at the close are a failure, not a success.
                    standIn.closeFailsOnFile = k;
                    break;
            }
            const auto row = static_cast<std::size_t>(k - 1);
            EXPECT_EQ(Extract(), UnpackFailure(PathOf(row)).message);
            // A file is listed once it has been created: a failed create lists nothing for it.
            EXPECT_EQ(extracted_, FirstPaths(step == Step::Create ? row : row + 1));
            for (std::size_t later = row + 1; later < PayloadTable.size(); ++later) {
                EXPECT_FALSE(Exists(PathOf(later)));
            }
            EXPECT_TRUE(standIn.openFiles.empty());
        }
    }
}

TEST_F(PayloadExtractionTest, PlantedNamesAreNeitherWrittenNorListed) {
    // A file, a directory and a link to a file outside, each under a library's name.
    const std::size_t library = kLibraryRows.back();
    Plant(kTemp + L"/victim.dll", FILE_ATTRIBUTE_NORMAL, "victim");
    const std::vector<std::function<void()>> plants = {
        [&] { Plant(PathOf(library), FILE_ATTRIBUTE_NORMAL, "planted"); },
        [&] { Plant(PathOf(library), FILE_ATTRIBUTE_DIRECTORY); },
        [&] { WindowsStandIn::PlantLink(PathOf(library), kTemp + L"/victim.dll", false); },
    };
    for (const auto& plant : plants) {
        SetUp();
        Plant(kTemp + L"/victim.dll", FILE_ATTRIBUTE_NORMAL, "victim");
        extracted_.clear();
        plant();
        const auto planted = standIn.entries;
        EXPECT_EQ(Extract(), UnpackFailure(PathOf(library)).message);
        EXPECT_EQ(standIn.entries[PathOf(library)].bytes, planted.at(PathOf(library)).bytes);
        EXPECT_EQ(standIn.entries[kTemp + L"/victim.dll"].bytes, "victim");
        // Only the files the run created before it are listed for the clean-up.
        EXPECT_EQ(extracted_, FirstPaths(library));
    }
}

TEST_F(PayloadExtractionTest, LongestPathMustFitMaxPath) {
    // With "/" and the longest stored name the directory may take the rest of the longest path.
    const std::wstring longest = *std::max_element(
        kPayloadNames.begin(), kPayloadNames.end(),
        [](const std::wstring& a, const std::wstring& b) { return a.size() < b.size(); });
    const std::wstring fits(ExpectedTexts::kLongestPayloadPath - 1 - longest.size(), L'd');
    EXPECT_NO_THROW(CheckPayloadPathsFit(fits));
    const std::wstring tooLong = fits + L"d";
    try {
        CheckPayloadPathsFit(tooLong);
        ADD_FAILURE() << "a path one character too long passed";
    } catch (const WideException& e) {
        EXPECT_EQ(e.message, UnpackFailure(tooLong + L"/" + longest).message);
    }
    // Another row's name, when it is the longest, decides.
    WindowsStandIn::InstallResource(
        L"FILENAME", PayloadTable[kArchiveRow].nameResource,
        {WindowsStandIn::Utf16Le(std::wstring(longest.size() + 9, L'z')), false, 0});
    EXPECT_THROW(CheckPayloadPathsFit(fits), WideException);
    EXPECT_EQ(CallCount(L"WriteFile(file)"), 0);
}

TEST_F(PayloadExtractionTest, UnusableNameResourceIsAFailureAndNotListed) {
    const std::size_t library = kLibraryRows.back();
    for (const bool missing : {true, false}) {
        SCOPED_TRACE(missing ? "missing" : "empty");
        SetUp();
        extracted_.clear();
        if (missing) {
            standIn.resources.erase({L"FILENAME", PayloadTable[library].nameResource});
        } else {
            WindowsStandIn::InstallResource(L"FILENAME", PayloadTable[library].nameResource, {});
        }
        // The path would name the run directory itself; it never reaches the clean-up.
        EXPECT_EQ(Extract(), UnpackFailure(kRun + L"/").message);
        EXPECT_EQ(extracted_, FirstPaths(library));
    }
}

TEST_F(PayloadExtractionTest, NullDataWithASizeIsAFailure) {
    WindowsStandIn::InstallResource(L"FILE", PayloadTable[kArchiveRow].dataResource,
                                    {{}, true, 4096});
    EXPECT_EQ(Extract(), UnpackFailure(PathOf(kArchiveRow)).message);
    EXPECT_FALSE(Exists(PathOf(kArchiveRow)));
    EXPECT_EQ(extracted_, FirstPaths(kArchiveRow));
}

TEST_F(PayloadExtractionTest, MissingOrEmptyDataGivesAnEmptyFile) {
    const std::size_t missing = kLibraryRows.front();
    const std::size_t empty = kLibraryRows.back();
    standIn.resources.erase({L"FILE", PayloadTable[missing].dataResource});
    WindowsStandIn::InstallResource(L"FILE", PayloadTable[empty].dataResource, {});
    EXPECT_EQ(Extract(), L"");
    EXPECT_EQ(standIn.entries[PathOf(missing)].bytes, "");
    EXPECT_EQ(standIn.entries[PathOf(empty)].bytes, "");
    EXPECT_EQ(extracted_, FirstPaths(PayloadTable.size()));
}

TEST_F(PayloadExtractionTest, FileNamesAreDecodedAsUtf16Le) {
    struct Case {
        std::vector<unsigned char> bytes;
        std::wstring name;
    };
    const std::vector<Case> cases = {
        {{'a', 0, '.', 0, 'e', 0, 'x', 0, 'e', 0}, L"a.exe"},
        {{'a', 0, 'b', 0, 'c'}, L"ab"},  // an odd last byte is ignored
        {{'x'}, L""},
        {{0x2D, 0x4E, 0xE9, 0x00}, L"\u4e2d\u00e9"},
        {{}, L""},
    };
    for (const Case& c : cases) {
        WindowsStandIn::InstallResource(L"FILENAME", L"N", {c.bytes, false, 0});
        EXPECT_EQ(LoadEmbeddedFileName(L"N"), c.name);
    }
    EXPECT_EQ(LoadEmbeddedFileName(L"missing"), L"");
}

TEST_F(PayloadExtractionTest, ResourcesAreFoundByStringNameAndType) {
    const EmbeddedResource found = LoadEmbeddedResource(InstallerRow().dataResource, L"FILE");
    ASSERT_NE(found.data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(found.data), found.size),
              PayloadBytes(kInstallerRow));
    const EmbeddedResource wrongType =
        LoadEmbeddedResource(InstallerRow().dataResource, L"FILENAME");
    EXPECT_EQ(wrongType.data, nullptr);
    EXPECT_EQ(wrongType.size, 0u);
}

TEST_F(PayloadExtractionTest, UnpackMessage) {
    EXPECT_EQ(UnpackFailure(L"C:\\T\\/x.dll").message,
              ExpectedTexts::Filled(ExpectedTexts::kUnpackFailure, {{L"path", L"C:\\T\\/x.dll"}}));
}

}  // namespace
