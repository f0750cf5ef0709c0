# lumivane_add_setup(): a setup executable from the payload-free stub, a payload manifest and the
# release's settings, made by the payload tool's "pack" and signed when asked. The one way a
# setup is made: this repository's own build calls it for TesqarLumivaneSetup.exe, and the
# installed CMake package (LumivaneBootstrapConfig.cmake) offers it to a release engineer's
# project, which needs neither a compiler nor MinGW-w64, a resource compiler or Wine.
#
# What it is made from comes from four variables, which the package or the build sets:
#   LUMIVANE_BOOTSTRAP_TOOL            the lumivane-payload target (imported by the package)
#   LUMIVANE_BOOTSTRAP_STUB            TesqarLumivaneSetupStub.exe
#   LUMIVANE_BOOTSTRAP_STUB_DEPENDS    targets that make the stub (empty for the package)
#   LUMIVANE_BOOTSTRAP_PAYLOAD_HEADER  PayloadResources.h, the payload rows the manifest must name
include_guard(GLOBAL)
include("${CMAKE_CURRENT_LIST_DIR}/PayloadManifest.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/PackBootstrapper.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/Signing.cmake")

# A regular expression that matches a control character (U+0001 to U+001F, U+007F).
set(_lumivane_control_characters "")
foreach(code RANGE 1 31)
    string(ASCII ${code} character)
    string(APPEND _lumivane_control_characters "${character}")
endforeach()
string(ASCII 127 character)
set(_lumivane_control_characters "[${_lumivane_control_characters}${character}]")

# Sets <outVar> to what keeps <value> from being a release text that the setup shows (see
# SUPPORT_EMAIL below; the rule of the payload tool and the bootstrapper), or to "" when nothing
# does: empty, longer than the BOOTSTRAP_RELEASE_TEXT_MAX_BYTES bytes of <header>
# (PayloadResources.h), a control character (U+0001 to U+001F, U+007F to U+009F) or bytes that
# are not UTF-8 (overlong, a surrogate, past U+10FFFF, cut short).
function(_lumivane_release_text_problem value header outVar)
    file(STRINGS "${header}" limit REGEX "^#define BOOTSTRAP_RELEASE_TEXT_MAX_BYTES [0-9]+$")
    string(REGEX REPLACE "^.* " "" limit "${limit}")
    if(NOT limit MATCHES "^[0-9]+$")
        message(FATAL_ERROR "${header}: BOOTSTRAP_RELEASE_TEXT_MAX_BYTES not found")
    endif()
    string(LENGTH "${value}" length)
    if(length EQUAL 0)
        set(${outVar} "is empty" PARENT_SCOPE)
        return()
    elseif(length GREATER limit)
        set(${outVar} "is ${length} bytes long, more than the ${limit} a setup shows" PARENT_SCOPE)
        return()
    endif()
    # One printable character's UTF-8 sequence, in string(HEX)'s lower-case digits.
    set(continuation "[89ab][0-9a-f]")
    set(printable "^([2-6][0-9a-f]|7[0-9a-e]|c2[ab][0-9a-f]|(c[3-9a-f]|d[0-9a-f])${continuation}")
    string(APPEND printable "|e0[ab][0-9a-f]${continuation}|e[1-9a-cef]${continuation}${continuation}")
    string(APPEND printable "|ed[89][0-9a-f]${continuation}|f0[9ab][0-9a-f]${continuation}${continuation}")
    string(APPEND printable "|f[1-3]${continuation}${continuation}${continuation}")
    string(APPEND printable "|f48[0-9a-f]${continuation}${continuation})")
    string(HEX "${value}" hex)
    set(byte 1)
    while(NOT hex STREQUAL "")
        string(REGEX MATCH "${printable}" character "${hex}")
        if(character STREQUAL "")
            string(SUBSTRING "${hex}" 0 4 lead)
            string(TOUPPER "${lead}" lead)
            if(lead MATCHES "^([01].|7F)")
                string(SUBSTRING "${lead}" 0 2 code)
                set(problem "holds the control character U+00${code} at byte ${byte}")
            elseif(lead MATCHES "^C2([89].)$")
                set(problem "holds the control character U+00${CMAKE_MATCH_1} at byte ${byte}")
            else()
                string(SUBSTRING "${lead}" 0 2 code)
                set(problem "is not UTF-8 text: the byte 0x${code} at byte ${byte} does not begin a valid UTF-8 sequence")
            endif()
            set(${outVar} "${problem}" PARENT_SCOPE)
            return()
        endif()
        string(LENGTH "${character}" digits)
        math(EXPR byte "${byte} + ${digits} / 2")
        string(SUBSTRING "${hex}" ${digits} -1 hex)
    endwhile()
    set(${outVar} "" PARENT_SCOPE)
endfunction()

# Escapes <value> for the inside of a quoted CMake argument.
function(_lumivane_quote value outVar)
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    string(REPLACE "$" "\\$" value "${value}")
    set(${outVar} "\"${value}\"" PARENT_SCOPE)
endfunction()

# lumivane_add_setup(<target> MANIFEST <file> SUPPORT_EMAIL <address> RUNTIME_HELP_URL <url>
#     [OUTPUT <file>] [VERSION <major.minor.build>]
#     [COMPANY <text>] [COPYRIGHT <text>] [FILE_VERSION_STRING <text>]
#     [PRODUCT_VERSION_STRING <text>] [ICON_LANGUAGE <number>] [BUDGET <bytes>]
#     [SIGN <pkcs12> [PASSWORD_ENV <variable>]] [SIGN_THUMBPRINT <sha1>]
#     [PKCS11_MODULE <module> PKCS11_KEY <pkcs11: URI> CERTIFICATE <chain> [PIN_ENV <variable>]]
#     [SIGN_COMMAND <command>...] [CA_FILE <file>] [TSA_CA_FILE <file>] [TIMESTAMP_URL <url>]
#     [SIGNING_TIME <seconds since 1970>] [DESCRIPTION <text>] [INSTALLER_EXIT_CODE IGNORE|RELAY]
#     [TIME_STAMP <seconds since 1970>] [PAYLOAD_DEPENDS <targets>...])
#
# Adds the target <target>, built by default, that makes OUTPUT (default <target>.exe; relative
# to the current binary directory): the stub with MANIFEST's payload files, the version block of
# VERSION (default 0.0.0; FILEVERSION and PRODUCTVERSION major,minor,0,build), COMPANY,
# COPYRIGHT, FILE_VERSION_STRING and PRODUCT_VERSION_STRING (both default: VERSION), and the
# icons in ICON_LANGUAGE (default 1033). With SIGN it is signed with osslsigncode, the password
# read at build time from the environment variable PASSWORD_ENV (default
# BOOTSTRAP_SIGNING_PASSWORD); on Windows SIGN_THUMBPRINT names a certificate of the user's
# store for signtool instead. With PKCS11_KEY it is signed by osslsigncode with that key of a
# token, reached through the PKCS#11 module PKCS11_MODULE, with the certificate chain of the
# file CERTIFICATE, the PIN read at build time from the environment variable PIN_ENV (default
# BOOTSTRAP_SIGNING_PIN). With SIGN_COMMAND, that command signs a copy of the packed setup in
# place: the copy's path replaces each argument @FILE@, or is appended when there is none.
# The signing certificate must be valid at the signing time (and at the time stamp's); the
# signed file must pass osslsigncode verify against CA_FILE and TSA_CA_FILE when given (the
# system's certificates otherwise). TIMESTAMP_URL adds a time stamp from that RFC 3161 service
# (SHA-256). SIGNING_TIME (default: SOURCE_DATE_EPOCH at configure time, else the time of
# signing) keeps a signed setup without a time stamp reproducible; DESCRIPTION (default
# "Tesqar Lumivane Installer") is the signature's description. INSTALLER_EXIT_CODE (default
# IGNORE) is what the setup's exit code is once the installer has run: IGNORE gives 0 whatever
# the installer's own code, RELAY the installer's own code (for deployment tools); pack records
# it in the setup, and fatal reports give 1 either way. SUPPORT_EMAIL (the address every fatal
# report asks the user to write to) and RUNTIME_HELP_URL (the page named when the Visual C++
# runtime cannot be installed) are required, since the stub's own are placeholders: pack records
# each in the setup as UTF-8, which must be printable text of 1 to 2048 bytes. Beside OUTPUT the
# build writes OUTPUT.sha256 (sha256sum's format). TIME_STAMP (default: SOURCE_DATE_EPOCH at
# configure time, else the stub's) is the setup's PE time stamp.
#
# The manifest is checked now (its files must exist and stay within BUDGET bytes, default
# 1 GiB, and whatever BUDGET says within the 1879048192 bytes, SizeOfImage 0x70000000, that a
# 32-bit setup can map), and again before every pack; with PAYLOAD_DEPENDS, the targets that make its files
# (and those files, so that a changed one packs again), only before the pack, once they are
# built. A bad setting or manifest stops the configure
# with the setting named; a failed check, pack or signing stops the build and leaves no OUTPUT,
# no OUTPUT.sha256 and no unsigned setup.
# The same inputs give the same bytes.
function(lumivane_add_setup target)
    set(singleKeywords MANIFEST OUTPUT VERSION COMPANY COPYRIGHT FILE_VERSION_STRING
        PRODUCT_VERSION_STRING ICON_LANGUAGE BUDGET SIGN PASSWORD_ENV TIMESTAMP_URL SIGN_THUMBPRINT
        PKCS11_MODULE PKCS11_KEY CERTIFICATE PIN_ENV CA_FILE TSA_CA_FILE
        SIGNING_TIME DESCRIPTION INSTALLER_EXIT_CODE TIME_STAMP SUPPORT_EMAIL RUNTIME_HELP_URL)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "${singleKeywords}" "PAYLOAD_DEPENDS;SIGN_COMMAND")
    set(where "lumivane_add_setup(${target})")
    # A keyword given an empty text (COPYRIGHT "") means the empty text, not the default; the
    # parser of CMake before 3.31 drops such a pair without a trace.
    set(index 1)
    while(index LESS ARGC)
        set(argument "${ARGV${index}}")
        math(EXPR index "${index} + 1")
        if(argument IN_LIST singleKeywords AND index LESS ARGC)
            if("${ARGV${index}}" STREQUAL "")
                set(arg_${argument} "")
            endif()
            math(EXPR index "${index} + 1")
        endif()
    endwhile()
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "${where}: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
    endif()
    foreach(variable LUMIVANE_BOOTSTRAP_TOOL LUMIVANE_BOOTSTRAP_STUB LUMIVANE_BOOTSTRAP_PAYLOAD_HEADER)
        if("${${variable}}" STREQUAL "")
            message(FATAL_ERROR "${where}: ${variable} is not set; use find_package(LumivaneBootstrap)")
        endif()
    endforeach()
    if("${arg_MANIFEST}" STREQUAL "")
        message(FATAL_ERROR "${where}: MANIFEST <payload manifest> is required")
    endif()
    get_filename_component(manifest "${arg_MANIFEST}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    set(output "${arg_OUTPUT}")
    if(output STREQUAL "")
        set(output "${target}.exe")
    endif()
    get_filename_component(output "${output}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")

    # The defaults are pack's own; they are written out so that the settings file, which makes
    # a change pack again, holds every value.
    set(version "0.0.0")
    set(company "Example Company (placeholder)")
    set(copyright "Copyright (C) Example Company (placeholder)")
    set(language 1033)
    set(budget 1073741824)
    foreach(pair VERSION:version COMPANY:company COPYRIGHT:copyright ICON_LANGUAGE:language
            BUDGET:budget)
        string(REPLACE ":" ";" pair "${pair}")
        list(GET pair 0 keyword)
        list(GET pair 1 name)
        if(DEFINED arg_${keyword})
            set(${name} "${arg_${keyword}}")
        endif()
    endforeach()
    if(NOT version MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
        message(FATAL_ERROR "${where}: VERSION must be major.minor.build, not \"${version}\"")
    endif()
    foreach(part 1 2 3)
        if(CMAKE_MATCH_${part} GREATER 65535)
            message(FATAL_ERROR "${where}: VERSION: each number must be at most 65535 (\"${version}\")")
        endif()
    endforeach()
    if(NOT language MATCHES "^[0-9]+$" OR language GREATER 65535)
        message(FATAL_ERROR "${where}: ICON_LANGUAGE must be a numeric language identifier from 0 to 65535 such as 1033, not \"${language}\"")
    endif()
    set(installerExitCode IGNORE)
    if(DEFINED arg_INSTALLER_EXIT_CODE)
        string(TOUPPER "${arg_INSTALLER_EXIT_CODE}" installerExitCode)
    endif()
    if(NOT installerExitCode MATCHES "^(IGNORE|RELAY)$")
        message(FATAL_ERROR "${where}: INSTALLER_EXIT_CODE must be IGNORE (the setup exits with 0 once the installer has run) or RELAY (with the installer's own exit code), not \"${arg_INSTALLER_EXIT_CODE}\"")
    endif()
    # pack's word for it.
    string(TOLOWER "${installerExitCode}" installerExitCode)
    set(timeStamp "$ENV{SOURCE_DATE_EPOCH}")
    if(DEFINED arg_TIME_STAMP)
        set(timeStamp "${arg_TIME_STAMP}")
    endif()
    if(NOT timeStamp STREQUAL "" AND (NOT timeStamp MATCHES "^[0-9]+$" OR timeStamp GREATER 4294967295))
        message(FATAL_ERROR "${where}: TIME_STAMP (default: SOURCE_DATE_EPOCH) must be a number of seconds since 1970 that fits the PE time stamp's 32 bits, not \"${timeStamp}\"")
    endif()
    # The release's own support address and runtime help page: every setup names both.
    set(missing)
    foreach(keyword SUPPORT_EMAIL RUNTIME_HELP_URL)
        if(NOT DEFINED arg_${keyword})
            list(APPEND missing ${keyword})
        endif()
    endforeach()
    if(missing)
        list(LENGTH missing count)
        list(JOIN missing " and " missing)
        set(verb "is")
        if(count GREATER 1)
            set(verb "are")
        endif()
        message(FATAL_ERROR "${where}: ${missing} ${verb} required: SUPPORT_EMAIL <address> is the support e-mail address that every fatal report names, RUNTIME_HELP_URL <url> the help page named when the Visual C++ runtime cannot be installed (the stub's own are placeholders)")
    endif()
    foreach(keyword SUPPORT_EMAIL RUNTIME_HELP_URL)
        _lumivane_release_text_problem("${arg_${keyword}}" "${LUMIVANE_BOOTSTRAP_PAYLOAD_HEADER}" problem)
        if(NOT problem STREQUAL "")
            message(FATAL_ERROR "${where}: ${keyword} ${problem}; the setup shows it as printable UTF-8 text")
        endif()
    endforeach()
    set(supportEmail "${arg_SUPPORT_EMAIL}")
    set(runtimeHelpUrl "${arg_RUNTIME_HELP_URL}")
    foreach(string FILE_VERSION_STRING PRODUCT_VERSION_STRING)
        set(${string} "${version}")
        if(DEFINED arg_${string})
            set(${string} "${arg_${string}}")
        endif()
    endforeach()
    foreach(text COMPANY:company COPYRIGHT:copyright FILE_VERSION_STRING:FILE_VERSION_STRING
            PRODUCT_VERSION_STRING:PRODUCT_VERSION_STRING)
        string(REPLACE ":" ";" text "${text}")
        list(GET text 0 keyword)
        list(GET text 1 name)
        if("${${name}}" MATCHES "${_lumivane_control_characters}")
            message(FATAL_ERROR "${where}: ${keyword} holds a control character (a line break or a tab, for instance), which a version string cannot show")
        endif()
    endforeach()

    # Signing: a PKCS#12 file or a key in a token with osslsigncode, a command of the release's
    # own, or a certificate of the store with signtool.
    set(method "")
    if(arg_SIGN_COMMAND)
        set(method command)
    endif()
    if(NOT "${arg_PKCS11_KEY}${arg_PKCS11_MODULE}" STREQUAL "")
        if(method)
            message(FATAL_ERROR "${where}: SIGN_COMMAND and PKCS11_KEY are two ways to sign; give one")
        endif()
        foreach(keyword PKCS11_MODULE PKCS11_KEY CERTIFICATE)
            if("${arg_${keyword}}" STREQUAL "")
                message(FATAL_ERROR "${where}: signing with a key in a token needs PKCS11_MODULE <module>, PKCS11_KEY <pkcs11: URI> and CERTIFICATE <certificate chain file>; ${keyword} is missing")
            endif()
        endforeach()
        set(method pkcs11)
        string(TOLOWER "${arg_PKCS11_KEY}" key)
        if(NOT key MATCHES "^pkcs11:")
            message(FATAL_ERROR "${where}: PKCS11_KEY must be a PKCS#11 URI (RFC 7512) such as pkcs11:token=release;object=signer;type=private, not \"${arg_PKCS11_KEY}\"")
        endif()
        if(key MATCHES "pin-(value|source)")
            message(FATAL_ERROR "${where}: PKCS11_KEY holds the PIN (pin-value or pin-source), "
                "which would be written to the cache and the build tree: leave it out, and put "
                "the PIN into the environment variable of PIN_ENV when you build")
        endif()
    elseif(NOT "${arg_CERTIFICATE}" STREQUAL "")
        message(FATAL_ERROR "${where}: CERTIFICATE is the certificate chain of PKCS11_KEY, which is not given (a PKCS#12 file is given as SIGN)")
    endif()
    if(NOT "${arg_SIGN}${arg_SIGN_THUMBPRINT}" STREQUAL "")
        if(method)
            message(FATAL_ERROR "${where}: SIGN or SIGN_THUMBPRINT, PKCS11_KEY and SIGN_COMMAND are three ways to sign; give one")
        endif()
        if(CMAKE_HOST_WIN32)
            if("${arg_SIGN_THUMBPRINT}" STREQUAL "")
                message(FATAL_ERROR "${where}: signing on Windows uses signtool with a certificate "
                    "from the certificate store: import the PKCS#12 file and give its SHA-1 "
                    "thumbprint as SIGN_THUMBPRINT (signtool would need the password on its "
                    "command line)")
            endif()
            set(method signtool)
        elseif("${arg_SIGN}" STREQUAL "")
            message(FATAL_ERROR "${where}: SIGN_THUMBPRINT names a certificate of the Windows certificate store, for signtool on Windows; here give the PKCS#12 file as SIGN")
        else()
            set(method pkcs12)
        endif()
    endif()
    set(signing OFF)
    if(method)
        set(signing ON)
    endif()
    set(certificate "")
    if(method STREQUAL "pkcs12")
        get_filename_component(certificate "${arg_SIGN}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    elseif(method STREQUAL "pkcs11")
        get_filename_component(certificate "${arg_CERTIFICATE}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
    foreach(file PKCS11_MODULE:module CA_FILE:caFile TSA_CA_FILE:tsaCaFile)
        string(REPLACE ":" ";" file "${file}")
        list(GET file 0 keyword)
        list(GET file 1 name)
        set(${name} "")
        if(NOT "${arg_${keyword}}" STREQUAL "")
            get_filename_component(${name} "${arg_${keyword}}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
        endif()
    endforeach()
    foreach(file SIGN:certificate CERTIFICATE:certificate PKCS11_MODULE:module CA_FILE:caFile
            TSA_CA_FILE:tsaCaFile)
        string(REPLACE ":" ";" file "${file}")
        list(GET file 0 keyword)
        list(GET file 1 name)
        if(signing AND NOT "${arg_${keyword}}" STREQUAL "" AND NOT "${${name}}" STREQUAL ""
                AND NOT EXISTS "${${name}}")
            message(FATAL_ERROR "${where}: ${keyword}: no such file: ${${name}}")
        endif()
    endforeach()
    set(passwordVariable BOOTSTRAP_SIGNING_PASSWORD)
    if(NOT "${arg_PASSWORD_ENV}" STREQUAL "")
        set(passwordVariable "${arg_PASSWORD_ENV}")
    endif()
    set(pinVariable BOOTSTRAP_SIGNING_PIN)
    if(NOT "${arg_PIN_ENV}" STREQUAL "")
        set(pinVariable "${arg_PIN_ENV}")
    endif()
    set(signingTime "$ENV{SOURCE_DATE_EPOCH}")
    if(DEFINED arg_SIGNING_TIME)
        set(signingTime "${arg_SIGNING_TIME}")
    endif()
    set(description "Tesqar Lumivane Installer")
    if(DEFINED arg_DESCRIPTION)
        set(description "${arg_DESCRIPTION}")
    endif()

    set(stubDepends ${LUMIVANE_BOOTSTRAP_STUB_DEPENDS})
    set(payloadFiles)
    # An installed tool can check the payload files' kinds now; the build's own is built by the
    # build, which checks them before the pack.
    set(toolImported FALSE)
    if(TARGET ${LUMIVANE_BOOTSTRAP_TOOL})
        get_target_property(toolImported ${LUMIVANE_BOOTSTRAP_TOOL} IMPORTED)
    endif()
    if(NOT arg_PAYLOAD_DEPENDS)
        # The manifest is checked now, so that a bad one fails before anything is built; what
        # it names is what pack depends on, and an edited manifest configures again.
        bootstrap_check_payload_manifest(
            MANIFEST "${manifest}"
            HEADER "${LUMIVANE_BOOTSTRAP_PAYLOAD_HEADER}"
            BUDGET "${budget}"
            OUTPUT_FILE "${output}"
            PREFIX payload)
        if(toolImported)
            get_target_property(toolFile ${LUMIVANE_BOOTSTRAP_TOOL} LOCATION)
            bootstrap_check_payload_files(
                TOOL "${toolFile}" MANIFEST "${manifest}" OUTPUT_FILE "${output}")
        endif()
        foreach(row IN LISTS payload_ROWS)
            list(APPEND payloadFiles "${payload_PATH_${row}}")
        endforeach()
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${manifest}")
    endif()

    # Everything pack and the signing use besides their input files, in a file rewritten only
    # when one of them changes: other settings pack and sign again, though no input is newer
    # than the setup. Turning signing on or off changes which file the build writes under the
    # finished name; the other one must not stay behind looking up to date.
    set(folder "${CMAKE_CURRENT_BINARY_DIR}/${target}-setup")
    set(settings "${folder}/pack-settings.cmake")
    set(settingsText "# Settings of the setup ${target}, written by lumivane_add_setup().\n")
    foreach(pair VERSION:version COMPANY:company COPYRIGHT:copyright
            FILE_VERSION_STRING:FILE_VERSION_STRING PRODUCT_VERSION_STRING:PRODUCT_VERSION_STRING
            ICON_LANGUAGE:language INSTALLER_EXIT_CODE:installerExitCode TIME_STAMP:timeStamp
            SUPPORT_EMAIL:supportEmail RUNTIME_HELP_URL:runtimeHelpUrl)
        string(REPLACE ":" ";" pair "${pair}")
        list(GET pair 0 keyword)
        list(GET pair 1 name)
        _lumivane_quote("${${name}}" quoted)
        string(APPEND settingsText "set(BOOTSTRAP_PACK_${keyword} ${quoted})\n")
    endforeach()
    foreach(value manifest signing certificate passwordVariable arg_SIGN_THUMBPRINT
            arg_TIMESTAMP_URL signingTime description)
        _lumivane_quote("${${value}}" quoted)
        string(APPEND settingsText "# ${value} ${quoted}\n")
    endforeach()
    file(WRITE "${settings}.new" "${settingsText}")
    configure_file("${settings}.new" "${settings}" COPYONLY)
    set(signingState "_LUMIVANE_SETUP_SIGNING_${target}")
    if(DEFINED CACHE{${signingState}} AND NOT "$CACHE{${signingState}}" STREQUAL signing)
        file(REMOVE "${output}" "${output}.sha256")
    endif()
    set(${signingState} ${signing} CACHE INTERNAL "")

    # Builds of old packed an unsigned setup under the finished name into "unsigned".
    file(REMOVE_RECURSE "${folder}/unsigned")
    set(packed "${output}")
    if(signing)
        # Packed under another name and signed from there into place: only a signed file ever
        # has the finished name, and the signing removes the packed one when it fails.
        get_filename_component(stem "${output}" NAME_WLE)
        get_filename_component(extension "${output}" LAST_EXT)
        set(packed "${folder}/${stem}.unsigned${extension}")
    endif()
    bootstrap_add_pack(
        OUTPUT "${packed}"
        FINISHED "${output}"
        TOOL ${LUMIVANE_BOOTSTRAP_TOOL}
        STUB "${LUMIVANE_BOOTSTRAP_STUB}"
        MANIFEST "${manifest}"
        SETTINGS "${settings}"
        DEPENDS ${stubDepends} ${arg_PAYLOAD_DEPENDS} ${payloadFiles})
    if(signing)
        set(BOOTSTRAP_SIGN_METHOD "${method}")
        set(BOOTSTRAP_SIGNING_CERTIFICATE "${certificate}")
        set(BOOTSTRAP_SIGNING_PASSWORD_ENV "${passwordVariable}")
        set(BOOTSTRAP_SIGNING_THUMBPRINT "${arg_SIGN_THUMBPRINT}")
        set(BOOTSTRAP_SIGNING_PKCS11_MODULE "${module}")
        set(BOOTSTRAP_SIGNING_PKCS11_KEY "${arg_PKCS11_KEY}")
        set(BOOTSTRAP_SIGNING_PIN_ENV "${pinVariable}")
        set(BOOTSTRAP_SIGN_COMMAND "${arg_SIGN_COMMAND}")
        set(BOOTSTRAP_SIGNING_CA_FILE "${caFile}")
        set(BOOTSTRAP_TIMESTAMP_CA_FILE "${tsaCaFile}")
        set(BOOTSTRAP_TIMESTAMP_URL "${arg_TIMESTAMP_URL}")
        set(BOOTSTRAP_SIGNING_TIME "${signingTime}")
        bootstrap_add_signing(INPUT "${packed}" OUTPUT "${output}" DESCRIPTION "${description}"
            FOLDER "${folder}" DIGEST_TARGET ${target}_signing_certificate)
    endif()
    add_custom_target(${target} ALL DEPENDS "${output}")
    if(TARGET ${target}_signing_certificate)
        add_dependencies(${target} ${target}_signing_certificate)
    endif()

    # Before every pack, the manifest once more, and the payload tool's check of each file's
    # kind: a payload file that vanished, grew past the budget or is no longer what its row needs
    # stops the build and removes the setup, with the manifest line named. (A target of its
    # own, run before the pack's dependencies are looked at: a vanished file would otherwise
    # stop the build with the generator's own words.)
    add_custom_target(${target}_payload_check
        COMMAND "${CMAKE_COMMAND}"
            "-DBOOTSTRAP_PAYLOAD_MANIFEST=${manifest}"
            "-DBOOTSTRAP_PAYLOAD_HEADER=${LUMIVANE_BOOTSTRAP_PAYLOAD_HEADER}"
            "-DBOOTSTRAP_PAYLOAD_BUDGET=${budget}"
            "-DBOOTSTRAP_OUTPUT_FILE=${output}"
            "-DBOOTSTRAP_PAYLOAD_TOOL=$<TARGET_FILE:${LUMIVANE_BOOTSTRAP_TOOL}>"
            -P "${_lumivane_payload_manifest_script}"
        COMMENT "Checking the payload manifest ${manifest}"
        VERBATIM)
    if(NOT toolImported)
        add_dependencies(${target}_payload_check ${LUMIVANE_BOOTSTRAP_TOOL})
    endif()
    foreach(dependency IN LISTS arg_PAYLOAD_DEPENDS)
        if(TARGET ${dependency})
            add_dependencies(${target}_payload_check ${dependency})
        endif()
    endforeach()
    add_dependencies(${target} ${target}_payload_check)
endfunction()
set(_lumivane_payload_manifest_script "${CMAKE_CURRENT_LIST_DIR}/PayloadManifest.cmake")
