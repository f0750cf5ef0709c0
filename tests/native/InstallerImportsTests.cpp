// The import check before the installer starts: the import tables read from the embedded payload,
// each imported library resolved as the loader will, and the run's report when one is missing.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ExpectedTexts.h"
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

// An image made by MakeImage that imports `imports` and exports one function of its own and one
// function for each of `forwarders` ("library.function"), in an export table at the section's
// end.
std::string MakeForwardingImage(const std::vector<std::string>& imports,
                                const std::vector<std::string>& forwarders) {
    const std::uint32_t table =
        TestImages::kSectionAddress + Get(MakeImage(imports), TestImages::kSectionTable + 8);
    const std::uint32_t functions = table + 40;
    std::string tail(40 + 4 * (forwarders.size() + 1), '\0');
    Put(tail, 20, forwarders.size() + 1, 4);        // NumberOfFunctions
    Put(tail, 28, functions, 4);                    // AddressOfFunctions
    Put(tail, 40, TestImages::kSectionAddress, 4);  // a function of its own, outside the table
    for (std::size_t i = 0; i < forwarders.size(); ++i) {
        Put(tail, 44 + 4 * i, table + tail.size(), 4);
        tail += forwarders[i];
        tail += '\0';
    }
    std::string image = MakeImage(imports, {}, tail);
    Put(image, TestImages::kOptionalHeader + 112, table, 4);
    Put(image, TestImages::kOptionalHeader + 116, tail.size(), 4);
    return image;
}

std::optional<std::vector<std::wstring>> ReadForwarded(const std::string& image) {
    const std::vector<unsigned char> bytes(image.begin(), image.end());
    return ReadForwardedLibraries(bytes.data(), bytes.size());
}

TEST(ImportTable, ReadsTheLibrariesThatExportsAreForwardedTo) {
    EXPECT_EQ(ReadForwarded(MakeImage({"KERNEL32.dll"})), std::vector<std::wstring>{});
    EXPECT_EQ(ReadForwarded(MakeForwardingImage({"KERNEL32.dll"}, {})),
              std::vector<std::wstring>{});
    EXPECT_EQ(ReadForwarded(MakeForwardingImage(
                  {}, {"NTDLL.RtlAllocateHeap", "vendor.#7", "NTDLL.RtlFreeHeap", "a.b.Function"})),
              Wide({"NTDLL.dll", "vendor.dll", "a.b", "a.dll"}));
    // What cannot be read, as the loader would meet it.
    const std::string good = MakeForwardingImage({}, {"vendor.Function"});
    const std::uint32_t table = Get(good, TestImages::kOptionalHeader + 112);
    const std::size_t tableOffset =
        table - TestImages::kSectionAddress + TestImages::kSectionOffset;
    struct Case {
        const char* name;
        std::size_t offset;
        std::uint64_t value;
        std::size_t bytes;
    };
    for (const Case& c : std::vector<Case>{
             {"more functions than ordinals", tableOffset + 20, 65537, 4},
             {"functions outside every section", tableOffset + 28, 0x7FFFF000u, 4},
             {"function table across the section's end", tableOffset + 20, 0x400000, 4},
             {"export table outside every section", TestImages::kOptionalHeader + 112, 0x7FFFF000u,
              4},
             {"a forwarder without a library", tableOffset + 48, '.', 1},
             {"a forwarder without a function", tableOffset + 48 + 7, 0, 1},
             {"a path in a forwarder", tableOffset + 48 + 2, '\\', 1},
         }) {
        SCOPED_TRACE(c.name);
        std::string image = good;
        Put(image, c.offset, c.value, c.bytes);
        EXPECT_EQ(ReadForwarded(image), std::nullopt);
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
    ExpectedTexts::Filled(ExpectedTexts::kRuntimeFailure, {{L"url", NATIVE_TEST_RUNTIME_HELP_URL}});

std::wstring MissingLibrary(const std::wstring& image, const std::wstring& library) {
    return ExpectedTexts::Filled(ExpectedTexts::kMissingLibrary,
                                 {{L"image", image}, {L"library", library}});
}

std::wstring UnreadableTable(const std::wstring& image) {
    return ExpectedTexts::Filled(ExpectedTexts::kUnreadableImportTable, {{L"image", image}});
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
        standIn.machine.majorVersion = c.major;
        standIn.machine.minorVersion = c.minor;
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

TEST_F(InstallerImportsTest, AnApiSetNameTheSchemaDoesNotMapMustBeAFileInTheSystemFolder) {
    // The loader looks for such a name as for any other library, the working directory and PATH
    // included, where the user has planted one.
    const std::wstring downloads = L"C:\\Users\\Tester\\Downloads";
    const std::wstring pathFolder = L"C:\\Users\\Tester\\AppData\\Local\\Microsoft\\WindowsApps";
    struct Case {
        const char* name;
        std::string library;
        DWORD major, minor;
        bool inSystemFolder;
        bool starts;
    };
    for (const Case& c : std::vector<Case>{
             {"an api-ms name on 10", "api-ms-win-core-newer-l1-1-0.dll", 10, 0, false, false},
             {"an ext-ms name on 10, in capitals", "EXT-MS-WIN-NEWER-L1-1-0.DLL", 10, 0, false,
              false},
             {"an api-ms name on 8.1", "api-ms-win-core-newer-l1-1-0.dll", 6, 3, false, false},
             {"a file in the system folder", "api-ms-win-core-newer-l1-1-0.dll", 6, 2, true, true},
         }) {
        SCOPED_TRACE(c.name);
        SetUp();
        InstallImage(kInstallerRow, MakeImage({"kernel32.dll", "msvcp140.dll", c.library}));
        standIn.machine.majorVersion = c.major;
        standIn.machine.minorVersion = c.minor;
        standIn.apiSetsNotInSchema = {L"api-ms-win-core-newer-l1-1-0", L"ext-ms-win-newer-l1-1-0"};
        const std::wstring library = WindowsStandIn::Narrow2Wide(c.library);
        for (const std::wstring& folder : {downloads, pathFolder}) {
            Plant(folder + L"\\" + library, FILE_ATTRIBUTE_ARCHIVE, "MZ");
        }
        if (c.inSystemFolder) {
            Plant(kNativeSystem + L"\\" + library, FILE_ATTRIBUTE_ARCHIVE, "MZ");
        }
        standIn.environment[L"PATH"] = pathFolder + L";" + downloads;

        EXPECT_EQ(RunInstallation(L""), c.starts ? 0 : 1);

        EXPECT_EQ(standIn.executions.size(), c.starts ? 2u : 1u);
        if (!c.starts) {
            ASSERT_EQ(standIn.messageBoxes.size(), 1u);
            EXPECT_EQ(standIn.messageBoxes[0].text,
                      ComposeFatalReport(MissingLibrary(L"LumivaneInstaller.exe", library)));
        }
    }
}

TEST_F(InstallerImportsTest, ALibraryThatAPayloadLibraryForwardsToIsNeededToo) {
    // The installer imports a function of Core.dll that Core.dll forwards to another library:
    // the loader loads that one as it binds the import, along the whole search order.
    const std::wstring downloads = L"C:\\Users\\Tester\\Downloads";
    const std::wstring pathFolder = L"C:\\Users\\Tester\\AppData\\Local\\Microsoft\\WindowsApps";
    struct Case {
        const char* name;
        std::string forwarder;
        std::optional<std::wstring> report;  // none: the installer starts
    };
    for (const Case& c : std::vector<Case>{
             {"to a library found only where the user plants it", "vendor_forwarded.Function",
              MissingLibrary(L"Core.dll", L"vendor_forwarded.dll")},
             {"to a payload library", "Image.Function", {}},
             {"to a system library", "kernel32.Sleep", {}},
         }) {
        SCOPED_TRACE(c.name);
        SetUp();
        InstallImage(kInstallerRow, MakeImage({"kernel32.dll", "msvcp140.dll", "Core.dll"}));
        InstallImage(PayloadRowNamed(L"Core.dll"),
                     MakeForwardingImage({"kernel32.dll"}, {c.forwarder}));
        for (const std::wstring& folder : {downloads, pathFolder}) {
            Plant(folder + L"\\vendor_forwarded.dll", FILE_ATTRIBUTE_ARCHIVE, "MZ");
        }
        standIn.environment[L"PATH"] = pathFolder + L";" + downloads;

        EXPECT_EQ(RunInstallation(L""), c.report ? 1 : 0);

        EXPECT_EQ(standIn.executions.size(), c.report ? 1u : 2u);
        if (c.report) {
            ASSERT_EQ(standIn.messageBoxes.size(), 1u);
            EXPECT_EQ(standIn.messageBoxes[0].text, ComposeFatalReport(*c.report));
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
