// The embedded payload, in the order in which it is unpacked. Each row names the "FILE"
// resource that holds the file's bytes, the "FILENAME" resource that holds its name, and the
// extension that name must end in. The build reads this list too, to generate the resource
// script from the payload manifest, so the names are written here and nowhere else.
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

#define BOOTSTRAP_DATA_RESOURCE_TYPE "FILE"
#define BOOTSTRAP_NAME_RESOURCE_TYPE "FILENAME"
