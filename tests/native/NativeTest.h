// The fixture of every native test: a plain machine in the stand-in, interactive mode, and at
// the end no SID, string or descriptor left unfreed and no file handle left open.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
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

// The file names and contents of the test payload, in table order.
inline const std::array<std::wstring, 8> kPayloadNames = {
    L"LumivaneInstaller.exe", L"Core.dll",  L"Image.dll",   L"WxBinding.dll",
    L"Telemetry.dll",         L"wxmsw.dll", L"Archive.zip", L"VC_redist.x64.exe"};

// What the six images of the test payload import: the installer its first library, the C++
// runtime and an API set of the Universal CRT; that library the runtime; the others kernel32.
inline const std::array<std::vector<std::string>, 6> kPayloadImports = {{
    {"kernel32.dll", "Core.dll", "msvcp140.dll", "vcruntime140.dll", "vcruntime140_1.dll",
     "api-ms-win-crt-runtime-l1-1-0.dll"},
    {"kernel32.dll", "vcruntime140.dll"},
    {"kernel32.dll"},
    {"kernel32.dll"},
    {"kernel32.dll"},
    {"kernel32.dll"},
}};
// The libraries of the 64-bit system folder that they need.
inline const std::array<std::wstring, 4> kSystemLibraries = {
    L"kernel32.dll", L"msvcp140.dll", L"vcruntime140.dll", L"vcruntime140_1.dll"};

inline std::string PayloadBytes(std::size_t row) {
    // Binary content of a different length per row, zero bytes and high bytes included; the
    // installer's program and libraries are images that import kPayloadImports.
    std::string bytes = row < kPayloadImports.size() ? "" : "MZ";
    for (std::size_t i = 0; i < 300 + row * 37; ++i) {
        bytes += static_cast<char>((i * 7 + row * 13) & 0xFF);
    }
    return row < kPayloadImports.size() ? TestImages::MakeImage(kPayloadImports[row], {}, bytes)
                                        : bytes;
}

// Installs all eight resource pairs of the test payload.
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
