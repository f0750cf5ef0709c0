// The demo installer: stands in for the product's installer program in the bootstrapper's
// default payload. It installs nothing; it shows and reports what it was started with, so that
// a newcomer sees the whole chain work and the tests can check it.

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ConsoleOutput.h"
#include "DemoLibraries.h"
#include "Environment.h"
#include "Inspection.h"
#include "Paths.h"
#include "Text.h"
#include "ZipDirectory.h"

namespace LumivaneDemo {
namespace {

const wchar_t kArchiveName[] = L"LumivaneResources.zip";
const wchar_t kCaption[] = L"Tesqar Lumivane demo installer";
const wchar_t kDemoNotice[] =
    L"Tesqar Lumivane demo installer: this is a demonstration payload, nothing is installed.";

struct Library {
    const wchar_t* name;
    const wchar_t* description;
    std::wstring path;
    bool besideMe = false;
};

struct Observations {
    std::wstring commandLine;
    std::vector<std::wstring> crtArguments;
    std::vector<std::wstring> shellArguments;
    std::wstring workingDirectory;
    std::wstring modulePath;
    std::wstring moduleDirectory;
    std::vector<Library> libraries;
    bool librariesBesideMe = true;
    ZipListing archive;
    std::wstring directorySddl;
    std::vector<std::wstring> siblingFiles;
};

Observations Observe(int argc, wchar_t** argv) {
    Observations seen;
    seen.commandLine = GetCommandLineW();
    for (int i = 0; i < argc; ++i) {
        seen.crtArguments.emplace_back(argv[i]);
    }
    seen.shellArguments = SplitCommandLine(seen.commandLine);
    seen.workingDirectory = GetWorkingDirectory();
    seen.modulePath = GetModulePath(nullptr);
    seen.moduleDirectory = DirectoryOf(seen.modulePath);

    // Calling into each library proves the import; where the loader found it is the question.
    seen.libraries = {
        {L"LumivaneCore.dll", LumivaneCoreDescribe(), {}},
        {L"LumivaneImage.dll", LumivaneImageDescribe(), {}},
        {L"LumivaneWidgets.dll", LumivaneWidgetsDescribe(), {}},
        {L"LumivaneTelemetry.dll", LumivaneTelemetryDescribe(), {}},
        {L"DemoToolkit.dll", DemoToolkitDescribe(), {}},
    };
    for (Library& library : seen.libraries) {
        if (const HMODULE module = GetModuleHandleW(library.name)) {
            library.path = GetModulePath(module);
        }
        library.besideMe = !library.path.empty() &&
                           IsSameDirectory(DirectoryOf(library.path), seen.moduleDirectory);
        seen.librariesBesideMe = seen.librariesBesideMe && library.besideMe;
    }

    seen.archive = ListZipEntries(seen.moduleDirectory + L"\\" + kArchiveName);
    seen.directorySddl = GetDirectorySddl(seen.moduleDirectory);
    seen.siblingFiles = ListFiles(seen.moduleDirectory);
    return seen;
}

void AppendList(std::wstring& text, const wchar_t* title, const std::vector<std::wstring>& items,
                bool numbered) {
    text += title;
    text += L" (" + std::to_wstring(items.size()) + L"):\n";
    for (std::size_t i = 0; i < items.size(); ++i) {
        text += L"  ";
        if (numbered) {
            text += L"[" + std::to_wstring(i) + L"] ";
        }
        text += L"\"" + items[i] + L"\"\n";
    }
}

std::wstring DescribeForPeople(const Observations& seen) {
    std::wstring text = kDemoNotice;
    text += L"\nRaw command line: " + seen.commandLine + L"\n";
    AppendList(text, L"Arguments as the C runtime parsed them", seen.crtArguments, true);
    AppendList(text, L"Arguments as CommandLineToArgvW parses them", seen.shellArguments, true);
    text += L"Working directory: " + seen.workingDirectory + L"\n";
    text += L"Own folder: " + seen.moduleDirectory + L"\n";
    text += L"Libraries:\n";
    for (const Library& library : seen.libraries) {
        text += L"  " + std::wstring(library.name) +
                (library.besideMe ? L": beside me" : L": NOT beside me") + L" (" + library.path +
                L"), " + library.description + L"\n";
    }
    AppendList(text, L"Archive entries of LumivaneResources.zip", seen.archive.entries, false);
    if (!seen.archive.error.empty()) {
        text += L"  archive error: " + seen.archive.error + L"\n";
    }
    text += L"Own folder's access control list: " + seen.directorySddl + L"\n";
    return text;
}

std::string DescribeAsJson(const Observations& seen) {
    std::string json = "{\n";
    json += "  \"demo\": true,\n";
    json += "  \"processId\": " + std::to_string(GetCurrentProcessId()) + ",\n";
    json += "  \"commandLine\": " + JsonString(seen.commandLine) + ",\n";
    json += "  \"crtArgv\": " + JsonStringList(seen.crtArguments) + ",\n";
    json += "  \"shellArgv\": " + JsonStringList(seen.shellArguments) + ",\n";
    json += "  \"workingDirectory\": " + JsonString(seen.workingDirectory) + ",\n";
    json += "  \"modulePath\": " + JsonString(seen.modulePath) + ",\n";
    json += "  \"moduleDirectory\": " + JsonString(seen.moduleDirectory) + ",\n";
    json += std::string("  \"librariesBesideMe\": ") + (seen.librariesBesideMe ? "true" : "false") +
            ",\n";
    json += "  \"libraries\": [";
    for (std::size_t i = 0; i < seen.libraries.size(); ++i) {
        const Library& library = seen.libraries[i];
        json += std::string(i == 0 ? "\n" : ",\n") + "    {\"name\": " + JsonString(library.name) +
                ", \"path\": " + JsonString(library.path) +
                ", \"besideMe\": " + (library.besideMe ? "true" : "false") +
                ", \"description\": " + JsonString(library.description) + "}";
    }
    json += "\n  ],\n";
    json += "  \"archiveEntries\": " + JsonStringList(seen.archive.entries) + ",\n";
    json += "  \"archiveError\": " +
            (seen.archive.error.empty() ? std::string("null") : JsonString(seen.archive.error)) +
            ",\n";
    json += "  \"directorySddl\": " + JsonString(seen.directorySddl) + ",\n";
    json += "  \"siblingFiles\": " + JsonStringList(seen.siblingFiles) + "\n";
    json += "}\n";
    return json;
}

LONG WINAPI EndWithExceptionCode(EXCEPTION_POINTERS* exception) {
    TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

// The exit code asked for by LUMIVANE_DEMO_EXIT_CODE; 0 when it is not set or not a number.
std::uint32_t RequestedExitCode() {
    const std::optional<std::wstring> text = ReadEnvironmentVariable(L"LUMIVANE_DEMO_EXIT_CODE");
    if (!text) {
        return 0;
    }
    return ParseUnsigned32(*text).value_or(0);
}

std::uint32_t Run(int argc, wchar_t** argv) {
    const Observations seen = Observe(argc, argv);

    // A report file named by the tests is written first, so that it exists while the
    // program waits below.
    const std::optional<std::wstring> reportPath = ReadEnvironmentVariable(L"LUMIVANE_DEMO_REPORT");
    if (reportPath && !reportPath->empty()) {
        WriteWholeFile(*reportPath, DescribeAsJson(seen));
    }

    const std::wstring text = DescribeForPeople(seen);
    // Without a console the one window shows the text, unless a test is watching: a test run
    // must never wait for someone to press OK.
    if (!WriteToStartingConsole(text) && !reportPath) {
        MessageBoxW(nullptr, text.c_str(), kCaption, MB_OK | MB_ICONINFORMATION);
    }

    if (const std::optional<std::wstring> wait =
            ReadEnvironmentVariable(L"LUMIVANE_DEMO_WAIT_MS")) {
        if (const std::optional<std::uint32_t> milliseconds = ParseUnsigned32(*wait)) {
            Sleep(*milliseconds);
        }
    }
    if (const std::optional<std::wstring> sibling =
            ReadEnvironmentVariable(L"LUMIVANE_DEMO_DELETE_SIBLING")) {
        if (!sibling->empty()) {
            DeleteFileW((seen.moduleDirectory + L"\\" + *sibling).c_str());
        }
    }
    // A log an installer writes beside itself: "name", or "folder\\name" with the folder made.
    if (const std::optional<std::wstring> log =
            ReadEnvironmentVariable(L"LUMIVANE_DEMO_WRITE_SIBLING")) {
        const std::size_t separator = log->find(L'\\');
        if (separator != std::wstring::npos) {
            CreateDirectoryW((seen.moduleDirectory + L"\\" + log->substr(0, separator)).c_str(),
                             nullptr);
        }
        if (!log->empty()) {
            WriteWholeFile(seen.moduleDirectory + L"\\" + *log, "installer log\n");
        }
    }

    const std::optional<std::wstring> exitText =
        ReadEnvironmentVariable(L"LUMIVANE_DEMO_EXIT_CODE");
    if (exitText && *exitText == L"crash") {
        // A real unhandled access violation, for tests of a crashing installer. The last-chance
        // filter ends the process with the exception code, as the system would, but without the
        // crash dialog (Windows Error Reporting, Wine's debugger) that would hold a test.
        SetUnhandledExceptionFilter(EndWithExceptionCode);
        RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    }
    return RequestedExitCode();
}

}  // namespace
}  // namespace LumivaneDemo

int wmain(int argc, wchar_t** argv) {
    // The process exit code is the full 32-bit value (0xC0000005 included); the runtime hands
    // the int on to ExitProcess bit for bit.
    return static_cast<int>(LumivaneDemo::Run(argc, argv));
}
