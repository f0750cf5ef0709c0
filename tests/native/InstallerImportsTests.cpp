// The import check before the installer starts: the import tables read from the embedded payload,
// each imported library resolved as the loader will, and the run's report when one is missing.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "NativeTest.h"
#include "TestImages.h"
#include "install/ImportTable.h"
#include "install/InstallationDriver.h"
#include "install/InstallerImports.h"
#include "install/PayloadExtraction.h"

namespace {

using namespace MinimalDependency::Bootstrap;
using TestImages::MakeImage;
using TestImages::Put;
using WindowsStandIn::CallIndex;
using WindowsStandIn::Plant;
using WindowsStandIn::ProcessScript;
using WindowsStandIn::standIn;

// Read from a buffer of exactly the image's size, so that AddressSanitizer sees any read past it.
std::optional<std::vector<std::wstring>> Read(const std::string& image) {
    const std::vector<unsigned char> bytes(image.begin(), image.end());
    return ReadImportedLibraries(bytes.data(), bytes.size());
}

std::uint32_t Get(const std::string& image, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = 4; i > 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(image[offset + i - 1]);
    }
    return value;
}

std::vector<std::wstring> Wide(const std::vector<std::string>& names) {
    std::vector<std::wstring> wide;
    for (const std::string& name : names) {
        wide.push_back(WindowsStandIn::Narrow2Wide(name));
    }
    return wide;
}

// The file offset of the name of import `index` in an image made by MakeImage.
std::size_t NameOffset(const std::string& image, std::size_t index) {
    const std::size_t field = TestImages::kImportTable + TestImages::kDescriptorSize * index + 12;
    return Get(image, field) - TestImages::kSectionAddress + TestImages::kSectionOffset;
}

TEST(ImportTable, ReadsTheNamesInTableOrderAndNotTheDelayImports) {
    const std::string image =
        MakeImage({"KERNEL32.dll", "MSVCP140.dll", "Core.dll"}, {"telemetry-vendor.dll"});
    EXPECT_EQ(Read(image), Wide({"KERNEL32.dll", "MSVCP140.dll", "Core.dll"}));
    // No import directory, or one at address 0: nothing imported.
    EXPECT_EQ(Read(MakeImage({})), std::vector<std::wstring>{});
    // A name without an extension is the loader's name with ".dll"; one with a dot is kept.
    EXPECT_EQ(Read(MakeImage({"USER32", "odd.name", "x.DLL"})),
              Wide({"USER32.dll", "odd.name", "x.DLL"}));
}

TEST(ImportTable, ReadsTheTableAsTheLoaderMapsIt) {
    // A section whose memory extends past its stored data reads zeros there: the descriptors'
    // terminator may lie in that part.
    // Here the file ends after the first descriptor, and the name lies in the headers, which the
    // loader maps too.
    const std::size_t terminator = TestImages::kImportTable + TestImages::kDescriptorSize;
    std::string cut = MakeImage({"KERNEL32.dll"}).substr(0, terminator);
    Put(cut, TestImages::kSectionTable + 8, 0x1000, 4);  // VirtualSize
    Put(cut, TestImages::kSectionTable + 16, terminator - TestImages::kSectionOffset, 4);  // stored
    cut.replace(0x1C0, 13, std::string("KERNEL32.dll\0", 13));
    Put(cut, TestImages::kImportTable + 12, 0x1C0, 4);
    EXPECT_EQ(Read(cut), Wide({"KERNEL32.dll"}));
}

TEST(ImportTable, RefusesWhatIsNoX64ImageOrLiesOutsideIt) {
    const std::string good = MakeImage({"KERNEL32.dll", "Core.dll"});
    struct Case {
        const char* name;
        std::string image;
    };
    std::vector<Case> cases;
    const auto changed = [&good](std::size_t offset, std::uint64_t value, std::size_t bytes) {
        std::string image = good;
        Put(image, offset, value, bytes);
        return image;
    };
    const std::size_t firstName = NameOffset(good, 0);
    cases.push_back({"empty", ""});
    cases.push_back({"not MZ", changed(0, 'X', 1)});
    cases.push_back({"headers cut", good.substr(0, 0x50)});
    cases.push_back({"PE header past the end", changed(0x3C, 0xFFFFFFF0u, 4)});
    cases.push_back({"no PE signature", changed(TestImages::kPeOffset, 0x4551, 4)});
    cases.push_back({"32-bit optional header", changed(TestImages::kOptionalHeader, 0x10B, 2)});
    cases.push_back({"optional header too short", changed(TestImages::kPeOffset + 20, 100, 2)});
    cases.push_back(
        {"optional header past the end", changed(TestImages::kPeOffset + 20, 0xFFFF, 2)});
    cases.push_back(
        {"import entry past the optional header", changed(TestImages::kPeOffset + 20, 112 + 8, 2)});
    cases.push_back({"97 sections", changed(TestImages::kPeOffset + 6, 97, 2)});
    cases.push_back({"section table past the end", changed(TestImages::kPeOffset + 6, 90, 2)});
    cases.push_back({"import table outside every section",
                     changed(TestImages::kImportDirectoryEntry, 0x7FFFF000u, 4)});
    cases.push_back(
        {"descriptor across the section's end",
         changed(TestImages::kImportDirectoryEntry,
                 TestImages::kSectionAddress + Get(good, TestImages::kSectionTable + 8) - 10, 4)});
    cases.push_back(
        {"name outside every section", changed(TestImages::kImportTable + 12, 0xFFFFFFFFu, 4)});
    cases.push_back(
        {"file cut inside the descriptors", good.substr(0, TestImages::kImportTable + 30)});
    cases.push_back({"file cut inside a name", good.substr(0, firstName + 4)});
    cases.push_back({"empty name", changed(firstName, 0, 1)});
    cases.push_back({"path in a name", changed(firstName + 2, '\\', 1)});
    cases.push_back({"slash in a name", changed(firstName + 2, '/', 1)});
    cases.push_back({"drive in a name", changed(firstName + 1, ':', 1)});
    cases.push_back({"control character in a name", changed(firstName + 2, '\n', 1)});
    cases.push_back({"high byte in a name", changed(firstName + 2, 0xC3, 1)});
    cases.push_back({"name of 256 characters", MakeImage({std::string(252, 'a') + ".dll"})});
    // The last name runs to the end of the section's memory without a terminator.
    std::string unterminated = MakeImage({"KERNEL32.dll"});
    unterminated.replace(NameOffset(unterminated, 0), 13, std::string("KERNEL32.dllX"));
    Put(unterminated, TestImages::kSectionTable + 8, NameOffset(unterminated, 0) + 13 - 0x200, 4);
    cases.push_back({"name without terminator", unterminated});
    std::vector<std::string> many(kMaxImportDescriptors, "kernel32.dll");
    cases.push_back({"more descriptors than any linker writes", MakeImage(many)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Read(c.image), std::nullopt);
    }
    // The longest name accepted, and the longest table.
    EXPECT_TRUE(Read(MakeImage({std::string(251, 'a') + ".dll"})));
    many.pop_back();
    EXPECT_EQ(Read(MakeImage(many))->size(), kMaxImportDescriptors - 1);
}

TEST(ImportTable, NeverReadsOutsideTheImageWhateverItsBytes) {
    // Every prefix of an image, and the image with each byte of its headers and tables replaced
    // by values that make offsets and sizes large (run under AddressSanitizer): a list or
    // nothing, never a read outside.
    const std::string good = MakeImage({"KERNEL32.dll", "Core.dll", "msvcp140.dll"}, {"d.dll"});
    for (std::size_t size = 0; size <= good.size(); ++size) {
        const auto read = Read(good.substr(0, size));
        if (read) {
            EXPECT_EQ(read->size(), 3u) << size;
        }
    }
    for (std::size_t offset = 0; offset < good.size(); ++offset) {
        for (const unsigned value : {0x00u, 0x01u, 0x7Fu, 0x80u, 0xFFu}) {
            std::string image = good;
            image[offset] = static_cast<char>(value);
            Read(image);
        }
    }
}

// The whole run with images of a case's own in the payload.
class InstallerImportsTest : public NativeTest {
protected:
    void SetUp() override {
        NativeTest::SetUp();
        PlantTemporaryDirectory();
        PlantMachine();
        InstallPayload();
        standIn.processes = {ProcessScript{}, ProcessScript{}};
    }

    static void InstallImage(std::size_t row, const std::string& image) {
        WindowsStandIn::InstallNamedFile(PayloadTable[row].dataResource,
                                         PayloadTable[row].nameResource, kPayloadNames[row], image);
    }
};

const std::wstring kRuntimeFailure =
    L"Installation of Microsoft Visual C++ redistributables failed, and the Tesqar Lumivane "
    L"installer cannot start.\n\nIf this problem persists, "
    L"visit " NATIVE_TEST_RUNTIME_HELP_URL L" for instructions how to install them manually.";

std::wstring MissingLibrary(const std::wstring& image, const std::wstring& library) {
    return L"The Tesqar Lumivane installer cannot start, because '" + image +
           L"' needs the library '" + library +
           L"', which is neither one of the installer's files nor installed in the Windows system "
           L"folder.";
}

std::wstring UnreadableTable(const std::wstring& image) {
    return L"The Tesqar Lumivane installer cannot start, because the import table of '" + image +
           L"' cannot be read.";
}

TEST_F(InstallerImportsTest, EachImportIsFoundInThePayloadOrInWindowsOrTheInstallerDoesNotStart) {
    const std::wstring downloads = L"C:\\Users\\Tester\\Downloads";
    const std::wstring pathFolder = L"C:\\Users\\Tester\\AppData\\Local\\Microsoft\\WindowsApps";
    const std::vector<std::string> runtime = {"kernel32.dll", "msvcp140.dll", "vcruntime140.dll",
                                              "vcruntime140_1.dll"};
    struct Case {
        const char* name;
        std::vector<std::string> installer;  // what the installer's program imports
        std::vector<std::string> core;       // and Core.dll, the first library
        std::vector<std::string> delayed;    // the installer's delay imports
        DWORD major, minor;                  // the Windows version
        std::vector<std::wstring> removed;   // from the 64-bit system folder
        std::vector<std::wstring> added;     // to it, as files
        std::wstring addedFolder;            // to it, as a folder
        std::vector<std::wstring> planted;   // anywhere else
        std::optional<std::wstring> report;  // none: the installer starts
    };
    const auto with = [](std::vector<std::string> names, const std::string& more) {
        names.push_back(more);
        return names;
    };
    const std::string crtHeap = "api-ms-win-crt-heap-l1-1-0.dll";
    const std::vector<Case> cases = {
        {"everything present",
         with(runtime, "Core.dll"),
         {"kernel32.dll"},
         {},
         10,
         0,
         {},
         {},
         {},
         {},
         {}},
        {"payload names in another case",
         with(runtime, "CORE.DLL"),
         {"kernel32.dll"},
         {},
         10,
         0,
         {},
         {},
         {},
         {},
         {}},
        {"a payload library importing another, in a cycle",
         with(runtime, "Core.dll"),
         {"Image.dll", "LumivaneInstaller.exe"},
         {},
         10,
         0,
         {},
         {},
         {},
         {},
         {}},
        {"a payload library importing a missing one",
         with(runtime, "Core.dll"),
         {"vendor-codec.dll"},
         {},
         10,
         0,
         {},
         {},
         {},
         {},
         MissingLibrary(L"Core.dll", L"vendor-codec.dll")},
        {"missing msvcp140",
         with(runtime, "Core.dll"),
         {},
         {},
         10,
         0,
         {L"msvcp140.dll"},
         {},
         {},
         {},
         kRuntimeFailure},
        {"missing vcruntime140_1",
         runtime,
         {},
         {},
         10,
         0,
         {L"vcruntime140_1.dll"},
         {},
         {},
         {},
         kRuntimeFailure},
        {"missing runtime imported by a library",
         runtime,
         {"vcruntime140_threads.dll"},
         {},
         10,
         0,
         {},
         {},
         {},
         {},
         kRuntimeFailure},
        {"the runtime imported in capitals, missing",
         with(runtime, "MSVCP140_ATOMIC_WAIT.dll"),
         {},
         {},
         10,
         0,
         {},
         {},
         {},
         {},
         kRuntimeFailure},
        {"Universal CRT API set on 10", with(runtime, crtHeap), {}, {}, 10, 0, {}, {}, {}, {}, {}},
        {"other API sets on 10",
         with(with(runtime, "api-ms-win-core-synch-l1-2-0.dll"),
              "ext-ms-win-ntuser-window-l1-1-0.dll"),
         {},
         {},
         10,
         0,
         {},
         {},
         {},
         {},
         {}},
        {"Universal CRT API set missing on 8.1",
         with(runtime, crtHeap),
         {},
         {},
         6,
         3,
         {},
         {},
         {},
         {},
         kRuntimeFailure},
        {"Universal CRT API set installed on 8.1",
         with(runtime, crtHeap),
         {},
         {},
         6,
         3,
         {},
         {L"api-ms-win-crt-heap-l1-1-0.dll"},
         {},
         {},
         {}},
        {"other API set on 8",
         with(runtime, "api-ms-win-core-synch-l1-2-0.dll"),
         {},
         {},
         6,
         2,
         {},
         {},
         {},
         {},
         {}},
        {"found only in the working directory and on PATH",
         with(runtime, "vendor_threads.dll"),
         {},
         {},
         10,
         0,
         {},
         {},
         {},
         {downloads + L"\\vendor_threads.dll", pathFolder + L"\\vendor_threads.dll"},
         MissingLibrary(L"LumivaneInstaller.exe", L"vendor_threads.dll")},
        {"found only beside the bootstrapper",
         with(runtime, "helper.dll"),
         {},
         {},
         10,
         0,
         {},
         {},
         {},
         {L"C:\\Downloads\\helper.dll"},
         MissingLibrary(L"LumivaneInstaller.exe", L"helper.dll")},
        {"a folder under its name in the system folder",
         with(runtime, "folder.dll"),
         {},
         {},
         10,
         0,
         {},
         {},
         L"folder.dll",
         {},
         MissingLibrary(L"LumivaneInstaller.exe", L"folder.dll")},
        {"a missing delay-loaded library",
         runtime,
         {},
         {"vendor-telemetry.dll"},
         10,
         0,
         {},
         {},
         {},
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        InstallImage(kInstallerRow, MakeImage(c.installer, c.delayed));
        InstallImage(PayloadRowNamed(L"Core.dll"), MakeImage(c.core));
        standIn.windowsMajorVersion = c.major;
        standIn.windowsMinorVersion = c.minor;
        for (const std::wstring& library : c.removed) {
            standIn.entries.erase(kNativeSystem + L"\\" + library);
        }
        for (const std::wstring& library : c.added) {
            Plant(kNativeSystem + L"\\" + library, FILE_ATTRIBUTE_ARCHIVE, "MZ");
        }
        if (!c.addedFolder.empty()) {
            Plant(kNativeSystem + L"\\" + c.addedFolder, FILE_ATTRIBUTE_DIRECTORY);
        }
        for (const std::wstring& path : c.planted) {
            Plant(path, FILE_ATTRIBUTE_ARCHIVE, "MZ");
        }
        standIn.environment[L"PATH"] = pathFolder + L";" + downloads;

        EXPECT_EQ(RunInstallation(L""), c.report ? 1 : 0);

        const std::size_t started = c.report ? 1u : 2u;
        EXPECT_EQ(standIn.executions.size(), started);
        if (c.report) {
            ASSERT_EQ(standIn.messageBoxes.size(), 1u);
            EXPECT_EQ(standIn.messageBoxes[0].text, ComposeFatalReport(*c.report));
        } else {
            EXPECT_TRUE(standIn.messageBoxes.empty());
        }
        // Nothing is looked for anywhere but in the 64-bit system folder.
        for (const std::wstring& call : standIn.calls) {
            if (call.rfind(L"GetFileAttributesW(", 0) == 0) {
                EXPECT_EQ(call.rfind(L"GetFileAttributesW(" + kNativeSystem + L"\\", 0), 0u)
                    << std::string(call.begin(), call.end());
            }
        }
    }
}

TEST_F(InstallerImportsTest, AnUnreadableImportTableStartsNoInstaller) {
    std::string truncated = MakeImage({"KERNEL32.dll", "Core.dll"});
    truncated.resize(NameOffset(truncated, 1) + 2);
    std::string hostile = MakeImage({"KERNEL32.dll"});
    Put(hostile, TestImages::kImportTable + 12, 0x7FFFFFF0u, 4);
    struct Case {
        const char* name;
        std::size_t row;
        std::string image;
        std::wstring image_name;
    };
    for (const Case& c : std::vector<Case>{
             {"the installer's, truncated", kInstallerRow, truncated, L"LumivaneInstaller.exe"},
             {"a library's, pointing outside", PayloadRowNamed(L"WxBinding.dll"), hostile,
              L"WxBinding.dll"},
             {"a library's, no image at all", PayloadRowNamed(L"wxmsw.dll"), "MZ not an image",
              L"wxmsw.dll"}}) {
        SCOPED_TRACE(c.name);
        SetUp();
        InstallImage(c.row, c.image);
        EXPECT_EQ(RunInstallation(L""), 1);
        ASSERT_EQ(standIn.messageBoxes.size(), 1u);
        EXPECT_EQ(standIn.messageBoxes[0].text, ComposeFatalReport(UnreadableTable(c.image_name)));
        EXPECT_EQ(standIn.executions.size(), 1u);
    }
}

TEST_F(InstallerImportsTest, ThePayloadIsReadFromTheImageNotFromTheUnpackedFiles) {
    // The unpacked installer is rewritten to import nothing while the redistributable runs: the
    // check still reads the embedded one, which imports a library missing everywhere.
    InstallImage(kInstallerRow, MakeImage({"kernel32.dll", "absent.dll"}));
    standIn.processes[0].whileRunning = [] {
        for (auto& [path, entry] : standIn.entries) {
            if (path.size() > 22 && path.substr(path.size() - 22) == L"/LumivaneInstaller.exe") {
                entry.bytes = MakeImage({"kernel32.dll"});
            }
        }
    };
    EXPECT_EQ(RunInstallation(L""), 1);
    ASSERT_EQ(standIn.messageBoxes.size(), 1u);
    EXPECT_EQ(standIn.messageBoxes[0].text,
              ComposeFatalReport(MissingLibrary(L"LumivaneInstaller.exe", L"absent.dll")));
    // The version is asked of Windows itself, after the redistributable has run.
    EXPECT_GT(CallIndex(L"RtlGetVersion()"),
              CallIndex(L"LoadLibraryExW(api-ms-win-crt-conio-l1-1-0.dll, null, 0x800)"));
}

}  // namespace
