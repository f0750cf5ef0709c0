// Which folder of the machine's an elevated run unpacks below, and why every other one is passed
// over.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "NativeTest.h"
#include "services/MachineTemporaryDirectory.h"

namespace {

using namespace MinimalDependency::Bootstrap;
using WindowsStandIn::CallCount;
using WindowsStandIn::Plant;
using WindowsStandIn::PlantLink;
using WindowsStandIn::RegistryValue;
using WindowsStandIn::standIn;

// A folder of the user's, which the user's TEMP, TMP and GetTempPathW all name.
const std::wstring kUserTemp = L"C:\\Users\\Tester\\AppData\\Local\\Temp";
const std::wstring kSystemTemp = L"C:\\Windows\\SystemTemp\\";
const std::wstring kOtherTemp = L"C:\\MachineTemp";

void SetMachineVariable(const std::wstring& name, DWORD type, const std::wstring& text) {
    standIn.machineEnvironment[name] = RegistryValue{type, text};
}

class MachineTemporaryDirectoryTest : public NativeTest {
protected:
    void SetUp() override {
        NativeTest::SetUp();
        PlantMachine();
        Plant(kUserTemp, FILE_ATTRIBUTE_DIRECTORY);
        standIn.tempPath = kUserTemp + L"\\";
        standIn.environment[L"TEMP"] = kUserTemp;
        standIn.environment[L"TMP"] = kUserTemp;
        // What the user may set for the processes they start; never what the run expands with.
        standIn.environment[L"SystemRoot"] = kUserTemp;
        standIn.systemEnvironment[L"ProgramData"] = L"C:\\ProgramData";
    }
};

TEST_F(MachineTemporaryDirectoryTest, FirstFolderThatQualifies) {
    struct Case {
        const char* name;
        std::function<void()> set;
        std::optional<std::wstring> chosen;  // nothing: none qualifies
    };
    const auto tmpAt = [](const std::wstring& folder) {
        return [folder] { SetMachineVariable(L"TMP", REG_SZ, folder); };
    };
    const std::vector<Case> cases = {
        {"the machine's TMP as Windows sets it", [] {}, kMachineTemp},
        {"SYSTEM: its own folder",
         [] {
             standIn.localSystem = true;
             Plant(kSystemTemp, FILE_ATTRIBUTE_DIRECTORY);
         },
         kSystemTemp},
        {"SYSTEM on a system without GetTempPath2W",
         [] {
             standIn.localSystem = true;
             standIn.hasGetTempPath2 = false;
             Plant(kSystemTemp, FILE_ATTRIBUTE_DIRECTORY);
         },
         kMachineTemp},
        {"SYSTEM, its folder missing", [] { standIn.localSystem = true; }, kMachineTemp},
        {"an administrator: SYSTEM's folder is not used",
         [] { Plant(kSystemTemp, FILE_ATTRIBUTE_DIRECTORY); }, kMachineTemp},
        {"TMP set elsewhere",
         [] {
             Plant(kOtherTemp, FILE_ATTRIBUTE_DIRECTORY);
             SetMachineVariable(L"TMP", REG_SZ, kOtherTemp);
         },
         kOtherTemp},
        {"TMP expanded with the system's variables",
         [] {
             Plant(L"C:\\ProgramData\\Temp", FILE_ATTRIBUTE_DIRECTORY);
             SetMachineVariable(L"TMP", REG_EXPAND_SZ, L"%ProgramData%\\Temp");
         },
         L"C:\\ProgramData\\Temp"},
        {"TMP naming a variable the system does not have",
         [] {
             standIn.environment[L"USERPROFILE"] = L"C:\\Users\\Tester";
             Plant(L"C:\\Users\\Tester\\Temp", FILE_ATTRIBUTE_DIRECTORY);
             SetMachineVariable(L"TMP", REG_EXPAND_SZ, L"%USERPROFILE%\\Temp");
         },
         kMachineTemp},
        {"TMP unset: TEMP",
         [] {
             standIn.machineEnvironment.erase(L"TMP");
             Plant(kOtherTemp, FILE_ATTRIBUTE_DIRECTORY);
             SetMachineVariable(L"TEMP", REG_SZ, kOtherTemp);
         },
         kOtherTemp},
        {"TMP empty: TEMP",
         [] {
             SetMachineVariable(L"TMP", REG_SZ, L"");
             Plant(kOtherTemp, FILE_ATTRIBUTE_DIRECTORY);
             SetMachineVariable(L"TEMP", REG_SZ, kOtherTemp);
         },
         kOtherTemp},
        {"TMP not a string",
         [] {
             SetMachineVariable(L"TMP", REG_DWORD, L"x");
             SetMachineVariable(L"TEMP", REG_DWORD, L"x");
         },
         kMachineTemp},
        {"TMP a missing folder: TEMP",
         [] {
             SetMachineVariable(L"TMP", REG_SZ, L"C:\\Missing");
             Plant(kOtherTemp, FILE_ATTRIBUTE_DIRECTORY);
             SetMachineVariable(L"TEMP", REG_SZ, kOtherTemp);
         },
         kOtherTemp},
        {"TMP a file",
         [tmpAt] { Plant(kOtherTemp, FILE_ATTRIBUTE_NORMAL, "x"), tmpAt(kOtherTemp)(); },
         kMachineTemp},
        {"TMP on a FAT volume",
         [tmpAt] {
             standIn.drives[L'E'] = WindowsStandIn::Drive{DRIVE_FIXED, L"\\Device\\Stick", L"",
                                                          ERROR_NOT_CONNECTED, 0x2};
             Plant(L"E:\\Temp", FILE_ATTRIBUTE_DIRECTORY);
             tmpAt(L"E:\\Temp")();
         },
         kMachineTemp},
        {"TMP on a removable drive",
         [tmpAt] {
             standIn.drives[L'E'] = WindowsStandIn::Drive{DRIVE_REMOVABLE, L"\\Device\\Card", L"",
                                                          ERROR_NOT_CONNECTED};
             Plant(L"E:\\Temp", FILE_ATTRIBUTE_DIRECTORY);
             tmpAt(L"E:\\Temp")();
         },
         kMachineTemp},
        {"TMP on a mapped network drive",
         [tmpAt] {
             WindowsStandIn::MapNetworkDrive(L'N', L"\\\\server\\share");
             Plant(L"N:\\Temp", FILE_ATTRIBUTE_DIRECTORY);
             tmpAt(L"N:\\Temp")();
         },
         kMachineTemp},
        {"TMP a network path",
         [tmpAt] {
             Plant(L"\\\\server\\share\\Temp", FILE_ATTRIBUTE_DIRECTORY);
             tmpAt(L"\\\\server\\share\\Temp")();
         },
         kMachineTemp},
        {"TMP a link",
         [tmpAt] {
             Plant(kUserTemp + L"\\Planted", FILE_ATTRIBUTE_DIRECTORY);
             PlantLink(kOtherTemp, kUserTemp + L"\\Planted", true);
             tmpAt(kOtherTemp)();
         },
         kMachineTemp},
        {"TMP through a link further up",
         [tmpAt] {
             Plant(kOtherTemp, FILE_ATTRIBUTE_DIRECTORY);
             standIn.finalPathOf = [](const std::wstring& path) -> std::optional<std::wstring> {
                 if (path == kOtherTemp) {
                     return L"\\\\?\\C:\\Users\\Tester\\Planted";
                 }
                 return std::nullopt;
             };
             tmpAt(kOtherTemp)();
         },
         kMachineTemp},
        {"TMP whose final path cannot be read",
         [tmpAt] {
             Plant(kOtherTemp, FILE_ATTRIBUTE_DIRECTORY);
             standIn.finalPathOf = [](const std::wstring& path) -> std::optional<std::wstring> {
                 return path == kOtherTemp ? std::optional<std::wstring>(L"") : std::nullopt;
             };
             tmpAt(kOtherTemp)();
         },
         kMachineTemp},
        {"TMP relative", [tmpAt] { Plant(L"Temp", FILE_ATTRIBUTE_DIRECTORY), tmpAt(L"Temp")(); },
         kMachineTemp},
        {"the registry key cannot be opened", [] { standIn.machineEnvironmentOpens = false; },
         kMachineTemp},
        {"no userenv.dll: expandable values left out",
         [] {
             standIn.hasUserenv = false;
             Plant(kOtherTemp, FILE_ATTRIBUTE_DIRECTORY);
             SetMachineVariable(L"TEMP", REG_SZ, kOtherTemp);
         },
         kOtherTemp},
        {"the Windows directory's Temp missing too", [] { standIn.entries.erase(kMachineTemp); },
         std::nullopt},
        {"the Windows directory's Temp on a FAT volume",
         [] { standIn.drives[L'C'].fileSystemFlags = 0x2; }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.set();
        MachineTemporaryDirectory chosen = OpenMachineTemporaryDirectory();
        standIn.finalPathOf = nullptr;
        EXPECT_EQ(chosen.handle.IsValid(), c.chosen.has_value());
        EXPECT_EQ(chosen.path, c.chosen.value_or(kMachineTemp));
        // The user's own folder and settings are never looked at.
        EXPECT_EQ(CallCount(L"GetTempPathW(261)"), 0);
        for (const std::wstring& call : standIn.calls) {
            EXPECT_EQ(call.find(kUserTemp), std::wstring::npos)
                << std::string(call.begin(), call.end());
            EXPECT_EQ(call.rfind(L"GetEnvironmentVariableW(", 0), std::wstring::npos);
        }
        // A qualifying folder is held open, listable, and never through a link.
        if (chosen.handle.IsValid()) {
            const auto& open = standIn.openFiles.at(chosen.handle.Get());
            EXPECT_NE(open.access & FILE_LIST_DIRECTORY, 0u);
            EXPECT_TRUE(open.directory);
        }
        chosen.handle.Close();
        EXPECT_EQ(standIn.openFiles.size(), 0u) << "a folder passed over was left open";
    }
}

// Only SYSTEM's folder and the Windows directory's Temp are Windows' own; every other folder
// the machine's TMP or TEMP names is an administrator's choice, with whatever access list it got.
TEST_F(MachineTemporaryDirectoryTest, KindOfTheChosenFolder) {
    struct Case {
        const char* name;
        std::function<void()> set;
        std::wstring chosen;
        MachineFolderKind kind;
    };
    const auto tmpAt = [](const std::wstring& folder) {
        return [folder] {
            Plant(folder, FILE_ATTRIBUTE_DIRECTORY);
            SetMachineVariable(L"TMP", REG_SZ, folder);
        };
    };
    const std::vector<Case> cases = {
        {"the machine's TMP as Windows sets it", [] {}, kMachineTemp,
         MachineFolderKind::OwnedByWindows},
        {"the Windows directory's Temp, spelt otherwise", tmpAt(L"C:\\WINDOWS\\TEMP\\"),
         L"C:\\WINDOWS\\TEMP\\", MachineFolderKind::OwnedByWindows},
        {"SYSTEM: its own folder",
         [] {
             standIn.localSystem = true;
             Plant(kSystemTemp, FILE_ATTRIBUTE_DIRECTORY);
         },
         kSystemTemp, MachineFolderKind::OwnedByWindows},
        {"the machine's TMP naming SYSTEM's folder", tmpAt(kSystemTemp), kSystemTemp,
         MachineFolderKind::OwnedByWindows},
        {"a folder of an administrator's", tmpAt(L"C:\\Temp"), L"C:\\Temp",
         MachineFolderKind::ChosenByAnAdministrator},
        {"a folder below the Windows directory's Temp", tmpAt(kMachineTemp + L"\\Setup"),
         kMachineTemp + L"\\Setup", MachineFolderKind::ChosenByAnAdministrator},
        {"a folder beside it", tmpAt(L"C:\\Windows\\Temp2"), L"C:\\Windows\\Temp2",
         MachineFolderKind::ChosenByAnAdministrator},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.set();
        MachineTemporaryDirectory chosen = OpenMachineTemporaryDirectory();
        EXPECT_TRUE(chosen.handle.IsValid());
        EXPECT_EQ(chosen.path, c.chosen);
        EXPECT_EQ(chosen.kind, c.kind);
        chosen.handle.Close();
    }
}

TEST_F(MachineTemporaryDirectoryTest, OrderOfTheCandidates) {
    standIn.localSystem = true;
    SetMachineVariable(L"TMP", REG_SZ, L"C:\\One");
    SetMachineVariable(L"TEMP", REG_EXPAND_SZ, L"%SystemRoot%\\Two");
    EXPECT_EQ(
        ListMachineTemporaryDirectories(),
        (std::vector<std::wstring>{kSystemTemp, L"C:\\One", L"C:\\Windows\\Two", kMachineTemp}));
    // Expanded without a user's token, so with the system's variables alone; the library loaded
    // from the system directory only, and let go.
    EXPECT_EQ(CallCount(L"ExpandEnvironmentStringsForUserW(null, %SystemRoot%\\Two, 32768)"), 1);
    EXPECT_EQ(CallCount(L"LoadLibraryExW(userenv.dll, null, 0x800)"), 1);
    EXPECT_EQ(CallCount(L"FreeLibrary(userenv)"), 1);
    EXPECT_EQ(CallCount(L"RegOpenKeyExW(HKLM, SYSTEM\\CurrentControlSet\\Control\\Session "
                        L"Manager\\Environment, 0, 0x1)"),
              2);
    EXPECT_EQ(CallCount(L"RegCloseKey(environment)"), 2);
}

}  // namespace
