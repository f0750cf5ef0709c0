// Linux stand-in for the part of <winnetwk.h> that the bootstrapper uses.
#pragma once

#include <windows.h>

#define UNIVERSAL_NAME_INFO_LEVEL 0x00000001u

struct UNIVERSAL_NAME_INFOW {
    LPWSTR lpUniversalName;
};

DWORD WINAPI WNetGetUniversalNameW(LPCWSTR lpLocalPath, DWORD dwInfoLevel, LPVOID lpBuffer,
                                   DWORD* lpBufferSize);
