# Authenticode signing of the bootstrapper once pack has put the payload into the stub.
#
# Two tools, chosen by the host:
#   - osslsigncode (Linux and other Unix hosts): the key comes from a PKCS#12 file, whose
#     password is read from an environment variable at build time and handed to osslsigncode
#     through a pipe ("-readpass -"), so that it never appears on a command line, in a log, in
#     the CMake cache or in any file of the build tree. Only the variable's NAME is a setting.
#   - signtool (Windows): signtool takes a PKCS#12 password only on its command line, so on
#     Windows the certificate is taken from the user's certificate store by its SHA-1
#     thumbprint instead; the store protects the key.
# Both time-stamp through an RFC 3161 service with SHA-256 when BOOTSTRAP_TIMESTAMP_URL is set
# (signtool's /tr and /td sha256, osslsigncode's -ts and -h sha256): a signature with a valid
# time stamp keeps verifying after the certificate expires. osslsigncode adds the time stamp
# in a step of its own, with a time limit, so that a service that does not answer stops the
# build with the service named instead of holding it for ever.
#
# Used two ways:
#   - include()d by the top-level project, which calls bootstrap_add_signing();
#   - run as a script by the build, once the executable is packed:
#       cmake -DBOOTSTRAP_SIGN_INPUT=<packed exe> -DBOOTSTRAP_SIGN_OUTPUT=<signed exe>
#             -DBOOTSTRAP_SIGN_TOOL=<osslsigncode or signtool>
#             [-DBOOTSTRAP_SIGNING_CERTIFICATE=<p12> -DBOOTSTRAP_SIGNING_PASSWORD_ENV=<name>]
#             [-DBOOTSTRAP_SIGNING_THUMBPRINT=<sha1>] [-DBOOTSTRAP_TIMESTAMP_URL=<url>]
#             [-DBOOTSTRAP_SIGNING_TIME=<unix time>] -DBOOTSTRAP_SIGN_DESCRIPTION=<text>
#             -P Signing.cmake
#     It signs into a temporary file beside the output and moves it into place only on
#     success: a failed signing leaves no finished-looking executable.

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    cmake_minimum_required(VERSION 3.20)
endif()
include_guard(GLOBAL)

# A name a POSIX shell accepts as a variable name; anything else could not be expanded safely.
set(_bootstrap_environment_name_pattern "^[A-Za-z_][A-Za-z0-9_]*$")

# bootstrap_add_signing(INPUT <unsigned file> OUTPUT <signed file> DESCRIPTION <text>)
# Adds the custom command that signs <INPUT> into <OUTPUT> with the settings
# BOOTSTRAP_SIGNING_CERTIFICATE, BOOTSTRAP_SIGNING_PASSWORD_ENV, BOOTSTRAP_SIGNING_THUMBPRINT,
# BOOTSTRAP_TIMESTAMP_URL and BOOTSTRAP_SIGNING_TIME (empty: the time of signing); a target
# that depends on <OUTPUT> puts it into the build. <INPUT> is the output of another custom
# command of the same target.
function(bootstrap_add_signing)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "INPUT;OUTPUT;DESCRIPTION" "")
    set(arguments
        "-DBOOTSTRAP_SIGN_INPUT=${arg_INPUT}"
        "-DBOOTSTRAP_SIGN_OUTPUT=${arg_OUTPUT}"
        "-DBOOTSTRAP_SIGN_DESCRIPTION=${arg_DESCRIPTION}"
        "-DBOOTSTRAP_TIMESTAMP_URL=${BOOTSTRAP_TIMESTAMP_URL}"
        "-DBOOTSTRAP_SIGNING_TIME=${BOOTSTRAP_SIGNING_TIME}")
    if(CMAKE_HOST_WIN32)
        if(BOOTSTRAP_SIGNING_THUMBPRINT STREQUAL "")
            message(FATAL_ERROR "Signing on Windows uses signtool with a certificate from the "
                "certificate store: import the PKCS#12 file and set BOOTSTRAP_SIGNING_THUMBPRINT "
                "to the certificate's SHA-1 thumbprint (signtool would need the password on its "
                "command line).")
        endif()
        find_program(BOOTSTRAP_SIGNTOOL signtool REQUIRED)
        list(APPEND arguments
            "-DBOOTSTRAP_SIGN_TOOL=${BOOTSTRAP_SIGNTOOL}"
            "-DBOOTSTRAP_SIGNING_THUMBPRINT=${BOOTSTRAP_SIGNING_THUMBPRINT}")
    else()
        if(NOT EXISTS "${BOOTSTRAP_SIGNING_CERTIFICATE}")
            message(FATAL_ERROR "BOOTSTRAP_SIGNING_CERTIFICATE: no such file: ${BOOTSTRAP_SIGNING_CERTIFICATE}")
        endif()
        if(NOT BOOTSTRAP_SIGNING_PASSWORD_ENV MATCHES "${_bootstrap_environment_name_pattern}")
            message(FATAL_ERROR "BOOTSTRAP_SIGNING_PASSWORD_ENV must be the name of an environment "
                "variable (letters, digits, underscores), not \"${BOOTSTRAP_SIGNING_PASSWORD_ENV}\"")
        endif()
        find_program(BOOTSTRAP_OSSLSIGNCODE osslsigncode)
        if(NOT BOOTSTRAP_OSSLSIGNCODE)
            message(FATAL_ERROR "BOOTSTRAP_SIGNING_CERTIFICATE is set, but osslsigncode was not "
                "found (Debian: apt-get install osslsigncode)")
        endif()
        find_program(BOOTSTRAP_SHELL sh REQUIRED)
        list(APPEND arguments
            "-DBOOTSTRAP_SIGN_TOOL=${BOOTSTRAP_OSSLSIGNCODE}"
            "-DBOOTSTRAP_SIGN_SHELL=${BOOTSTRAP_SHELL}"
            "-DBOOTSTRAP_SIGNING_CERTIFICATE=${BOOTSTRAP_SIGNING_CERTIFICATE}"
            "-DBOOTSTRAP_SIGNING_PASSWORD_ENV=${BOOTSTRAP_SIGNING_PASSWORD_ENV}")
    endif()
    add_custom_command(OUTPUT "${arg_OUTPUT}"
        COMMAND "${CMAKE_COMMAND}" ${arguments} -P "${_bootstrap_signing_script}"
        DEPENDS "${arg_INPUT}" "${_bootstrap_signing_script}"
        COMMENT "Signing ${arg_OUTPUT}"
        VERBATIM)
endfunction()
set(_bootstrap_signing_script "${CMAKE_CURRENT_LIST_FILE}")

# Removes the half-signed file and the output, and stops with <text>.
function(_bootstrap_signing_fail temporary text)
    file(REMOVE "${temporary}" "${BOOTSTRAP_SIGN_OUTPUT}")
    message(FATAL_ERROR "Signing ${BOOTSTRAP_SIGN_OUTPUT} failed: ${text}")
endfunction()

# How long the time-stamp service has to answer, in seconds: a request is one small HTTP
# exchange, and osslsigncode itself waits for an answer without a limit.
set(_bootstrap_time_stamp_seconds 30)

# Adds an RFC 3161 time stamp (SHA-256) from BOOTSTRAP_TIMESTAMP_URL to the signature of
# <signed>, in place; on failure removes it and the output and stops, naming the service.
function(_bootstrap_add_time_stamp signed)
    set(stamped "${signed}.stamped")
    file(REMOVE "${stamped}")
    set(url "${BOOTSTRAP_TIMESTAMP_URL}")
    execute_process(COMMAND "${BOOTSTRAP_SIGN_TOOL}" add -ts "${url}" -h sha256
            -in "${signed}" -out "${stamped}"
        TIMEOUT ${_bootstrap_time_stamp_seconds}
        RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(result MATCHES "timeout")
        file(REMOVE "${stamped}")
        _bootstrap_signing_fail("${signed}"
            "the time-stamp service ${url} did not answer within ${_bootstrap_time_stamp_seconds} s")
    endif()
    if(NOT result EQUAL 0 OR NOT EXISTS "${stamped}")
        file(REMOVE "${stamped}")
        _bootstrap_signing_fail("${signed}"
            "the time-stamp service ${url} gave no time stamp (${BOOTSTRAP_SIGN_TOOL} add, exit ${result}):\n${out}")
    endif()
    file(RENAME "${stamped}" "${signed}")
endfunction()

function(_bootstrap_sign)
    set(output "${BOOTSTRAP_SIGN_OUTPUT}")
    set(temporary "${output}.signing")
    file(REMOVE "${output}" "${temporary}")

    if(BOOTSTRAP_SIGN_TOOL MATCHES "signtool(\\.exe)?$")
        set(command "${BOOTSTRAP_SIGN_TOOL}" sign /sha1 "${BOOTSTRAP_SIGNING_THUMBPRINT}"
            /fd sha256 /d "${BOOTSTRAP_SIGN_DESCRIPTION}")
        if(NOT BOOTSTRAP_TIMESTAMP_URL STREQUAL "")
            list(APPEND command /tr "${BOOTSTRAP_TIMESTAMP_URL}" /td sha256)
        endif()
        # signtool signs in place: sign a copy.
        file(COPY_FILE "${BOOTSTRAP_SIGN_INPUT}" "${temporary}")
        list(APPEND command "${temporary}")
    else()
        set(name "${BOOTSTRAP_SIGNING_PASSWORD_ENV}")
        if(NOT name MATCHES "${_bootstrap_environment_name_pattern}")
            _bootstrap_signing_fail("${temporary}" "\"${name}\" is not an environment variable name")
        endif()
        if(NOT DEFINED ENV{${name}})
            _bootstrap_signing_fail("${temporary}" "the environment variable ${name}, which must hold the password of ${BOOTSTRAP_SIGNING_CERTIFICATE}, is not set")
        endif()
        # The shell's built-in printf writes the password into osslsigncode's standard input;
        # neither command line holds anything but the variable's name.
        set(command "${BOOTSTRAP_SIGN_SHELL}" -c "printf '%s' \"\$${name}\" | \"\$@\"" sh
            "${BOOTSTRAP_SIGN_TOOL}" sign
            -pkcs12 "${BOOTSTRAP_SIGNING_CERTIFICATE}" -readpass -
            -h sha256 -n "${BOOTSTRAP_SIGN_DESCRIPTION}")
        if(NOT BOOTSTRAP_SIGNING_TIME STREQUAL "")
            list(APPEND command -time "${BOOTSTRAP_SIGNING_TIME}")
        endif()
        list(APPEND command -in "${BOOTSTRAP_SIGN_INPUT}" -out "${temporary}")
    endif()

    execute_process(COMMAND ${command}
        RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT result EQUAL 0 OR NOT EXISTS "${temporary}")
        _bootstrap_signing_fail("${temporary}" "${BOOTSTRAP_SIGN_TOOL} (exit ${result}):\n${out}")
    endif()
    if(NOT BOOTSTRAP_SIGN_TOOL MATCHES "signtool(\\.exe)?$"
            AND NOT BOOTSTRAP_TIMESTAMP_URL STREQUAL "")
        _bootstrap_add_time_stamp("${temporary}")
    endif()
    file(CHMOD "${temporary}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
        GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    file(RENAME "${temporary}" "${output}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    _bootstrap_sign()
endif()
