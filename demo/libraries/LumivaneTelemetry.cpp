#include <string>

#include "DemoLibraries.h"

extern "C" const wchar_t* LumivaneTelemetryDescribe() {
    static const std::wstring text =
        std::wstring(L"LumivaneTelemetry 1.0 (demo) on ") + LumivaneCoreDescribe();
    return text.c_str();
}
