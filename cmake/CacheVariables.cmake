# The build settings of the bootstrapper, declared once for the superbuild (where users set them)
# and for the bootstrapper's own project (which the superbuild hands them to). Placeholder
# defaults: a release build sets its own.
include_guard(GLOBAL)

set(BOOTSTRAP_PAYLOAD_MANIFEST "" CACHE FILEPATH
    "Payload manifest (RESOURCE_NAME=PATH lines); empty builds and embeds the demo payload")
set(BOOTSTRAP_SUPPORT_EMAIL "support@example.invalid" CACHE STRING
    "Support e-mail address named in the fatal-error report")
set(BOOTSTRAP_RUNTIME_HELP_URL "https://example.invalid/lumivane/runtime" CACHE STRING
    "Help page for installing the Visual C++ runtime by hand")
set(BOOTSTRAP_PRODUCT_VERSION "0.0.0" CACHE STRING "Product version, major.minor.build")
set(BOOTSTRAP_COMPANY_NAME "Example Company (placeholder)" CACHE STRING
    "CompanyName of the version block")
set(BOOTSTRAP_LEGAL_COPYRIGHT "Copyright (C) Example Company (placeholder)" CACHE STRING
    "LegalCopyright of the version block")
set(BOOTSTRAP_FILE_VERSION_STRING "" CACHE STRING
    "FileVersion of the version block (empty: the product version)")
set(BOOTSTRAP_PRODUCT_VERSION_STRING "" CACHE STRING
    "ProductVersion of the version block (empty: the product version)")
set(BOOTSTRAP_PAYLOAD_BUDGET "1073741824" CACHE STRING
    "Largest total payload size in bytes; keeps the 32-bit image well inside its 2 GB")
set(BOOTSTRAP_ICON_LANGUAGE "1033" CACHE STRING "Language identifier of the icon resources")
set(BOOTSTRAP_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}" CACHE STRING
    "PE time stamp, seconds since 1970 (empty: 0); also the signing time when set")

# Signing. The password is never a setting: only the name of the environment variable that
# holds it when the build runs.
set(BOOTSTRAP_SIGNING_CERTIFICATE "" CACHE FILEPATH
    "PKCS#12 file to sign TesqarLumivaneSetup.exe with (empty: unsigned)")
set(BOOTSTRAP_SIGNING_PASSWORD_ENV "BOOTSTRAP_SIGNING_PASSWORD" CACHE STRING
    "Name of the environment variable that holds the PKCS#12 password at build time")
set(BOOTSTRAP_SIGNING_THUMBPRINT "" CACHE STRING
    "Windows: SHA-1 thumbprint of the signing certificate in the user's certificate store")
set(BOOTSTRAP_TIMESTAMP_URL "" CACHE STRING "Time-stamp server of the signature (optional)")
