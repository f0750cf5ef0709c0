// The fixture of every native test: a plain machine in the stand-in, interactive mode, and at
// the end no SID, string or descriptor left unfreed and no file handle left open.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "TestImages.h"
#include "WindowsStandIn.h"
#include "install/PayloadExtraction.h"
#include "services/ConsoleOutput.h"
#include "services/FatalError.h"

class NativeTest : public ::testing::Test {
protected:
    void SetUp() override {
        WindowsStandIn::Reset();
        MinimalDependency::Bootstrap::g_silentMode = false;
    }

    void TearDown() override {
        EXPECT_TRUE(WindowsStandIn::standIn.allocations.empty()) << "a SID, SID string or "
                                                                    "security descriptor was "
                                                                    "not freed";
        EXPECT_TRUE(WindowsStandIn::standIn.openFiles.empty()) << "a file handle was left open";
        MinimalDependency::Bootstrap::g_silentMode = false;
    }
};

// Bytes in lowercase hexadecimal, two digits each, in order.
inline std::wstring HexDigits(const std::vector<unsigned char>& bytes) {
    constexpr wchar_t kDigits[] = L"0123456789abcdef";
    std::wstring text;
    for (const unsigned char byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

// What `text` becomes on a pipe or in a file: UTF-8, every line feed as CR LF.
inline std::string PipeBytes(const std::wstring& text) {
    std::string bytes;
    for (const char character : MinimalDependency::Bootstrap::EncodeUtf8(text)) {
        if (character == '\n') {
            bytes += '\r';
        }
        bytes += character;
    }
    return bytes;
}

// The temporary directory the stand-in reports by default.
inline const std::wstring kTemp = L"C:\\Users\\Tester\\AppData\\Local\\Temp\\";

// The payload table's rows by role: the installer's program, the redistributable, the archive,
// and the libraries, each an index into PayloadTable.
inline std::size_t PayloadRowIndex(const MinimalDependency::Bootstrap::PayloadRow& row) {
    return static_cast<std::size_t>(&row - MinimalDependency::Bootstrap::PayloadTable.data());
}
inline std::vector<std::size_t> PayloadRowsEndingIn(const std::wstring& extension) {
    std::vector<std::size_t> rows;
    const auto& table = MinimalDependency::Bootstrap::PayloadTable;
    for (std::size_t row = 0; row < table.size(); ++row) {
        if (table[row].extension == extension) {
            rows.push_back(row);
        }
    }
    return rows;
}
inline const std::size_t kInstallerRow =
    PayloadRowIndex(MinimalDependency::Bootstrap::InstallerRow());
inline const std::size_t kRedistributableRow =
    PayloadRowIndex(MinimalDependency::Bootstrap::RedistributableRow());
inline const std::size_t kArchiveRow = PayloadRowsEndingIn(L".zip").front();
inline const std::vector<std::size_t> kLibraryRows = PayloadRowsEndingIn(L".dll");
// Whether `row` is one of the images the installer runs: its program or a library.
inline bool IsInstallerImageRow(std::size_t row) {
    return row == kInstallerRow ||
           std::find(kLibraryRows.begin(), kLibraryRows.end(), row) != kLibraryRows.end();
}

// The file names of the test payload, in table order: the installer's program, its first
// library Core.dll (which the program imports), the other libraries, the archive and the
// redistributable by the names below; a row without one here as Extra<row> with its extension,
// shorter than the installer's name, which the tests of path lengths take for the longest.
inline std::vector<std::wstring> TestPayloadNames() {
    const std::vector<std::pair<std::wstring, std::wstring>> known = {
        {L"IDR_INSTALLER_EXE", L"LumivaneInstaller.exe"},
        {L"IDR_INSTALLER_LIB", L"Core.dll"},
        {L"IDR_INSTALLER_LIBIMAGE", L"Image.dll"},
        {L"IDR_INSTALLER_LIBWX", L"WxBinding.dll"},
        {L"IDR_INSTALLER_TELEMETRY_LIB", L"Telemetry.dll"},
        {L"IDR_INSTALLER_WX", L"wxmsw.dll"},
        {L"IDR_INSTALLER_PACK", L"Archive.zip"},
        {L"IDR_REDISTRIBUTABLES", L"VC_redist.x64.exe"}};
    std::vector<std::wstring> names;
    for (const auto& row : MinimalDependency::Bootstrap::PayloadTable) {
        std::wstring name = L"Extra" + std::to_wstring(names.size()) + std::wstring(row.extension);
        for (const auto& [resource, knownName] : known) {
            if (resource == row.dataResource) {
                name = knownName;
            }
        }
        names.push_back(name);
    }
    return names;
}
inline const std::vector<std::wstring> kPayloadNames = TestPayloadNames();

// The row of the test payload's file named `name`.
inline std::size_t PayloadRowNamed(const std::wstring& name) {
    return static_cast<std::size_t>(std::find(kPayloadNames.begin(), kPayloadNames.end(), name) -
                                    kPayloadNames.begin());
}

// What the images of the test payload import: the installer its first library, the C++ runtime
// and an API set of the Universal CRT; that library the runtime; the other libraries kernel32.
inline std::vector<std::string> PayloadImports(std::size_t row) {
    if (row == kInstallerRow) {
        return {"kernel32.dll",     "Core.dll",           "msvcp140.dll",
                "vcruntime140.dll", "vcruntime140_1.dll", "api-ms-win-crt-runtime-l1-1-0.dll"};
    }
    if (kPayloadNames[row] == L"Core.dll") {
        return {"kernel32.dll", "vcruntime140.dll"};
    }
    return {"kernel32.dll"};
}
// The libraries of the 64-bit system folder that they need.
inline const std::array<std::wstring, 4> kSystemLibraries = {
    L"kernel32.dll", L"msvcp140.dll", L"vcruntime140.dll", L"vcruntime140_1.dll"};

inline std::string PayloadBytes(std::size_t row) {
    // Binary content of a different length per row, zero bytes and high bytes included; the
    // installer's program and libraries are images that import PayloadImports.
    const bool image = IsInstallerImageRow(row);
    std::string bytes = image ? "" : "MZ";
    for (std::size_t i = 0; i < 300 + row * 37; ++i) {
        bytes += static_cast<char>((i * 7 + row * 13) & 0xFF);
    }
    return image ? TestImages::MakeImage(PayloadImports(row), {}, bytes) : bytes;
}

// Installs every resource pair of the test payload.
inline void InstallPayload() {
    const auto& table = MinimalDependency::Bootstrap::PayloadTable;
    for (std::size_t row = 0; row < table.size(); ++row) {
        WindowsStandIn::InstallNamedFile(table[row].dataResource, table[row].nameResource,
                                         kPayloadNames[row], PayloadBytes(row));
    }
}

// The temporary directory as a directory of the in-memory file system.
inline void PlantTemporaryDirectory() {
    WindowsStandIn::Plant(kTemp, FILE_ATTRIBUTE_DIRECTORY);
}

// The machine's temporary directory, as the machine's TMP and TEMP give it by default
// (%SystemRoot%\Temp), and the Windows directory's Temp.
inline const std::wstring kMachineTemp = L"C:\\Windows\\Temp";
// The 64-bit system folder as a 32-bit process names it.
inline const std::wstring kNativeSystem = L"C:\\Windows\\Sysnative";

// What a machine the run can install on has: its temporary directory and, in the 64-bit system
// folder, the x64 C runtime and the other libraries the test payload imports.
inline void PlantMachine() {
    WindowsStandIn::Plant(kMachineTemp, FILE_ATTRIBUTE_DIRECTORY);
    WindowsStandIn::Plant(kNativeSystem, FILE_ATTRIBUTE_DIRECTORY);
    for (const std::wstring& library : kSystemLibraries) {
        WindowsStandIn::Plant(kNativeSystem + L"\\" + library, FILE_ATTRIBUTE_ARCHIVE, "MZ");
    }
}

// While it lives, the process's working directory is one that has been removed, so that
// std::filesystem::current_path() fails.
class RemovedWorkingDirectory {
public:
    RemovedWorkingDirectory();
    ~RemovedWorkingDirectory();
    RemovedWorkingDirectory(const RemovedWorkingDirectory&) = delete;
    RemovedWorkingDirectory& operator=(const RemovedWorkingDirectory&) = delete;

private:
    std::string saved_;
};

inline RemovedWorkingDirectory::RemovedWorkingDirectory()
    : saved_(std::filesystem::current_path().string()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "native-cwd-XXXXXX").string();
    const char* made = mkdtemp(pattern.data());
    if (made == nullptr || chdir(made) != 0 || rmdir(made) != 0) {
        ADD_FAILURE() << "cannot set up a removed working directory";
    }
}

inline RemovedWorkingDirectory::~RemovedWorkingDirectory() {
    if (chdir(saved_.c_str()) != 0) {
        ADD_FAILURE() << "cannot return to " << saved_;
    }
}
