/* Plays an on-access virus scanner in the same wineserver as a run: every new file in a run
 * directory (LumivaneSetup-* inside TEMPORARY) is opened as soon as its writer has closed it,
 * without any sharing, and held for HOLD_MS milliseconds; a file named KEEP is held until the end.
 *
 *   virus_scanner TEMPORARY HOLD_MS LOG STOP [KEEP]
 *
 * Prints "ready" once it watches. Appends one JSON line to LOG for each file it took hold of
 * ({"name": ..., "heldMs": ...}, written when it lets go) and ends, letting go of everything, once
 * the file STOP exists. A file still being written refuses an open without sharing, so an open
 * that succeeds means the file is complete. Exit code 0, 2 for a bad command line. */
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

#define MOST_FILES 64

struct Held {
    wchar_t path[MAX_PATH * 2];
    wchar_t name[MAX_PATH];
    HANDLE handle;
    ULONGLONG since;
    int keep;
};

static struct Held g_held[MOST_FILES];
static int g_count = 0;

static int Seen(const wchar_t* path) {
    for (int i = 0; i < g_count; ++i) {
        if (_wcsicmp(g_held[i].path, path) == 0) {
            return 1;
        }
    }
    return 0;
}

static void LetGo(struct Held* held, const wchar_t* log) {
    if (held->handle == NULL) {
        return;
    }
    CloseHandle(held->handle);
    held->handle = NULL;
    FILE* output = _wfopen(log, L"ab");
    if (output) {
        fprintf(output, "{\"name\": \"%ls\", \"heldMs\": %llu}\n", held->name,
                (unsigned long long)(GetTickCount64() - held->since));
        fclose(output);
    }
}

/* Takes hold of every complete file in `directory` not seen before. */
static void ScanRunDirectory(const wchar_t* directory, const wchar_t* keep) {
    wchar_t pattern[MAX_PATH * 2];
    WIN32_FIND_DATAW found;
    swprintf(pattern, MAX_PATH * 2, L"%ls\\*", directory);
    const HANDLE search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        wchar_t path[MAX_PATH * 2];
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || g_count == MOST_FILES) {
            continue;
        }
        swprintf(path, MAX_PATH * 2, L"%ls\\%ls", directory, found.cFileName);
        if (Seen(path)) {
            continue;
        }
        const HANDLE file = CreateFileW(path, GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
        if (file == INVALID_HANDLE_VALUE) {
            continue; /* still being written: next round */
        }
        struct Held* held = &g_held[g_count++];
        wcscpy(held->path, path);
        wcscpy(held->name, found.cFileName);
        held->handle = file;
        held->since = GetTickCount64();
        held->keep = keep != NULL && _wcsicmp(found.cFileName, keep) == 0;
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

int wmain(int argc, wchar_t** argv) {
    if (argc != 5 && argc != 6) {
        fprintf(stderr, "bad command line\n");
        return 2;
    }
    const wchar_t* temporary = argv[1];
    const ULONGLONG hold = wcstoull(argv[2], NULL, 10);
    const wchar_t* log = argv[3];
    const wchar_t* stop = argv[4];
    const wchar_t* keep = argc == 6 ? argv[5] : NULL;
    wchar_t pattern[MAX_PATH * 2];
    swprintf(pattern, MAX_PATH * 2, L"%ls\\LumivaneSetup-*", temporary);
    printf("ready\n");
    fflush(stdout);
    while (GetFileAttributesW(stop) == INVALID_FILE_ATTRIBUTES) {
        WIN32_FIND_DATAW found;
        const HANDLE search = FindFirstFileW(pattern, &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    wchar_t directory[MAX_PATH * 2];
                    swprintf(directory, MAX_PATH * 2, L"%ls\\%ls", temporary, found.cFileName);
                    ScanRunDirectory(directory, keep);
                }
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        for (int i = 0; i < g_count; ++i) {
            if (!g_held[i].keep && GetTickCount64() - g_held[i].since >= hold) {
                LetGo(&g_held[i], log);
            }
        }
        Sleep(2);
    }
    for (int i = 0; i < g_count; ++i) {
        LetGo(&g_held[i], log);
    }
    return 0;
}
