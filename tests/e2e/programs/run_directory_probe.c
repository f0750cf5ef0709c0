/* What another process of the same user can do to a run: one action per start, its result as
 * one JSON object on standard output.
 *
 *   run_directory_probe move PATH NEW_PATH     MoveFileW
 *   run_directory_probe rmdir PATH             RemoveDirectoryW
 *   run_directory_probe open-delete PATH       CreateFileW with DELETE access, all sharing allowed
 *   run_directory_probe integrity              the integrity level of this process's token
 *   run_directory_probe processes              every process: id and image name
 *   run_directory_probe kill NAME...           TerminateProcess on every process of these image
 *                                              names, as a deployment tool ends a process tree,
 *                                              and waits until they have ended
 *   run_directory_probe wait PID MILLISECONDS  waits for a process and reads its exit code
 *   run_directory_probe launch FILE            CreateProcessW with the command line in FILE
 *                                              (UTF-8), standard handles inherited; waits
 *
 * Each result has "ok" and "error" (GetLastError after the call, 0 on success). The exit code is
 * 0 when the action ran, 2 for a bad command line; "launch" exits with the started program's
 * exit code. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <tlhelp32.h>
#include <wchar.h>

static void PrintString(const wchar_t* text) {
    putchar('"');
    for (; *text; ++text) {
        const unsigned c = *text;
        if (c == '"' || c == '\\') {
            printf("\\%c", (char)c);
        } else if (c < 0x20 || c > 0x7E) {
            printf("\\u%04x", c);
        } else {
            putchar((char)c);
        }
    }
    putchar('"');
}

static int PrintResult(BOOL ok, DWORD error) {
    printf("{\"ok\": %s, \"error\": %lu}\n", ok ? "true" : "false",
           ok ? 0ul : (unsigned long)error);
    return 0;
}

static int Integrity(void) {
    HANDLE token = NULL;
    unsigned char buffer[256];
    DWORD size = 0;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) ||
        !GetTokenInformation(token, TokenIntegrityLevel, buffer, sizeof(buffer), &size)) {
        return PrintResult(FALSE, GetLastError());
    }
    const PSID sid = ((TOKEN_MANDATORY_LABEL*)buffer)->Label.Sid;
    const DWORD rid = *GetSidSubAuthority(sid, *GetSidSubAuthorityCount(sid) - 1);
    printf("{\"ok\": true, \"error\": 0, \"rid\": %lu}\n", (unsigned long)rid);
    return 0;
}

/* Calls `action` for each process other than this one whose image name is one of `names`
 * (compared without regard to case; every process when `count` is 0); returns how many. */
static int ForEachProcess(wchar_t** names, int count, void (*action)(const PROCESSENTRY32W*)) {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry;
    int found = 0;
    if (snapshot == INVALID_HANDLE_VALUE) {
        return -1;
    }
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        int match = count == 0;
        for (int i = 0; i < count && !match; ++i) {
            match = _wcsicmp(entry.szExeFile, names[i]) == 0;
        }
        if (match && entry.th32ProcessID != GetCurrentProcessId()) {
            ++found;
            if (action) {
                action(&entry);
            }
        }
    }
    CloseHandle(snapshot);
    return found;
}

static int g_listed = 0;

static void PrintProcess(const PROCESSENTRY32W* entry) {
    printf("%s{\"pid\": %lu, \"name\": ", g_listed++ ? ", " : "",
           (unsigned long)entry->th32ProcessID);
    PrintString(entry->szExeFile);
    putchar('}');
}

static void Terminate(const PROCESSENTRY32W* entry) {
    const HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, entry->th32ProcessID);
    if (process) {
        TerminateProcess(process, 1);
        CloseHandle(process);
    }
}

static int Processes(wchar_t** names, int count) {
    printf("{\"ok\": true, \"error\": 0, \"processes\": [");
    ForEachProcess(names, count, PrintProcess);
    printf("]}\n");
    return 0;
}

static int Kill(wchar_t** names, int count) {
    printf("{\"ok\": true, \"error\": 0, \"killed\": [");
    ForEachProcess(names, count, PrintProcess);
    printf("]");
    ForEachProcess(names, count, Terminate);
    int left = 0;
    for (int round = 0; round < 300 && (left = ForEachProcess(names, count, NULL)) != 0; ++round) {
        Sleep(100);
    }
    printf(", \"left\": %d}\n", left);
    return 0;
}

static int Wait(DWORD pid, DWORD milliseconds) {
    const HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    DWORD code = 0;
    if (!process) {
        return PrintResult(FALSE, GetLastError());
    }
    const DWORD waited = WaitForSingleObject(process, milliseconds);
    GetExitCodeProcess(process, &code);
    printf("{\"ok\": %s, \"error\": 0, \"exitCode\": %lu}\n",
           waited == WAIT_OBJECT_0 ? "true" : "false", (unsigned long)code);
    CloseHandle(process);
    return 0;
}

static int Launch(const wchar_t* file) {
    FILE* input = _wfopen(file, L"rb");
    static char bytes[4 * 70000];
    static wchar_t commandLine[70000];
    if (!input) {
        return 2;
    }
    const size_t size = fread(bytes, 1, sizeof(bytes) - 1, input);
    fclose(input);
    const int length = MultiByteToWideChar(CP_UTF8, 0, bytes, (int)size, commandLine, 69999);
    commandLine[length] = L'\0';

    STARTUPINFOW startup;
    PROCESS_INFORMATION process;
    ZeroMemory(&startup, sizeof(startup));
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    if (!CreateProcessW(NULL, commandLine, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
        fprintf(stderr, "CreateProcessW failed: %lu\n", (unsigned long)GetLastError());
        return 3;
    }
    DWORD code = 3;
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &code);
    return (int)code;
}

int wmain(int argc, wchar_t** argv) {
    if (argc == 4 && wcscmp(argv[1], L"move") == 0) {
        const BOOL ok = MoveFileW(argv[2], argv[3]);
        return PrintResult(ok, GetLastError());
    }
    if (argc == 3 && wcscmp(argv[1], L"rmdir") == 0) {
        const BOOL ok = RemoveDirectoryW(argv[2]);
        return PrintResult(ok, GetLastError());
    }
    if (argc == 3 && wcscmp(argv[1], L"open-delete") == 0) {
        const HANDLE handle = CreateFileW(
            argv[2], DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
        const DWORD error = GetLastError();
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
        return PrintResult(handle != INVALID_HANDLE_VALUE, error);
    }
    if (argc == 2 && wcscmp(argv[1], L"integrity") == 0) {
        return Integrity();
    }
    if (argc >= 2 && wcscmp(argv[1], L"processes") == 0) {
        return Processes(argv + 2, argc - 2);
    }
    if (argc >= 3 && wcscmp(argv[1], L"kill") == 0) {
        return Kill(argv + 2, argc - 2);
    }
    if (argc == 4 && wcscmp(argv[1], L"wait") == 0) {
        return Wait(wcstoul(argv[2], NULL, 10), wcstoul(argv[3], NULL, 10));
    }
    if (argc == 3 && wcscmp(argv[1], L"launch") == 0) {
        return Launch(argv[2]);
    }
    fprintf(stderr, "bad command line\n");
    return 2;
}
