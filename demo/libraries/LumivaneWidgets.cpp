#include <string>

#include "DemoLibraries.h"

extern "C" const wchar_t* LumivaneWidgetsDescribe() {
    static const std::wstring text = std::wstring(L"LumivaneWidgets 1.0 (demo) on ") +
                                     LumivaneCoreDescribe() + L", " + LumivaneImageDescribe() +
                                     L", " + DemoToolkitDescribe();
    return text.c_str();
}
