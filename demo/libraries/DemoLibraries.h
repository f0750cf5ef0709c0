#pragma once

// The five libraries of the demo installer. Each exports one function that describes it; the
// build defines <Target>_EXPORTS while it compiles that library.

#ifdef LumivaneCore_EXPORTS
#define LUMIVANE_CORE_API __declspec(dllexport)
#else
#define LUMIVANE_CORE_API __declspec(dllimport)
#endif

#ifdef LumivaneImage_EXPORTS
#define LUMIVANE_IMAGE_API __declspec(dllexport)
#else
#define LUMIVANE_IMAGE_API __declspec(dllimport)
#endif

#ifdef LumivaneWidgets_EXPORTS
#define LUMIVANE_WIDGETS_API __declspec(dllexport)
#else
#define LUMIVANE_WIDGETS_API __declspec(dllimport)
#endif

#ifdef LumivaneTelemetry_EXPORTS
#define LUMIVANE_TELEMETRY_API __declspec(dllexport)
#else
#define LUMIVANE_TELEMETRY_API __declspec(dllimport)
#endif

#ifdef DemoToolkit_EXPORTS
#define DEMO_TOOLKIT_API __declspec(dllexport)
#else
#define DEMO_TOOLKIT_API __declspec(dllimport)
#endif

// Each returns a static, never-null text naming the library and its version; the libraries
// that build on others name those too, so that each really imports what it builds on.
extern "C" {
LUMIVANE_CORE_API const wchar_t* LumivaneCoreDescribe();
LUMIVANE_IMAGE_API const wchar_t* LumivaneImageDescribe();
LUMIVANE_WIDGETS_API const wchar_t* LumivaneWidgetsDescribe();
LUMIVANE_TELEMETRY_API const wchar_t* LumivaneTelemetryDescribe();
DEMO_TOOLKIT_API const wchar_t* DemoToolkitDescribe();
}
