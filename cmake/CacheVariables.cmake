# The build settings of the bootstrapper, declared once for the superbuild (where users set them)
# and for the bootstrapper's own project (which the superbuild hands them to). Placeholder
# defaults: a release build sets its own.
include_guard(GLOBAL)

# A text setting that the last configure refused (bootstrap_check_text_settings below) was taken
# out of the cache, which cannot keep a line break and would have kept the text cut at the first
# one; until it is given again, the configure stops rather than go on with the default.
foreach(setting IN LISTS _BOOTSTRAP_REFUSED_SETTINGS)
    if(NOT DEFINED CACHE{${setting}})
        message(FATAL_ERROR "${setting} was refused by the last configure and taken out of the cache; give it again (-D${setting}=...)")
    endif()
endforeach()
unset(_BOOTSTRAP_REFUSED_SETTINGS CACHE)

set(BOOTSTRAP_PAYLOAD_MANIFEST "" CACHE FILEPATH
    "Payload manifest (RESOURCE_NAME=PATH lines); empty builds and embeds the demo payload")
set(BOOTSTRAP_SUPPORT_EMAIL "support@example.invalid" CACHE STRING
    "Support e-mail address named in the fatal-error report (printable UTF-8, 1 to 2048 bytes)")
set(BOOTSTRAP_RUNTIME_HELP_URL "https://example.invalid/lumivane/runtime" CACHE STRING
    "Help page for installing the Visual C++ runtime by hand (printable UTF-8, 1 to 2048 bytes)")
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
    "Largest total payload size in bytes; keeps the 32-bit image well inside its 2 GB (a payload over what a 32-bit setup can map, 0x70000000 bytes, is refused whatever the budget)")
set(BOOTSTRAP_ICON_LANGUAGE "1033" CACHE STRING "Language identifier of the icon resources")
set(BOOTSTRAP_INSTALLER_EXIT_CODE "IGNORE" CACHE STRING
    "The setup's exit code once the installer has run: IGNORE (0) or RELAY (the installer's own)")
set_property(CACHE BOOTSTRAP_INSTALLER_EXIT_CODE PROPERTY STRINGS IGNORE RELAY)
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
set(BOOTSTRAP_SIGNING_PKCS11_MODULE "" CACHE FILEPATH
    "PKCS#11 module of the token that holds the signing key (with BOOTSTRAP_SIGNING_PKCS11_KEY)")
set(BOOTSTRAP_SIGNING_PKCS11_KEY "" CACHE STRING
    "PKCS#11 URI of the signing key in the token (empty: no token); never with a PIN in it")
set(BOOTSTRAP_SIGNING_PKCS11_CERTIFICATE "" CACHE FILEPATH
    "Certificate chain file (PEM) of the key in the token")
set(BOOTSTRAP_SIGNING_PIN_ENV "BOOTSTRAP_SIGNING_PIN" CACHE STRING
    "Name of the environment variable that holds the token's PIN at build time")
set(BOOTSTRAP_SIGN_COMMAND "" CACHE STRING
    "Command that signs a file in place, its path the argument @FILE@ or appended (empty: none)")
set(BOOTSTRAP_SIGNING_CA_FILE "" CACHE FILEPATH
    "CA certificates the signed setup is verified against (empty: the system's)")
set(BOOTSTRAP_TIMESTAMP_CA_FILE "" CACHE FILEPATH
    "CA certificates the time stamp is verified against (empty: the system's)")
set(BOOTSTRAP_TIMESTAMP_URL "" CACHE STRING "RFC 3161 time-stamp service of the signature (optional)")

# The settings above that are text: each one goes into the generated header, the resource script
# or a command line of the build, so each must be printable UTF-8 text.
set(_bootstrap_text_settings
    BOOTSTRAP_SUPPORT_EMAIL BOOTSTRAP_RUNTIME_HELP_URL BOOTSTRAP_PRODUCT_VERSION
    BOOTSTRAP_COMPANY_NAME BOOTSTRAP_LEGAL_COPYRIGHT BOOTSTRAP_FILE_VERSION_STRING
    BOOTSTRAP_PRODUCT_VERSION_STRING BOOTSTRAP_PAYLOAD_BUDGET BOOTSTRAP_ICON_LANGUAGE
    BOOTSTRAP_INSTALLER_EXIT_CODE BOOTSTRAP_SOURCE_DATE_EPOCH BOOTSTRAP_SIGNING_PASSWORD_ENV BOOTSTRAP_SIGNING_THUMBPRINT
    BOOTSTRAP_SIGNING_PKCS11_KEY BOOTSTRAP_SIGNING_PIN_ENV BOOTSTRAP_SIGN_COMMAND
    BOOTSTRAP_TIMESTAMP_URL)

# Sets <outVar> to what keeps <value> from being printable UTF-8 text (a control character,
# U+0000 to U+001F or U+007F, or a byte sequence that is not UTF-8: overlong, a surrogate, past
# U+10FFFF, cut short), or to "" when nothing does. A line break would end the resource
# script's string or the header's literal, and the compilers read both files as UTF-8.
function(bootstrap_text_problem value outVar)
    string(HEX "${value}" hex)
    string(LENGTH "${hex}" hexLength)
    set(at 0)
    while(at LESS hexLength)
        math(EXPR byteNumber "${at} / 2 + 1")
        string(SUBSTRING "${hex}" ${at} 2 lead)
        math(EXPR code "0x${lead}")
        math(EXPR at "${at} + 2")
        string(TOUPPER "${lead}" lead)
        if(code LESS 32 OR code EQUAL 127)
            set(${outVar} "holds the control character 0x${lead} at byte ${byteNumber}" PARENT_SCOPE)
            return()
        elseif(code LESS 128)
            continue()
        endif()
        # The continuation bytes a lead byte needs, and the range of the first of them, which
        # rules out overlong forms, surrogates and code points past U+10FFFF.
        set(low 128)
        set(high 191)
        if(code GREATER_EQUAL 194 AND code LESS_EQUAL 223)
            set(continuations 1)
        elseif(code GREATER_EQUAL 224 AND code LESS_EQUAL 239)
            set(continuations 2)
            if(code EQUAL 224)
                set(low 160)
            elseif(code EQUAL 237)
                set(high 159)
            endif()
        elseif(code GREATER_EQUAL 240 AND code LESS_EQUAL 244)
            set(continuations 3)
            if(code EQUAL 240)
                set(low 144)
            elseif(code EQUAL 244)
                set(high 143)
            endif()
        else()
            set(continuations 0)
        endif()
        set(valid TRUE)
        if(continuations EQUAL 0)
            set(valid FALSE)
        endif()
        foreach(index RANGE 1 ${continuations})
            if(NOT valid OR at GREATER_EQUAL hexLength)
                set(valid FALSE)
                break()
            endif()
            string(SUBSTRING "${hex}" ${at} 2 next)
            math(EXPR next "0x${next}")
            if(next LESS low OR next GREATER high)
                set(valid FALSE)
                break()
            endif()
            set(low 128)
            set(high 191)
            math(EXPR at "${at} + 2")
        endforeach()
        if(NOT valid)
            set(${outVar} "is not UTF-8 text: the byte 0x${lead} at byte ${byteNumber} does not begin a valid UTF-8 sequence" PARENT_SCOPE)
            return()
        endif()
    endwhile()
    set(${outVar} "" PARENT_SCOPE)
endfunction()

# bootstrap_check_text_settings(OUTPUT_FILES <file>... [RELEASE_TEXT_HEADER <header>])
# Stops the configure, naming the setting, when a text setting is not printable UTF-8 text, or
# with RELEASE_TEXT_HEADER (PayloadResources.h, and lumivane_add_setup()'s module included), when
# BOOTSTRAP_SUPPORT_EMAIL or BOOTSTRAP_RUNTIME_HELP_URL is not a text the setup shows (which the
# setup records); the files of OUTPUT_FILES (the executables built with the old settings) are
# removed first, so that none looks finished, and the setting is taken out of the cache (see
# above).
function(bootstrap_check_text_settings)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "RELEASE_TEXT_HEADER" "OUTPUT_FILES")
    foreach(setting IN LISTS _bootstrap_text_settings)
        bootstrap_text_problem("${${setting}}" problem)
        if(problem STREQUAL "" AND DEFINED arg_RELEASE_TEXT_HEADER AND
                setting MATCHES "^BOOTSTRAP_(SUPPORT_EMAIL|RUNTIME_HELP_URL)$")
            _lumivane_release_text_problem("${${setting}}" "${arg_RELEASE_TEXT_HEADER}" problem)
        endif()
        if(NOT problem STREQUAL "")
            file(REMOVE ${arg_OUTPUT_FILES})
            unset(${setting} CACHE)
            set(_BOOTSTRAP_REFUSED_SETTINGS "${setting}" CACHE INTERNAL
                "The text setting the last configure refused")
            message(FATAL_ERROR "${setting} ${problem}; a build setting must be printable text")
        endif()
    endforeach()
endfunction()
