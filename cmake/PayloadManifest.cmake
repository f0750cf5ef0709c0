# Reading and checking the payload manifest: the text file that names the files the bootstrapper
# embeds, one for each payload row.
#
# Format (UTF-8): every line that is not empty and does not start with "#" is
#     RESOURCE_NAME=PATH
# where RESOURCE_NAME is one of the data-resource names of bootstrap/resources/PayloadResources.h
# and PATH runs to the end of the line (blanks included; a trailing carriage return is dropped).
# A relative PATH is taken from the manifest's folder. The embedded file name is PATH's last
# component.
#
# What is checked here: the rows, the file names, the paths the build passes on, that each file
# exists and can be read, and the payload's size. What each file must be for its row (a program,
# an x64 one for the installer, a DLL, a ZIP archive) is the payload tool's check-manifest,
# bootstrap_check_payload_files() below: the configure of a setup runs it where the tool is
# installed, and every build runs it before the pack.
#
# Used two ways:
#   - include()d by the top-level project, which checks a user's manifest at configure time and
#     makes the pack of the payload depend on the files it names (the demo manifest names files
#     that the build makes, so it is checked by the build only);
#   - run as a script before the pack of every build:
#       cmake -DBOOTSTRAP_PAYLOAD_MANIFEST=<file> -DBOOTSTRAP_PAYLOAD_HEADER=<header>
#             -DBOOTSTRAP_PAYLOAD_BUDGET=<bytes> -DBOOTSTRAP_OUTPUT_FILE=<exe>
#             [-DBOOTSTRAP_PAYLOAD_TOOL=<lumivane-payload>] -P PayloadManifest.cmake
#     so that a payload file that disappeared, grew past the budget or changed its kind after
#     the configure still stops the build.
# Every failure removes BOOTSTRAP_OUTPUT_FILE and its .sha256 first, so that no
# finished-looking executable stays behind, and then stops with a message that names the
# manifest line (file:line) or the manifest itself.

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    cmake_minimum_required(VERSION 3.20)
endif()
include_guard(GLOBAL)
include("${CMAKE_CURRENT_LIST_DIR}/PayloadRows.cmake")

# Characters that Windows does not accept in a file name, besides the control characters.
set(_bpm_forbidden_name_characters "<>:\"/\\|?*")

# Removes <outputFile> and its checksum and stops the run with <text>.
function(_bpm_fail outputFile text)
    if(NOT "${outputFile}" STREQUAL "")
        file(REMOVE "${outputFile}" "${outputFile}.sha256")
    endif()
    message(FATAL_ERROR "Bad payload manifest: ${text}")
endfunction()

# Reads and checks <MANIFEST> against the rows of <HEADER> and the size limit <BUDGET> (and,
# whatever the budget, the largest image a 32-bit setup can map, BOOTSTRAP_MAX_IMAGE_SIZE).
# On success sets, in the caller's scope:
#   <PREFIX>_ROWS                the data-resource names in table order
#   <PREFIX>_PATH_<row>          the absolute path of the row's file
#   <PREFIX>_FILE_NAME_<row>     the embedded file name
#   <PREFIX>_NAME_<row>          the row's name resource
#   <PREFIX>_DATA_TYPE, <PREFIX>_NAME_TYPE the two resource types
#   <PREFIX>_TOTAL_SIZE          the payload's size in bytes
# On failure removes <OUTPUT_FILE> (when given) and stops with a message naming the line.
function(bootstrap_check_payload_manifest)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "MANIFEST;HEADER;BUDGET;OUTPUT_FILE;PREFIX" "")
    set(manifest "${arg_MANIFEST}")
    set(out "${arg_OUTPUT_FILE}")
    bootstrap_read_payload_rows("${arg_HEADER}" table)

    if(NOT "${arg_BUDGET}" MATCHES "^[0-9]+$" OR "${arg_BUDGET}" EQUAL 0)
        _bpm_fail("${out}" "BOOTSTRAP_PAYLOAD_BUDGET must be a positive number of bytes, not \"${arg_BUDGET}\"")
    endif()
    if("${manifest}" STREQUAL "")
        _bpm_fail("${out}" "no manifest given (BOOTSTRAP_PAYLOAD_MANIFEST is empty)")
    endif()
    if(NOT EXISTS "${manifest}" OR IS_DIRECTORY "${manifest}")
        _bpm_fail("${out}" "${manifest}: the manifest file does not exist")
    endif()
    execute_process(COMMAND "${CMAKE_COMMAND}" -E true INPUT_FILE "${manifest}" RESULT_VARIABLE readable)
    if(NOT readable STREQUAL "0")
        _bpm_fail("${out}" "${manifest}: the manifest file cannot be read (${readable})")
    endif()
    get_filename_component(manifestDir "${manifest}" DIRECTORY)
    file(READ "${manifest}" content)
    # The Makefile generators write a dependency's path into a rule without escaping a ":",
    # which make then takes for the end of the target; Ninja and Visual Studio escape it. (Run as
    # a script at build time there is no generator: the configure has refused such paths.)
    set(colonRefused FALSE)
    if(CMAKE_GENERATOR MATCHES "Makefiles" AND NOT CMAKE_HOST_WIN32)
        set(colonRefused TRUE)
        set(colonText "which the ${CMAKE_GENERATOR} generator cannot write into a dependency; use another folder, or configure with -G Ninja")
        if(manifest MATCHES ":")
            _bpm_fail("${out}" "${manifest}: the manifest's path contains \":\", ${colonText}")
        endif()
    endif()

    # The lines are walked with string(FIND) rather than as a CMake list, so that ";", "[" and
    # "]" in a path keep their meaning.
    set(total 0)
    set(lineNumber 0)
    set(seenNames)
    while(NOT "${content}" STREQUAL "")
        math(EXPR lineNumber "${lineNumber} + 1")
        string(FIND "${content}" "\n" end)
        if(end EQUAL -1)
            set(line "${content}")
            set(content "")
        else()
            string(SUBSTRING "${content}" 0 ${end} line)
            math(EXPR next "${end} + 1")
            string(SUBSTRING "${content}" ${next} -1 content)
        endif()
        string(REGEX REPLACE "\r$" "" line "${line}")
        if(line STREQUAL "" OR line MATCHES "^#")
            continue()
        endif()
        set(where "${manifest}:${lineNumber}")

        string(FIND "${line}" "=" equals)
        if(equals EQUAL -1)
            _bpm_fail("${out}" "${where}: expected RESOURCE_NAME=PATH, found \"${line}\"")
        endif()
        string(SUBSTRING "${line}" 0 ${equals} row)
        math(EXPR pathStart "${equals} + 1")
        string(SUBSTRING "${line}" ${pathStart} -1 path)
        if(NOT row IN_LIST table_ROWS)
            string(REPLACE ";" ", " known "${table_ROWS}")
            _bpm_fail("${out}" "${where}: unknown resource name \"${row}\" (known: ${known})")
        endif()
        if(DEFINED line_${row})
            _bpm_fail("${out}" "${where}: ${row} is given twice (first on line ${line_${row}})")
        endif()
        set(line_${row} ${lineNumber})

        # The embedded name is the last component of PATH as written.
        if(CMAKE_HOST_WIN32)
            string(REGEX REPLACE "^.*[/\\\\]" "" name "${path}")
        else()
            string(REGEX REPLACE "^.*/" "" name "${path}")
        endif()
        if(name STREQUAL "")
            _bpm_fail("${out}" "${where}: ${row}: the file name (the last component of \"${path}\") is empty")
        endif()
        if(NOT name MATCHES "^[ -~]+$")
            _bpm_fail("${out}" "${where}: ${row}: the file name \"${name}\" is not plain printable ASCII")
        endif()
        foreach(separator "/" "\\" ":")
            string(FIND "${name}" "${separator}" at)
            if(NOT at EQUAL -1)
                _bpm_fail("${out}" "${where}: ${row}: the file name \"${name}\" contains the separator \"${separator}\"")
            endif()
        endforeach()
        string(LENGTH "${_bpm_forbidden_name_characters}" forbiddenCount)
        math(EXPR lastForbidden "${forbiddenCount} - 1")
        foreach(index RANGE ${lastForbidden})
            string(SUBSTRING "${_bpm_forbidden_name_characters}" ${index} 1 forbidden)
            string(FIND "${name}" "${forbidden}" at)
            if(NOT at EQUAL -1)
                _bpm_fail("${out}" "${where}: ${row}: the file name \"${name}\" contains \"${forbidden}\", which Windows does not allow in file names")
            endif()
        endforeach()
        string(TOUPPER "${name}" upperName)
        # Windows drops blanks before the extension when it looks for a device: "COM1 .dll" is COM1.
        if(upperName MATCHES "^(CON|PRN|AUX|NUL|COM[0-9]|LPT[0-9]|CONIN\\$|CONOUT\\$) *(\\.|$)")
            _bpm_fail("${out}" "${where}: ${row}: the file name \"${name}\" is a reserved Windows device name")
        endif()
        # Windows finds a file by its short alias (LUMIVA~1.DLL) too: a name of that form could
        # stand for a file of another name.
        if(upperName MATCHES "~" AND upperName MATCHES
                "^[^.]?[^.]?[^.]?[^.]?[^.]?[^.]?[^.]?[^.]?(\\.[^.]?[^.]?[^.]?)?$")
            _bpm_fail("${out}" "${where}: ${row}: the file name \"${name}\" has the form of a Windows short name (8.3 with a '~'), which can stand for another file")
        endif()
        string(TOLOWER "${name}" lowerName)
        string(TOLOWER "${table_EXTENSION_${row}}" extension)
        string(LENGTH "${lowerName}" nameLength)
        string(LENGTH "${extension}" extensionLength)
        set(hasExtension FALSE)
        if(nameLength GREATER extensionLength)
            math(EXPR extensionStart "${nameLength} - ${extensionLength}")
            string(SUBSTRING "${lowerName}" ${extensionStart} -1 nameEnd)
            if(nameEnd STREQUAL extension)
                set(hasExtension TRUE)
            endif()
        endif()
        if(NOT hasExtension)
            _bpm_fail("${out}" "${where}: ${row}: the file name \"${name}\" does not end in \"${table_EXTENSION_${row}}\"")
        endif()
        foreach(other IN LISTS seenNames)
            if(lowerName STREQUAL "${lowerName_${other}}")
                _bpm_fail("${out}" "${where}: ${row}: the file name \"${name}\" is the same as that of ${other} (line ${line_${other}}) when compared as Windows does, without regard to case")
            endif()
        endforeach()
        list(APPEND seenNames ${row})
        set(lowerName_${row} "${lowerName}")

        # The path goes into CMake dependency lists and onto the command lines of the build's
        # steps; the few characters they cannot carry are refused here with a clear text.
        set(absolute "${path}")
        if(NOT IS_ABSOLUTE "${absolute}")
            set(absolute "${manifestDir}/${path}")
        endif()
        if(CMAKE_HOST_WIN32)
            string(REPLACE "\\" "/" absolute "${absolute}")
        endif()
        foreach(unquotable "\"" "\\" ";")
            string(FIND "${absolute}" "${unquotable}" at)
            if(NOT at EQUAL -1)
                _bpm_fail("${out}" "${where}: ${row}: the path \"${absolute}\" contains \"${unquotable}\", which the build cannot pass on to its steps")
            endif()
        endforeach()
        if(colonRefused AND absolute MATCHES ":")
            _bpm_fail("${out}" "${where}: ${row}: the path \"${absolute}\" contains \":\", ${colonText}")
        endif()
        if(NOT EXISTS "${absolute}")
            _bpm_fail("${out}" "${where}: ${row}: the file \"${absolute}\" does not exist")
        endif()
        if(IS_DIRECTORY "${absolute}")
            _bpm_fail("${out}" "${where}: ${row}: \"${absolute}\" is a directory, not a file")
        endif()
        execute_process(COMMAND "${CMAKE_COMMAND}" -E true INPUT_FILE "${absolute}" RESULT_VARIABLE readable)
        if(NOT readable STREQUAL "0")
            _bpm_fail("${out}" "${where}: ${row}: the file \"${absolute}\" cannot be read (${readable})")
        endif()
        file(SIZE "${absolute}" size)
        # A resource's size is a 32-bit field of the resource directory.
        if(size GREATER 4294967295)
            _bpm_fail("${out}" "${where}: ${row}: the file \"${absolute}\" is ${size} bytes, more than one resource can hold")
        endif()
        math(EXPR total "${total} + ${size}")
        set(${arg_PREFIX}_PATH_${row} "${absolute}" PARENT_SCOPE)
        set(${arg_PREFIX}_FILE_NAME_${row} "${name}" PARENT_SCOPE)
    endwhile()

    foreach(row IN LISTS table_ROWS)
        if(NOT DEFINED line_${row})
            _bpm_fail("${out}" "${manifest}: the row ${row} is missing (a line ${row}=PATH)")
        endif()
        set(${arg_PREFIX}_NAME_${row} "${table_NAME_${row}}" PARENT_SCOPE)
    endforeach()
    if(total GREATER "${arg_BUDGET}")
        _bpm_fail("${out}" "${manifest}: the payload's files add up to ${total} bytes, more than BOOTSTRAP_PAYLOAD_BUDGET (${arg_BUDGET} bytes)")
    elseif(total GREATER "${table_MAX_IMAGE_SIZE}")
        # A budget raised above it does not raise what a 32-bit process can map (pack says the
        # same of the image it would make).
        _bpm_fail("${out}" "${manifest}: the payload's files add up to ${total} bytes, more than the ${table_MAX_IMAGE_SIZE} bytes (SizeOfImage ${table_MAX_IMAGE_SIZE_HEX}) that a 32-bit setup can map")
    endif()
    set(${arg_PREFIX}_ROWS "${table_ROWS}" PARENT_SCOPE)
    set(${arg_PREFIX}_DATA_TYPE "${table_DATA_TYPE}" PARENT_SCOPE)
    set(${arg_PREFIX}_NAME_TYPE "${table_NAME_TYPE}" PARENT_SCOPE)
    set(${arg_PREFIX}_TOTAL_SIZE "${total}" PARENT_SCOPE)
endfunction()

# Checks each file of <MANIFEST> for what its row needs (a program, an x64 one for the
# installer, a DLL, a ZIP archive) with the payload tool <TOOL>'s check-manifest, the one check
# of a payload file's kind. On failure removes <OUTPUT_FILE> (when given) and stops with the
# tool's message, which names the manifest line.
function(bootstrap_check_payload_files)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "TOOL;MANIFEST;OUTPUT_FILE" "")
    execute_process(COMMAND "${arg_TOOL}" check-manifest --quiet -- "${arg_MANIFEST}"
        RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT result EQUAL 0)
        if(NOT "${arg_OUTPUT_FILE}" STREQUAL "")
            file(REMOVE "${arg_OUTPUT_FILE}" "${arg_OUTPUT_FILE}.sha256")
        endif()
        string(STRIP "${out}" out)
        message(FATAL_ERROR "Bad payload manifest: ${out}")
    endif()
endfunction()

# The build-time check: run as a script before the pack, with the payload tool when given.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    bootstrap_check_payload_manifest(
        MANIFEST "${BOOTSTRAP_PAYLOAD_MANIFEST}"
        HEADER "${BOOTSTRAP_PAYLOAD_HEADER}"
        BUDGET "${BOOTSTRAP_PAYLOAD_BUDGET}"
        OUTPUT_FILE "${BOOTSTRAP_OUTPUT_FILE}"
        PREFIX payload)
    if(NOT "${BOOTSTRAP_PAYLOAD_TOOL}" STREQUAL "")
        bootstrap_check_payload_files(
            TOOL "${BOOTSTRAP_PAYLOAD_TOOL}"
            MANIFEST "${BOOTSTRAP_PAYLOAD_MANIFEST}"
            OUTPUT_FILE "${BOOTSTRAP_OUTPUT_FILE}")
    endif()
endif()
