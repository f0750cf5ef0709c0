#include "DemoLibraries.h"

extern "C" const wchar_t* DemoToolkitDescribe() {
    return L"DemoToolkit 1.0 (demo)";
}
