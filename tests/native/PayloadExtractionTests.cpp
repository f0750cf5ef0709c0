// Unpacking the eight files, the run's own directory, and the clean-up of what was unpacked.
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "NativeTest.h"
#include "install/ExtractedFiles.h"
#include "install/PayloadExtraction.h"
#include "install/RunDirectory.h"
#include "services/WideException.h"

namespace {

using namespace MinimalDependency::Bootstrap;
using WindowsStandIn::CallCount;
using WindowsStandIn::Exists;
using WindowsStandIn::Plant;
using WindowsStandIn::standIn;

const std::wstring kRun = kTemp + L"/LumivaneSetup-0011223344556677";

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
            ExtractPayload(kRun, extracted_);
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

TEST_F(PayloadExtractionTest, WritesAllEightFilesByteForByte) {
    EXPECT_EQ(Extract(), L"");
    EXPECT_EQ(extracted_, FirstPaths(8));
    for (std::size_t row = 0; row < 8; ++row) {
        ASSERT_TRUE(Exists(PathOf(row)));
        EXPECT_EQ(standIn.entries[PathOf(row)].bytes, PayloadBytes(row)) << row;
        // Created anew, for writing, shared for reading and writing, one write each.
        EXPECT_EQ(CallCount(L"CreateFileW(" + PathOf(row) + L", 0x40000000, 0x3, null, 0x1, 0x80)"),
                  1);
    }
    EXPECT_EQ(CallCount(L"WriteFile(file)"), 8);
    EXPECT_EQ(CallCount(L"CloseHandle(file)"), 8);
    EXPECT_EQ(CallCount(L"FindResourceW(null, IDR_INSTALLER_EXE, FILE)"), 1);
    EXPECT_EQ(CallCount(L"FindResourceW(null, IDR_INSTALLER_EXE_NAME, FILENAME)"), 1);
}

TEST_F(PayloadExtractionTest, ShortWritesAreContinued) {
    standIn.writeChunk = 100;
    EXPECT_EQ(Extract(), L"");
    for (std::size_t row = 0; row < 8; ++row) {
        EXPECT_EQ(standIn.entries[PathOf(row)].bytes, PayloadBytes(row)) << row;
    }
}

TEST_F(PayloadExtractionTest, FailureOfTheKthFileListsKPaths) {
    enum class Step { Create, Write, WriteAcceptsNothing, Close };
    for (const Step step : {Step::Create, Step::Write, Step::WriteAcceptsNothing, Step::Close}) {
        for (int k = 1; k <= 8; ++k) {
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
            EXPECT_EQ(extracted_, FirstPaths(row + 1));
            for (std::size_t later = row + 1; later < 8; ++later) {
                EXPECT_FALSE(Exists(PathOf(later)));
            }
            EXPECT_TRUE(standIn.openFiles.empty());
        }
    }
}

TEST_F(PayloadExtractionTest, PlantedFileIsNeitherWrittenNorTrusted) {
    Plant(PathOf(2), FILE_ATTRIBUTE_NORMAL, "planted");
    EXPECT_EQ(Extract(), UnpackFailure(PathOf(2)).message);
    EXPECT_EQ(standIn.entries[PathOf(2)].bytes, "planted");
    EXPECT_EQ(extracted_, FirstPaths(3));
}

TEST_F(PayloadExtractionTest, UnusableNameResourceIsAFailureAndNotListed) {
    for (const bool missing : {true, false}) {
        SCOPED_TRACE(missing ? "missing" : "empty");
        SetUp();
        extracted_.clear();
        if (missing) {
            standIn.resources.erase({L"FILENAME", L"IDR_INSTALLER_LIBWX_NAME"});
        } else {
            WindowsStandIn::InstallResource(L"FILENAME", L"IDR_INSTALLER_LIBWX_NAME", {});
        }
        // The path would name the run directory itself; it never reaches the clean-up.
        EXPECT_EQ(Extract(), UnpackFailure(kRun + L"/").message);
        EXPECT_EQ(extracted_, FirstPaths(3));
    }
}

TEST_F(PayloadExtractionTest, NullDataWithASizeIsAFailure) {
    WindowsStandIn::InstallResource(L"FILE", L"IDR_INSTALLER_PACK", {{}, true, 4096});
    EXPECT_EQ(Extract(), UnpackFailure(PathOf(6)).message);
    EXPECT_FALSE(Exists(PathOf(6)));
    EXPECT_EQ(extracted_, FirstPaths(6));
}

TEST_F(PayloadExtractionTest, MissingOrEmptyDataGivesAnEmptyFile) {
    standIn.resources.erase({L"FILE", L"IDR_INSTALLER_LIB"});
    WindowsStandIn::InstallResource(L"FILE", L"IDR_INSTALLER_WX", {});
    EXPECT_EQ(Extract(), L"");
    EXPECT_EQ(standIn.entries[PathOf(1)].bytes, "");
    EXPECT_EQ(standIn.entries[PathOf(5)].bytes, "");
    EXPECT_EQ(extracted_, FirstPaths(8));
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
    const EmbeddedResource found = LoadEmbeddedResource(L"IDR_INSTALLER_EXE", L"FILE");
    ASSERT_NE(found.data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(found.data), found.size), PayloadBytes(0));
    const EmbeddedResource wrongType = LoadEmbeddedResource(L"IDR_INSTALLER_EXE", L"FILENAME");
    EXPECT_EQ(wrongType.data, nullptr);
    EXPECT_EQ(wrongType.size, 0u);
}

TEST_F(PayloadExtractionTest, UnpackMessage) {
    EXPECT_EQ(UnpackFailure(L"C:\\T\\/x.dll").message,
              L"Cannot unpack installer files into the temporary directory 'C:\\T\\/x.dll'.\n"
              L"This might be caused by not enough disk space, or another Lumivane Renderer "
              L"installer running - check if HDD is full, and if there are no other installers "
              L"running in the background.");
}

using CleanUpTest = NativeTest;

TEST_F(CleanUpTest, RemovesListedRegularFilesOnly) {
    const std::wstring run = L"C:\\T\\/run";
    Plant(run, FILE_ATTRIBUTE_DIRECTORY);
    Plant(run + L"/a.exe", FILE_ATTRIBUTE_NORMAL, "a");
    Plant(run + L"/readonly.dll", 0x1 /* read-only */, "r");
    Plant(run + L"/dir", FILE_ATTRIBUTE_DIRECTORY);
    Plant(run + L"/dir/inside.dll", FILE_ATTRIBUTE_NORMAL, "i");
    Plant(run + L"/link", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
    Plant(run + L"/filelink.dll", FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_REPARSE_POINT);
    Plant(run + L"/unlisted.dll", FILE_ATTRIBUTE_NORMAL, "u");
    RemoveExtractedFiles({run + L"/a.exe", run + L"/gone.dll", run + L"/dir", run + L"/link",
                          run + L"/filelink.dll", run + L"/readonly.dll"});
    EXPECT_FALSE(Exists(run + L"/a.exe"));
    EXPECT_FALSE(Exists(run + L"/readonly.dll"));
    EXPECT_TRUE(Exists(run + L"/dir"));
    EXPECT_TRUE(Exists(run + L"/dir/inside.dll"));
    EXPECT_TRUE(Exists(run + L"/link"));
    EXPECT_TRUE(Exists(run + L"/filelink.dll"));
    EXPECT_TRUE(Exists(run + L"/unlisted.dll"));
    // In list order, and only regular files are deleted.
    std::vector<std::wstring> deletes;
    for (const std::wstring& call : standIn.calls) {
        if (call.rfind(L"DeleteFileW(", 0) == 0) {
            deletes.push_back(call);
        }
    }
    EXPECT_EQ(deletes, (std::vector<std::wstring>{L"DeleteFileW(" + run + L"/a.exe)",
                                                  L"DeleteFileW(" + run + L"/readonly.dll)"}));
    RemoveExtractedFiles({});
}

TEST_F(CleanUpTest, RunDirectoryGoesOnlyWhenEmpty) {
    Plant(L"C:\\T\\/run", FILE_ATTRIBUTE_DIRECTORY);
    Plant(L"C:\\T\\/run/left.dll", FILE_ATTRIBUTE_NORMAL);
    RemoveRunDirectory(L"C:\\T\\/run");
    EXPECT_TRUE(Exists(L"C:\\T\\/run"));
    standIn.entries.erase(L"C:\\T\\/run/left.dll");
    RemoveRunDirectory(L"C:\\T\\/run");
    EXPECT_FALSE(Exists(L"C:\\T\\/run"));
    standIn.calls.clear();
    RemoveRunDirectory(L"");
    EXPECT_TRUE(standIn.calls.empty());
}

class RunDirectoryTest : public NativeTest {
protected:
    void SetUp() override {
        NativeTest::SetUp();
        PlantTemporaryDirectory();
    }

    // The created directory, or the unpack failure's message.
    std::wstring Create() {
        try {
            return CreateRunDirectory(kTemp);
        } catch (const WideException& e) {
            return e.message;
        }
    }
};

TEST_F(RunDirectoryTest, ProtectedDirectoryForSystemAdministratorsAndTheUser) {
    const std::wstring run = Create();
    EXPECT_TRUE(std::regex_match(run, std::wregex(L"C:\\\\Users\\\\Tester\\\\AppData\\\\Local\\\\"
                                                  L"Temp\\\\/LumivaneSetup-[0-9a-f]{16}")))
        << run;
    EXPECT_TRUE(Exists(run));
    ASSERT_EQ(standIn.descriptorsAsked.size(), 1u);
    EXPECT_EQ(standIn.descriptorsAsked[0],
              L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + standIn.userSid + L")");
    EXPECT_EQ(CallCount(L"ConvertStringSecurityDescriptorToSecurityDescriptorW(" +
                        standIn.descriptorsAsked[0] + L", 1)"),
              1);
    // The directory is created with that descriptor, which is freed afterwards; so are the
    // user's SID string and the token.
    ASSERT_EQ(standIn.directoryDescriptors.size(), 1u);
    EXPECT_NE(standIn.directoryDescriptors[0], nullptr);
    EXPECT_EQ(CallCount(L"LocalFree(security descriptor)"), 1);
    EXPECT_EQ(CallCount(L"LocalFree(sid string)"), 1);
    EXPECT_EQ(CallCount(L"OpenProcessToken(current, 0x8)"), 1);
    EXPECT_EQ(CallCount(L"CloseHandle(token)"), 1);
    EXPECT_EQ(CallCount(L"BCryptGenRandom(null, 8, 0x2)"), 1);
    // The generator's library is taken from the system directory only, and released.
    EXPECT_EQ(CallCount(L"LoadLibraryExW(bcrypt.dll, null, 0x800)"), 1);
    EXPECT_EQ(CallCount(L"FreeLibrary(bcrypt)"), 1);
}

TEST_F(RunDirectoryTest, NamesDifferBetweenRuns) {
    const std::wstring first = Create();
    const std::wstring second = Create();
    EXPECT_NE(first, second);
    EXPECT_TRUE(Exists(first));
    EXPECT_TRUE(Exists(second));
}

TEST_F(RunDirectoryTest, TakenNamesAreRetriedUpToTheBound) {
    standIn.directoryExistsTimes = 15;
    const std::wstring run = Create();
    ASSERT_EQ(standIn.directoriesAsked.size(), 16u);
    EXPECT_EQ(run, standIn.directoriesAsked.back());
    EXPECT_EQ(
        std::set<std::wstring>(standIn.directoriesAsked.begin(), standIn.directoriesAsked.end())
            .size(),
        16u);

    SetUp();
    standIn.directoryExistsTimes = 1000;
    const std::wstring message = Create();
    ASSERT_EQ(standIn.directoriesAsked.size(), 16u);
    EXPECT_EQ(message, UnpackFailure(standIn.directoriesAsked.back()).message);
}

TEST_F(RunDirectoryTest, OtherErrorsFailAtOnce) {
    standIn.directoryError = ERROR_ACCESS_DENIED;
    const std::wstring message = Create();
    ASSERT_EQ(standIn.directoriesAsked.size(), 1u);
    EXPECT_EQ(message, UnpackFailure(standIn.directoriesAsked[0]).message);

    // A temporary directory that does not exist.
    SetUp();
    standIn.entries.clear();
    const std::wstring missingParent = Create();
    ASSERT_EQ(standIn.directoriesAsked.size(), 1u);
    EXPECT_EQ(missingParent, UnpackFailure(standIn.directoriesAsked[0]).message);
}

TEST_F(RunDirectoryTest, NoDescriptorNoDirectory) {
    struct Case {
        const char* name;
        void (*script)();
        int descriptorsAsked;
    };
    const std::vector<Case> cases = {
        {"token cannot be opened", [] { standIn.openToken = FALSE; }, 0},
        {"user cannot be read", [] { standIn.userRead = FALSE; }, 0},
        {"SID cannot be converted", [] { standIn.sidConverted = FALSE; }, 0},
        {"descriptor cannot be built", [] { standIn.descriptorConverted = FALSE; }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.script();
        EXPECT_EQ(Create(), UnpackFailure(kTemp + L"/LumivaneSetup-").message);
        EXPECT_TRUE(standIn.directoriesAsked.empty());
        EXPECT_EQ(static_cast<int>(standIn.descriptorsAsked.size()), c.descriptorsAsked);
        EXPECT_TRUE(standIn.allocations.empty());
    }
}

TEST_F(RunDirectoryTest, NoRandomnessNoDirectory) {
    standIn.randomStatus = static_cast<NTSTATUS>(0xC0000001u);
    EXPECT_EQ(Create(), UnpackFailure(kTemp + L"/LumivaneSetup-").message);
    EXPECT_TRUE(standIn.directoriesAsked.empty());
}

}  // namespace
