// The embedded payload, in the order in which it is unpacked: the installer's program first, the
// runtime redistributable last. Each row names the "FILE" resource that holds the file's bytes,
// the "FILENAME" resource that holds its name, and the extension that name must end in (".exe" a
// program, ".dll" a library, ".zip" an archive). This list is the one source of the rows: the
// bootstrapper and the payload tool expand it, the build (cmake/PayloadRows.cmake) and the tests
// and benchmark written in Python (tests/payload_rows.py) read it from this file. Code takes the
// number of rows from the list and finds a row by its role below or by its extension.
#pragma once

#define BOOTSTRAP_PAYLOAD_ROWS(ROW)                                            \
    ROW(IDR_INSTALLER_EXE, IDR_INSTALLER_EXE_NAME, ".exe")                     \
    ROW(IDR_INSTALLER_LIB, IDR_INSTALLER_LIB_NAME, ".dll")                     \
    ROW(IDR_INSTALLER_LIBIMAGE, IDR_INSTALLER_LIBIMAGE_NAME, ".dll")           \
    ROW(IDR_INSTALLER_LIBWX, IDR_INSTALLER_LIBWX_NAME, ".dll")                 \
    ROW(IDR_INSTALLER_TELEMETRY_LIB, IDR_INSTALLER_TELEMETRY_LIB_NAME, ".dll") \
    ROW(IDR_INSTALLER_WX, IDR_INSTALLER_WX_NAME, ".dll")                       \
    ROW(IDR_INSTALLER_PACK, IDR_INSTALLER_PACK_NAME, ".zip")                   \
    ROW(IDR_REDISTRIBUTABLES, IDR_REDISTRIBUTABLES_NAME, ".exe")

// The rows with a role of their own: the installer's main program, which the setup starts after
// the redistributable and which 64-bit Windows runs (an x64 image), and the Visual C++ runtime's
// redistributable, a 32-bit or x64 program that the setup runs first.
#define BOOTSTRAP_INSTALLER_ROW IDR_INSTALLER_EXE
#define BOOTSTRAP_REDISTRIBUTABLE_ROW IDR_REDISTRIBUTABLES

#define BOOTSTRAP_DATA_RESOURCE_TYPE "FILE"
#define BOOTSTRAP_NAME_RESOURCE_TYPE "FILENAME"

// The largest SizeOfImage of a setup, which pack and the build refuse to exceed. The setup is a
// 32-bit image that is not large-address-aware: its image, the DLLs a run loads and the memory
// it allocates share the 2 GB below 0x80000000. Under Wine 8 such an image maps up to a
// SizeOfImage of about 0x7BE5A000, and there, or a little below, the DLLs loaded later (ole32)
// find no room; at 0x70000000 they load and about 160 MiB remain for the heap. Windows documents
// 2 GB as the limit of any image.
#define BOOTSTRAP_MAX_IMAGE_SIZE 0x70000000

// The release's settings that pack records in the image, each a resource of this type named
// after the setting, whose bytes are its value without a terminator (one ASCII word, or for the
// texts below UTF-8 text). The stub carries none, so that one stub serves every release; a setup
// without a setting's resource behaves as by default.
#define BOOTSTRAP_SETTING_RESOURCE_TYPE "SETTING"
// What the setup's exit code is once the installer has run: "ignore" (the default, also for a
// missing resource or any other word) gives 0 whatever the installer's own code; "relay" gives
// the installer's own exit code, for deployment tools that read it (3010, 1641, 1603...). Fatal
// reports give 1 either way.
#define BOOTSTRAP_INSTALLER_EXIT_CODE_SETTING "INSTALLER_EXIT_CODE"
#define BOOTSTRAP_INSTALLER_EXIT_CODE_IGNORE "ignore"
#define BOOTSTRAP_INSTALLER_EXIT_CODE_RELAY "relay"
// The release's two texts that the setup shows: the support e-mail address of every fatal report
// and the help page named when the Visual C++ runtime cannot be installed. Each resource holds
// UTF-8 text without a terminator, 1 to BOOTSTRAP_RELEASE_TEXT_MAX_BYTES bytes long, without a
// control character (U+0000 to U+001F, U+007F to U+009F). A setup without the resource, or whose
// resource holds anything else, shows the text its stub was built with.
#define BOOTSTRAP_SUPPORT_EMAIL_SETTING "SUPPORT_EMAIL"
#define BOOTSTRAP_RUNTIME_HELP_URL_SETTING "RUNTIME_HELP_URL"
#define BOOTSTRAP_RELEASE_TEXT_MAX_BYTES 2048
