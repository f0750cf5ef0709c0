"""The Windows version that introduced each function the bootstrapper imports or delay-loads,
as the functions' documentation gives it ("Minimum supported client"), so that the PE checks can
tell that the executable starts on every Windows it must run on far enough to say that the
machine is too old: Windows Vista and Windows 7 must see the report, not the loader's refusal
of a missing entry point (Wine exports every function, whatever version it reports).

Versions are (major, minor). Where the documentation names a service pack (SetDllDirectoryW:
Windows XP SP1; IsWow64Process: Windows XP SP2), the table gives its release, which Vista
includes. msvcrt.dll's functions have no such entry in the documentation: the C runtime that is
Windows' own msvcrt.dll is that of Visual C++ 6.0 in Windows 2000 and of Visual C++ .NET 2002 in
Windows XP, which added the functions with 64-bit times (_fstat64, _wstat64).

The few functions newer than Vista below are the ones this code base or its runtime could come
to import (SetDefaultDllDirectories is looked up at run time for that reason); anything not in
the table fails the check until its row is added from its documentation.
"""

WINDOWS_2000 = (5, 0)
WINDOWS_XP = (5, 1)
WINDOWS_VISTA = (6, 0)
WINDOWS_7 = (6, 1)
WINDOWS_8 = (6, 2)

NAMES = {
    WINDOWS_2000: "Windows 2000",
    WINDOWS_XP: "Windows XP",
    WINDOWS_VISTA: "Windows Vista",
    WINDOWS_7: "Windows 7",
    WINDOWS_8: "Windows 8",
}

# The oldest Windows the executable must start on: every function it imports exists there.
OLDEST_SUPPORTED_START = WINDOWS_VISTA


def _rows(version, names):
    return {name: version for name in names.split()}


INTRODUCED = {
    "kernel32.dll": {
        **_rows(WINDOWS_2000, """
            AllocConsole CloseHandle FindResourceW GetConsoleMode GetStdHandle
            GetSystemDirectoryW GetSystemWindowsDirectoryW IsDBCSLeadByteEx LoadResource LockResource MultiByteToWideChar
            SetStdHandle SizeofResource VerSetConditionMask VerifyVersionInfoW
            WideCharToMultiByte WriteConsoleW"""),
        **_rows(WINDOWS_XP, """
            AttachConsole CreateFileW CreateHardLinkW CreateSemaphoreW DeleteCriticalSection
            DeleteFileW EnterCriticalSection FindFirstVolumeW FindNextVolumeW FindVolumeClose
            FormatMessageA FreeLibrary GetCurrentDirectoryW GetCurrentProcess
            GetCurrentThreadId GetDiskFreeSpaceExW GetDriveTypeW GetEnvironmentVariableW
            GetExitCodeProcess GetFileAttributesW GetFileInformationByHandle GetFileSizeEx
            GetFileType GetFullPathNameW GetLastError GetModuleFileNameW GetModuleHandleA
            GetModuleHandleW GetProcAddress GetStartupInfoW GetTempPathW GetVolumeInformationW
            InitializeCriticalSection IsWow64Process LeaveCriticalSection LoadLibraryA
            LoadLibraryExW LoadLibraryW LocalAlloc LocalFree MoveFileExW QueryDosDeviceW
            RaiseException ReleaseSemaphore RemoveDirectoryW SetDllDirectoryW SetEndOfFile
            SetFilePointer SetLastError SetUnhandledExceptionFilter Sleep TlsAlloc TlsFree
            TlsGetValue TlsSetValue VirtualProtect VirtualQuery WaitForSingleObject
            WriteFile"""),
        **_rows(WINDOWS_VISTA, """
            CompareStringOrdinal GetFileInformationByHandleEx GetFinalPathNameByHandleW
            GetTickCount64 GetVolumeInformationByHandleW InitializeCriticalSectionEx
            SetFileInformationByHandle"""),
        **_rows(WINDOWS_7, "SetThreadErrorMode"),
        **_rows(WINDOWS_8, """
            AddDllDirectory CreateFile2 GetSystemTimePreciseAsFileTime
            SetDefaultDllDirectories SetProcessMitigationPolicy"""),
    },
    "advapi32.dll": {
        **_rows(WINDOWS_2000, "RegCloseKey RegOpenKeyExW RegQueryValueExW"),
        **_rows(WINDOWS_XP, """
            AllocateAndInitializeSid CheckTokenMembership
            ConvertStringSecurityDescriptorToSecurityDescriptorW FreeSid GetTokenInformation
            OpenProcessToken"""),
    },
    "mpr.dll": _rows(WINDOWS_2000, "WNetGetUniversalNameW"),
    "shell32.dll": _rows(WINDOWS_XP, "ShellExecuteExW"),
    "user32.dll": _rows(WINDOWS_2000, "MessageBoxW"),
    "bcrypt.dll": _rows(WINDOWS_VISTA, "BCryptGenRandom"),
    "msvcrt.dll": {
        **_rows(WINDOWS_2000, """
            __mb_cur_max __p__commode __p__fmode __p__wcmdln __set_app_type __setusermatherr
            __wgetmainargs __winitenv _amsg_exit _cexit _close _errno _fdopen _fileno
            _findclose _get_osfhandle _initterm _iob _lseeki64 _onexit _read _telli64 _wchdir
            _wchmod _wfindfirst _wfindnext _wfopen _wfullpath _wgetcwd _wmkdir _wopen _write
            _wutime abort atoi calloc exit fclose fflush fopen fprintf fputc fputs fputwc free
            freopen fwprintf fwrite iswctype localeconv malloc memchr memcmp memcpy memmove
            memset realloc setlocale setvbuf signal strchr strcmp strcoll strerror strftime
            strlen strncmp strxfrm towlower towupper vfprintf wcscat wcscmp wcscoll wcscpy
            wcsftime wcslen wcsxfrm"""),
        **_rows(WINDOWS_XP, "_fstat64 _wstat64"),
    },
}


def function_problems(functions, oldest=OLDEST_SUPPORTED_START):
    """The problems of [(library, function)]: a function by ordinal, one the table does not
    know, and one introduced after `oldest`."""
    problems = []
    for library, function in functions:
        known = INTRODUCED.get(library.lower(), {})
        if not isinstance(function, str):
            problems.append("%s is imported from %s by ordinal %d, whose Windows version "
                            "cannot be told" % (function, library, function))
        elif function not in known:
            problems.append("%s!%s is not in the table of Windows versions "
                            "(tests/pe/windows_api_versions.py): add it with the version its "
                            "documentation gives" % (library, function))
        elif known[function] > oldest:
            problems.append("%s!%s first came with %s: on %s the executable would not start "
                            "to tell that the machine is too old"
                            % (library, function, NAMES[known[function]], NAMES[oldest]))
    return problems
