// Linux stand-in for the part of <bcrypt.h> that the bootstrapper uses.
#pragma once

#include <windows.h>

using NTSTATUS = LONG;
using BCRYPT_ALG_HANDLE = void*;

#define BCRYPT_SUCCESS(Status) (static_cast<NTSTATUS>(Status) >= 0)
#define BCRYPT_USE_SYSTEM_PREFERRED_RNG 0x00000002u

NTSTATUS WINAPI BCryptGenRandom(BCRYPT_ALG_HANDLE hAlgorithm, unsigned char* pbBuffer,
                                DWORD cbBuffer, DWORD dwFlags);
