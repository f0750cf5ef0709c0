// Linux stand-in for the part of <delayimp.h> that the bootstrapper uses: what the delay-load
// helper hands its failure hook, and the hook's name. The helper itself is the stand-in's
// (WindowsStandIn::CallDelayLoaded).
#pragma once

#include <windows.h>

enum {
    dliStartProcessing,
    dliNotePreLoadLibrary,
    dliNotePreGetProcAddress,
    dliFailLoadLib,
    dliFailGetProc,
    dliNoteEndProcessing,
};

struct DelayLoadProc {
    BOOL fImportByName;
    union {
        LPCSTR szProcName;
        DWORD dwOrdinal;
    };
};

struct DelayLoadInfo {
    DWORD cb;
    const void* pidd;
    FARPROC* ppfn;
    LPCSTR szDll;
    DelayLoadProc dlp;
    HMODULE hmodCur;
    FARPROC pfnCur;
    DWORD dwLastError;
};
using PDelayLoadInfo = DelayLoadInfo*;

using PfnDliHook = FARPROC(WINAPI*)(unsigned dliNotify, PDelayLoadInfo pdli);

extern "C" PfnDliHook __pfnDliFailureHook2;
