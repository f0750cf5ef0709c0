# Authenticode signing of the bootstrapper once pack has put the payload into the stub.
#
# Four ways, chosen by the settings:
#   - pkcs12 (osslsigncode): the key comes from a PKCS#12 file, whose password is read from an
#     environment variable at build time and handed to osslsigncode through a pipe
#     ("-readpass -"), so that it never appears on a command line, in a log, in the CMake cache
#     or in any file of the build tree. Only the variable's NAME is a setting.
#   - pkcs11 (osslsigncode): the key stays in a token (a smart card, an HSM, SoftHSM), reached
#     through its PKCS#11 module ("-pkcs11module", "-key pkcs11:..."), with the certificate
#     chain from a file ("-certs"). The token's PIN is read from an environment variable and
#     piped in the same way; osslsigncode hands it to the PKCS#11 engine to log in. A key URI
#     that holds a PIN (pin-value, pin-source) is refused: the URI is a setting, and settings
#     are written to the cache and the build tree.
#   - command: a command of the release's own (a cloud signing client, signtool with options of
#     its own) that signs a file in place. The file's path replaces every argument "@FILE@",
#     or is appended as the last argument when none is "@FILE@". Its environment is the
#     build's.
#   - signtool (Windows): signtool takes a PKCS#12 password only on its command line, so on
#     Windows the certificate is taken from the user's certificate store by its SHA-1
#     thumbprint instead; the store protects the key.
# Before signing, the signing certificate (of the PKCS#12 file or the chain file; for a sign
# command, of the signature it made) must be valid at the signing time, and at the time of
# the time stamp when one is asked for: not expired, not yet valid stops the build with the
# certificate named. openssl reads the certificates (a PKCS#12 file with the password from the
# environment: "-passin env:<name>"). After signing and time-stamping, "osslsigncode verify"
# (signtool verify /pa for signtool) checks the file against the CA file and the time-stamp CA
# file when they are given, the system's certificates otherwise.
# The time stamp comes from an RFC 3161 service with SHA-256 when BOOTSTRAP_TIMESTAMP_URL is
# set (signtool's /tr and /td sha256, osslsigncode's -ts and -h sha256): a signature with a
# valid time stamp keeps verifying after the certificate expires. osslsigncode adds the time
# stamp in a step of its own, with a time limit, so that a service that does not answer stops
# the build with the service named instead of holding it for ever.
#
# Used three ways:
#   - include()d by cmake/LumivaneSetup.cmake, whose lumivane_add_setup() calls
#     bootstrap_add_signing();
#   - run as a script by the build, once the executable is packed:
#       cmake -DBOOTSTRAP_SIGN_SETTINGS=<settings file> -P Signing.cmake
#     The settings file (written by bootstrap_add_signing) sets the BOOTSTRAP_SIGN_* and
#     BOOTSTRAP_SIGNING_* variables below. The script signs into a temporary file beside the
#     output and moves it into place only on success, then writes <output>.sha256; a failure
#     removes the temporary file, the output, its checksum and the packed input, so that no
#     executable under the setup's name is left anywhere.
#   - run as a script before every build of the setup, to record the certificate file's content:
#       cmake -DBOOTSTRAP_SIGN_DIGEST_OF=<file> -DBOOTSTRAP_SIGN_DIGEST_FILE=<file> -P Signing.cmake
#     rewrites DIGEST_FILE only when the SHA-256 of DIGEST_OF changed, so that a certificate
#     file replaced by another (whatever its modification time) signs again.

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    cmake_minimum_required(VERSION 3.20)
endif()
include_guard(GLOBAL)
# bootstrap_write_checksum()
include("${CMAKE_CURRENT_LIST_DIR}/PackBootstrapper.cmake")

# A name a POSIX shell accepts as a variable name; anything else could not be expanded safely.
set(_bootstrap_environment_name_pattern "^[A-Za-z_][A-Za-z0-9_]*$")
# The argument of a sign command that stands for the file to sign.
set(_bootstrap_sign_file_placeholder "@FILE@")

# Escapes <value> for the inside of a quoted CMake argument.
function(_bootstrap_signing_quote value outVar)
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    string(REPLACE "$" "\\$" value "${value}")
    set(${outVar} "\"${value}\"" PARENT_SCOPE)
endfunction()

# bootstrap_add_signing(INPUT <unsigned file> OUTPUT <signed file> DESCRIPTION <text>
#     FOLDER <folder> DIGEST_TARGET <name>)
# Adds the custom command that signs <INPUT> into <OUTPUT> (and writes <OUTPUT>.sha256) with
# the settings BOOTSTRAP_SIGN_METHOD (pkcs12, pkcs11, command or signtool),
# BOOTSTRAP_SIGNING_CERTIFICATE (the PKCS#12 file, or the chain file of pkcs11),
# BOOTSTRAP_SIGNING_PASSWORD_ENV, BOOTSTRAP_SIGNING_PKCS11_MODULE, BOOTSTRAP_SIGNING_PKCS11_KEY,
# BOOTSTRAP_SIGNING_PIN_ENV, BOOTSTRAP_SIGN_COMMAND, BOOTSTRAP_SIGNING_THUMBPRINT,
# BOOTSTRAP_SIGNING_CA_FILE, BOOTSTRAP_TIMESTAMP_CA_FILE, BOOTSTRAP_TIMESTAMP_URL and
# BOOTSTRAP_SIGNING_TIME (empty: the time of signing), which it writes to
# <FOLDER>/signing-settings.cmake (rewritten only when one changes, so that a change signs
# again). With a certificate file, it also adds the target <DIGEST_TARGET>, which records the
# file's SHA-256 before every build; make the setup's target depend on it. A setting that
# cannot work stops the configure, naming it. <INPUT> is the output of another custom command
# of the same target.
function(bootstrap_add_signing)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "INPUT;OUTPUT;DESCRIPTION;FOLDER;DIGEST_TARGET" "")
    set(method "${BOOTSTRAP_SIGN_METHOD}")
    set(BOOTSTRAP_SIGN_INPUT "${arg_INPUT}")
    set(BOOTSTRAP_SIGN_OUTPUT "${arg_OUTPUT}")
    set(BOOTSTRAP_SIGN_DESCRIPTION "${arg_DESCRIPTION}")
    set(values BOOTSTRAP_SIGN_METHOD BOOTSTRAP_SIGN_INPUT BOOTSTRAP_SIGN_OUTPUT
        BOOTSTRAP_SIGN_DESCRIPTION BOOTSTRAP_TIMESTAMP_URL BOOTSTRAP_SIGNING_TIME
        BOOTSTRAP_SIGNING_CA_FILE BOOTSTRAP_TIMESTAMP_CA_FILE)
    foreach(file BOOTSTRAP_SIGNING_CA_FILE BOOTSTRAP_TIMESTAMP_CA_FILE)
        if(NOT "${${file}}" STREQUAL "" AND NOT EXISTS "${${file}}")
            message(FATAL_ERROR "${file}: no such file: ${${file}}")
        endif()
    endforeach()
    if(method STREQUAL "signtool")
        if(NOT CMAKE_HOST_WIN32)
            message(FATAL_ERROR "A certificate of the Windows certificate store (the thumbprint "
                "${BOOTSTRAP_SIGNING_THUMBPRINT}) signs with signtool, on Windows only")
        endif()
        find_program(BOOTSTRAP_SIGNTOOL signtool REQUIRED)
        set(BOOTSTRAP_SIGN_TOOL "${BOOTSTRAP_SIGNTOOL}")
        list(APPEND values BOOTSTRAP_SIGN_TOOL BOOTSTRAP_SIGNING_THUMBPRINT)
    else()
        find_program(BOOTSTRAP_OSSLSIGNCODE osslsigncode)
        if(NOT BOOTSTRAP_OSSLSIGNCODE)
            message(FATAL_ERROR "Signing needs osslsigncode (it signs, time-stamps and "
                "verifies the setup), which was not found (Debian: apt-get install osslsigncode)")
        endif()
        find_program(BOOTSTRAP_OPENSSL openssl)
        if(NOT BOOTSTRAP_OPENSSL)
            message(FATAL_ERROR "Signing needs openssl (it checks the certificate's validity "
                "before signing), which was not found (Debian: apt-get install openssl)")
        endif()
        set(BOOTSTRAP_SIGN_TOOL "${BOOTSTRAP_OSSLSIGNCODE}")
        set(BOOTSTRAP_SIGN_OPENSSL "${BOOTSTRAP_OPENSSL}")
        list(APPEND values BOOTSTRAP_SIGN_TOOL BOOTSTRAP_SIGN_OPENSSL)
    endif()
    if(method MATCHES "^pkcs1[12]$")
        if(NOT EXISTS "${BOOTSTRAP_SIGNING_CERTIFICATE}")
            message(FATAL_ERROR "BOOTSTRAP_SIGNING_CERTIFICATE: no such file: ${BOOTSTRAP_SIGNING_CERTIFICATE}")
        endif()
        find_program(BOOTSTRAP_SHELL sh REQUIRED)
        set(BOOTSTRAP_SIGN_SHELL "${BOOTSTRAP_SHELL}")
        list(APPEND values BOOTSTRAP_SIGN_SHELL BOOTSTRAP_SIGNING_CERTIFICATE)
    endif()
    if(method STREQUAL "pkcs12")
        set(secrets BOOTSTRAP_SIGNING_PASSWORD_ENV)
    elseif(method STREQUAL "pkcs11")
        set(secrets BOOTSTRAP_SIGNING_PIN_ENV)
        list(APPEND values BOOTSTRAP_SIGNING_PKCS11_MODULE BOOTSTRAP_SIGNING_PKCS11_KEY)
    elseif(method STREQUAL "command")
        set(secrets)
        if("${BOOTSTRAP_SIGN_COMMAND}" STREQUAL "")
            message(FATAL_ERROR "BOOTSTRAP_SIGN_COMMAND is empty")
        endif()
        list(APPEND values BOOTSTRAP_SIGN_COMMAND)
    endif()
    foreach(secret IN LISTS secrets)
        if(NOT "${${secret}}" MATCHES "${_bootstrap_environment_name_pattern}")
            message(FATAL_ERROR "${secret} must be the name of an environment variable "
                "(letters, digits, underscores), not \"${${secret}}\"")
        endif()
        list(APPEND values ${secret})
    endforeach()

    # The settings in a file of their own: a text reaches the script exactly, whatever
    # characters it holds, and the file's change signs again.
    set(settings "${arg_FOLDER}/signing-settings.cmake")
    set(text "# Signing settings, written by bootstrap_add_signing().\n")
    foreach(value IN LISTS values)
        # The sign command is a list; every other value is one text, a PKCS#11 URI's
        # semicolons included.
        set(elements "${${value}}")
        if(NOT value STREQUAL "BOOTSTRAP_SIGN_COMMAND")
            string(REPLACE ";" "\\;" elements "${elements}")
        endif()
        set(quoted)
        foreach(element IN LISTS elements)
            _bootstrap_signing_quote("${element}" element)
            string(APPEND quoted " ${element}")
        endforeach()
        if("${quoted}" STREQUAL "")
            set(quoted " \"\"")
        endif()
        string(APPEND text "set(${value}${quoted})\n")
    endforeach()
    set(depends "${arg_INPUT}" "${settings}" "${_bootstrap_signing_script}")
    if(method MATCHES "^pkcs1[12]$")
        set(digest "${arg_FOLDER}/signing-certificate.sha256")
        add_custom_target(${arg_DIGEST_TARGET}
            COMMAND "${CMAKE_COMMAND}"
                "-DBOOTSTRAP_SIGN_DIGEST_OF=${BOOTSTRAP_SIGNING_CERTIFICATE}"
                "-DBOOTSTRAP_SIGN_DIGEST_FILE=${digest}"
                -P "${_bootstrap_signing_script}"
            BYPRODUCTS "${digest}"
            COMMENT "Checking the certificate file ${BOOTSTRAP_SIGNING_CERTIFICATE}"
            VERBATIM)
        list(APPEND depends "${digest}")
    endif()
    file(WRITE "${settings}.new" "${text}")
    configure_file("${settings}.new" "${settings}" COPYONLY)
    add_custom_command(OUTPUT "${arg_OUTPUT}"
        BYPRODUCTS "${arg_OUTPUT}.sha256"
        COMMAND "${CMAKE_COMMAND}" "-DBOOTSTRAP_SIGN_SETTINGS=${settings}"
            -P "${_bootstrap_signing_script}"
        DEPENDS ${depends}
        COMMENT "Signing ${arg_OUTPUT}"
        VERBATIM)
endfunction()
set(_bootstrap_signing_script "${CMAKE_CURRENT_LIST_FILE}")

# Removes the half-signed file, the packed input, the output and its checksum, and stops with
# <text>.
function(_bootstrap_signing_fail temporary text)
    file(REMOVE "${temporary}" "${BOOTSTRAP_SIGN_INPUT}" "${BOOTSTRAP_SIGN_OUTPUT}"
        "${BOOTSTRAP_SIGN_OUTPUT}.sha256")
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

# Sets <outVar> to "<seconds>|<YYYY-MM-DD hh:mm:ssZ>" for <seconds> since 1970 (empty: now).
function(_bootstrap_signing_moment seconds outVar)
    if("${seconds}" STREQUAL "")
        unset(ENV{SOURCE_DATE_EPOCH})
        string(TIMESTAMP seconds "%s" UTC)
    endif()
    set(ENV{SOURCE_DATE_EPOCH} "${seconds}")
    string(TIMESTAMP text "%Y-%m-%d %H:%M:%SZ" UTC)
    unset(ENV{SOURCE_DATE_EPOCH})
    set(${outVar} "${seconds}|${text}" PARENT_SCOPE)
endfunction()

# Checks the certificates of the PEM text <pem>, read from <origin>: the signing certificate
# (the one that issued no other certificate of the text; with several such, each of them)
# must be valid at each moment of BOOTSTRAP_SIGN_MOMENTS ("<seconds>|<text>|<what>"). Stops,
# naming the certificate and what is wrong, otherwise.
function(_bootstrap_check_certificates pem origin temporary)
    string(REGEX MATCHALL "-----BEGIN CERTIFICATE-----[^-]+-----END CERTIFICATE-----" blocks
        "${pem}")
    if(NOT blocks)
        _bootstrap_signing_fail("${temporary}" "${origin} holds no certificate")
    endif()
    set(scratch "${BOOTSTRAP_SIGN_OUTPUT}.certificate.pem")
    set(count 0)
    foreach(block IN LISTS blocks)
        file(WRITE "${scratch}" "${block}\n")
        execute_process(COMMAND "${BOOTSTRAP_SIGN_OPENSSL}" x509 -in "${scratch}" -noout
                -subject -issuer -startdate -enddate -nameopt RFC2253,-esc_msb -dateopt iso_8601
            RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE error)
        file(REMOVE "${scratch}")
        if(NOT result EQUAL 0)
            _bootstrap_signing_fail("${temporary}" "openssl cannot read a certificate of ${origin}:\n${error}")
        endif()
        foreach(field subject issuer notBefore notAfter)
            string(REGEX MATCH "(^|\n)${field}=([^\n]*)" unused "${out}")
            set(${field}_${count} "${CMAKE_MATCH_2}")
        endforeach()
        list(APPEND issuers "${issuer_${count}}")
        math(EXPR count "${count} + 1")
    endforeach()
    math(EXPR last "${count} - 1")
    foreach(index RANGE ${last})
        # Another certificate's issuer is a CA of the chain, not the signer.
        set(others ${issuers})
        list(REMOVE_AT others ${index})
        if("${subject_${index}}" IN_LIST others)
            continue()
        endif()
        set(name "the certificate \"${subject_${index}}\" of ${origin}")
        foreach(moment IN LISTS BOOTSTRAP_SIGN_MOMENTS)
            string(REPLACE "|" ";" moment "${moment}")
            list(GET moment 1 time)
            list(GET moment 2 what)
            if(time STRLESS "${notBefore_${index}}")
                _bootstrap_signing_fail("${temporary}" "${name} is not yet valid at ${what} ${time}: it is valid from ${notBefore_${index}} to ${notAfter_${index}}")
            endif()
            if(time STRGREATER "${notAfter_${index}}")
                _bootstrap_signing_fail("${temporary}" "${name} has expired at ${what} ${time}: it was valid from ${notBefore_${index}} to ${notAfter_${index}}")
            endif()
        endforeach()
    endforeach()
endfunction()

# The certificates of the PKCS#12 file or the chain file, as PEM text, into <outVar>.
function(_bootstrap_read_certificates temporary outVar)
    set(file "${BOOTSTRAP_SIGNING_CERTIFICATE}")
    if(BOOTSTRAP_SIGN_METHOD STREQUAL "pkcs12")
        # The password stays in the environment: openssl is told the variable's name only.
        foreach(legacy "" -legacy)
            execute_process(COMMAND "${BOOTSTRAP_SIGN_OPENSSL}" pkcs12 -in "${file}" -nokeys
                    -passin "env:${BOOTSTRAP_SIGNING_PASSWORD_ENV}" ${legacy}
                RESULT_VARIABLE result OUTPUT_VARIABLE pem ERROR_VARIABLE error)
            if(result EQUAL 0)
                break()
            endif()
            if(NOT legacy)
                set(firstError "${error}")
            endif()
        endforeach()
        if(NOT result EQUAL 0)
            if(firstError MATCHES "[Mm]ac verify|invalid password")
                set(firstError "the password in ${BOOTSTRAP_SIGNING_PASSWORD_ENV} is wrong\n${firstError}")
            endif()
            _bootstrap_signing_fail("${temporary}"
                "openssl cannot read the certificates of ${file}: ${firstError}")
        endif()
    else()
        file(READ "${file}" pem)
        if(NOT pem MATCHES "-----BEGIN CERTIFICATE-----")
            # One certificate in DER.
            execute_process(COMMAND "${BOOTSTRAP_SIGN_OPENSSL}" x509 -inform DER -in "${file}"
                RESULT_VARIABLE result OUTPUT_VARIABLE pem ERROR_VARIABLE error)
            if(NOT result EQUAL 0)
                _bootstrap_signing_fail("${temporary}" "${file} holds no certificate in PEM or DER:\n${error}")
            endif()
        endif()
    endif()
    set(${outVar} "${pem}" PARENT_SCOPE)
endfunction()

# The certificates of the signature that <signed> carries, as PEM text, into <outVar>; stops
# when it carries none.
function(_bootstrap_signature_certificates signed temporary outVar)
    set(signature "${signed}.signature.pem")
    file(REMOVE "${signature}")
    execute_process(COMMAND "${BOOTSTRAP_SIGN_TOOL}" extract-signature -pem -in "${signed}"
            -out "${signature}"
        RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(result EQUAL 0 AND EXISTS "${signature}")
        execute_process(COMMAND "${BOOTSTRAP_SIGN_OPENSSL}" pkcs7 -in "${signature}" -print_certs
            RESULT_VARIABLE result OUTPUT_VARIABLE pem ERROR_VARIABLE error)
    endif()
    file(REMOVE "${signature}")
    if(NOT result EQUAL 0)
        _bootstrap_signing_fail("${temporary}" "the sign command left the file unsigned (${BOOTSTRAP_SIGN_TOOL} extract-signature, exit ${result}):\n${out}")
    endif()
    set(${outVar} "${pem}" PARENT_SCOPE)
endfunction()

# The command that signs <input> into <temporary>, into <outVar>; the key's secret is piped
# in from the environment variable <secret> by the shell's built-in printf, so that no
# command line holds anything but the variable's name.
function(_bootstrap_osslsigncode_command input temporary secret outVar)
    set(command "${BOOTSTRAP_SIGN_SHELL}" -c "printf '%s' \"\$${secret}\" | \"\$@\"" sh
        "${BOOTSTRAP_SIGN_TOOL}" sign)
    if(BOOTSTRAP_SIGN_METHOD STREQUAL "pkcs12")
        list(APPEND command -pkcs12 "${BOOTSTRAP_SIGNING_CERTIFICATE}")
    else()
        # One argument, though a PKCS#11 URI separates its attributes with semicolons.
        string(REPLACE ";" "\\;" key "${BOOTSTRAP_SIGNING_PKCS11_KEY}")
        list(APPEND command -pkcs11module "${BOOTSTRAP_SIGNING_PKCS11_MODULE}"
            -key "${key}" -certs "${BOOTSTRAP_SIGNING_CERTIFICATE}")
    endif()
    list(APPEND command -readpass - -h sha256 -n "${BOOTSTRAP_SIGN_DESCRIPTION}")
    if(NOT BOOTSTRAP_SIGNING_TIME STREQUAL "")
        list(APPEND command -time "${BOOTSTRAP_SIGNING_TIME}")
    endif()
    list(APPEND command -in "${input}" -out "${temporary}")
    set(${outVar} "${command}" PARENT_SCOPE)
endfunction()

# Checks the signed <temporary> with osslsigncode verify (signtool verify for signtool), and
# stops naming what failed.
function(_bootstrap_verify_signature temporary)
    if(BOOTSTRAP_SIGN_METHOD STREQUAL "signtool")
        set(command "${BOOTSTRAP_SIGN_TOOL}" verify /pa "${temporary}")
        set(against "the Windows certificate store")
    else()
        set(command "${BOOTSTRAP_SIGN_TOOL}" verify -in "${temporary}")
        set(against "the system's certificates")
        if(NOT BOOTSTRAP_SIGNING_CA_FILE STREQUAL "")
            list(APPEND command -CAfile "${BOOTSTRAP_SIGNING_CA_FILE}")
            set(against "the CA file ${BOOTSTRAP_SIGNING_CA_FILE}")
        endif()
        if(NOT BOOTSTRAP_TIMESTAMP_CA_FILE STREQUAL "")
            list(APPEND command -TSA-CAfile "${BOOTSTRAP_TIMESTAMP_CA_FILE}")
            string(APPEND against " and the time-stamp CA file ${BOOTSTRAP_TIMESTAMP_CA_FILE}")
        endif()
    endif()
    execute_process(COMMAND ${command} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT result EQUAL 0)
        # osslsigncode says what failed on lines of their own ("Error: ...", "... failed").
        string(REGEX MATCHALL "[^\n]*([Ee]rror|[Ff]ailed|[Nn]o signature)[^\n]*" reasons "${out}")
        list(REMOVE_DUPLICATES reasons)
        list(JOIN reasons "\n" reasons)
        _bootstrap_signing_fail("${temporary}" "the signed file does not verify against ${against} (${BOOTSTRAP_SIGN_TOOL} verify, exit ${result}):\n${reasons}")
    endif()
endfunction()

function(_bootstrap_sign)
    include("${BOOTSTRAP_SIGN_SETTINGS}")
    set(input "${BOOTSTRAP_SIGN_INPUT}")
    set(output "${BOOTSTRAP_SIGN_OUTPUT}")
    # Beside the output, so that the rename stays on one file system; under a name that is
    # not the setup's, ending in the setup's extension for signers that go by it.
    get_filename_component(folder "${output}" DIRECTORY)
    get_filename_component(stem "${output}" NAME_WLE)
    get_filename_component(extension "${output}" LAST_EXT)
    set(temporary "${folder}/${stem}.signing${extension}")
    file(REMOVE "${output}" "${output}.sha256" "${temporary}")

    # The moments at which the certificate must be valid: the signature's time (a sign command
    # signs at its own time, now), and the time stamp's (now) when one is added.
    set(signingTime "${BOOTSTRAP_SIGNING_TIME}")
    if(BOOTSTRAP_SIGN_METHOD STREQUAL "command")
        set(signingTime "")
    endif()
    _bootstrap_signing_moment("${signingTime}" signingMoment)
    set(BOOTSTRAP_SIGN_MOMENTS "${signingMoment}|the signing time")
    if(NOT BOOTSTRAP_TIMESTAMP_URL STREQUAL "" AND NOT signingTime STREQUAL "")
        _bootstrap_signing_moment("" now)
        list(APPEND BOOTSTRAP_SIGN_MOMENTS "${now}|the time stamp's time")
    endif()

    set(secret "")
    if(BOOTSTRAP_SIGN_METHOD STREQUAL "pkcs12")
        set(secret "${BOOTSTRAP_SIGNING_PASSWORD_ENV}")
        set(secretWhat "the password of ${BOOTSTRAP_SIGNING_CERTIFICATE}")
    elseif(BOOTSTRAP_SIGN_METHOD STREQUAL "pkcs11")
        set(secret "${BOOTSTRAP_SIGNING_PIN_ENV}")
        set(secretWhat "the PIN of the token of ${BOOTSTRAP_SIGNING_PKCS11_KEY}")
    endif()
    if(NOT secret STREQUAL "")
        if(NOT secret MATCHES "${_bootstrap_environment_name_pattern}")
            _bootstrap_signing_fail("${temporary}" "\"${secret}\" is not an environment variable name")
        endif()
        if(NOT DEFINED ENV{${secret}})
            _bootstrap_signing_fail("${temporary}" "the environment variable ${secret}, which must hold ${secretWhat}, is not set")
        endif()
    endif()

    if(BOOTSTRAP_SIGN_METHOD MATCHES "^pkcs1[12]$")
        if(NOT EXISTS "${BOOTSTRAP_SIGNING_CERTIFICATE}")
            _bootstrap_signing_fail("${temporary}" "no such certificate file: ${BOOTSTRAP_SIGNING_CERTIFICATE}")
        endif()
        _bootstrap_read_certificates("${temporary}" pem)
        _bootstrap_check_certificates("${pem}" "${BOOTSTRAP_SIGNING_CERTIFICATE}" "${temporary}")
        _bootstrap_osslsigncode_command("${input}" "${temporary}" "${secret}" command)
    elseif(BOOTSTRAP_SIGN_METHOD STREQUAL "command")
        # The command signs a copy in place.
        file(COPY_FILE "${input}" "${temporary}")
        set(command)
        set(placed FALSE)
        foreach(argument IN LISTS BOOTSTRAP_SIGN_COMMAND)
            if(argument STREQUAL _bootstrap_sign_file_placeholder)
                set(argument "${temporary}")
                set(placed TRUE)
            endif()
            list(APPEND command "${argument}")
        endforeach()
        if(NOT placed)
            list(APPEND command "${temporary}")
        endif()
    else()
        set(command "${BOOTSTRAP_SIGN_TOOL}" sign /sha1 "${BOOTSTRAP_SIGNING_THUMBPRINT}"
            /fd sha256 /d "${BOOTSTRAP_SIGN_DESCRIPTION}")
        if(NOT BOOTSTRAP_TIMESTAMP_URL STREQUAL "")
            list(APPEND command /tr "${BOOTSTRAP_TIMESTAMP_URL}" /td sha256)
        endif()
        # signtool signs in place: sign a copy.
        file(COPY_FILE "${input}" "${temporary}")
        list(APPEND command "${temporary}")
    endif()

    execute_process(COMMAND ${command}
        RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT result EQUAL 0 OR NOT EXISTS "${temporary}")
        list(GET command 0 signer)
        if(BOOTSTRAP_SIGN_METHOD MATCHES "^pkcs1[12]$")
            set(signer "${BOOTSTRAP_SIGN_TOOL}")
        endif()
        set(what "")
        if(BOOTSTRAP_SIGN_METHOD STREQUAL "pkcs11" AND out MATCHES "PIN incorrect|PIN_INCORRECT")
            set(what "the token refused the PIN in ${secret}: ")
        elseif(BOOTSTRAP_SIGN_METHOD STREQUAL "command")
            set(what "the sign command failed: ")
        endif()
        _bootstrap_signing_fail("${temporary}" "${what}${signer} (exit ${result}):\n${out}")
    endif()
    if(BOOTSTRAP_SIGN_METHOD STREQUAL "command")
        # Which certificate the command used shows only in the signature it made.
        _bootstrap_signature_certificates("${temporary}" "${temporary}" pem)
        _bootstrap_check_certificates("${pem}" "the signature the sign command made" "${temporary}")
    endif()
    if(NOT BOOTSTRAP_SIGN_METHOD STREQUAL "signtool" AND NOT BOOTSTRAP_TIMESTAMP_URL STREQUAL "")
        _bootstrap_add_time_stamp("${temporary}")
    endif()
    _bootstrap_verify_signature("${temporary}")
    file(CHMOD "${temporary}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
        GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    file(RENAME "${temporary}" "${output}")
    bootstrap_write_checksum("${output}")
endfunction()

# Writes the SHA-256 of BOOTSTRAP_SIGN_DIGEST_OF ("missing" when there is no such file) to
# BOOTSTRAP_SIGN_DIGEST_FILE when it differs from what the file holds.
function(_bootstrap_record_digest)
    set(digest "missing")
    if(EXISTS "${BOOTSTRAP_SIGN_DIGEST_OF}")
        file(SHA256 "${BOOTSTRAP_SIGN_DIGEST_OF}" digest)
    endif()
    set(recorded "")
    if(EXISTS "${BOOTSTRAP_SIGN_DIGEST_FILE}")
        file(READ "${BOOTSTRAP_SIGN_DIGEST_FILE}" recorded)
    endif()
    if(NOT recorded STREQUAL "${digest}\n")
        file(WRITE "${BOOTSTRAP_SIGN_DIGEST_FILE}" "${digest}\n")
    endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    if(DEFINED BOOTSTRAP_SIGN_DIGEST_FILE)
        _bootstrap_record_digest()
    else()
        _bootstrap_sign()
    endif()
endif()
