#include "DemoLibraries.h"

extern "C" const wchar_t* LumivaneCoreDescribe() {
    return L"LumivaneCore 1.0 (demo)";
}
