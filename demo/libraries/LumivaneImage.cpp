#include <string>

#include "DemoLibraries.h"

extern "C" const wchar_t* LumivaneImageDescribe() {
    static const std::wstring text =
        std::wstring(L"LumivaneImage 1.0 (demo) on ") + LumivaneCoreDescribe();
    return text.c_str();
}
