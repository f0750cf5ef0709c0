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
# Used two ways:
#   - include()d by the top-level project, which checks a user's manifest at configure time and
#     makes the pack of the payload depend on the files it names (the demo manifest names files
#     that the build makes, so it is checked by the build only);
#   - run as a script before the pack of every build:
#       cmake -DBOOTSTRAP_PAYLOAD_MANIFEST=<file> -DBOOTSTRAP_PAYLOAD_HEADER=<header>
#             -DBOOTSTRAP_PAYLOAD_BUDGET=<bytes> -DBOOTSTRAP_OUTPUT_FILE=<exe>
#             -P PayloadManifest.cmake
#     so that a payload file that disappeared or grew past the budget after the configure
#     still stops the build.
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

# The little-endian unsigned value of <length> bytes at byte <offset> of <hex> (file(READ HEX)).
function(_bpm_hex_value hex offset length out)
    set(value "")
    math(EXPR last "${length} - 1")
    foreach(index RANGE ${last})
        math(EXPR at "2 * (${offset} + ${index})")
        string(SUBSTRING "${hex}" ${at} 2 byte)
        set(value "${byte}${value}")
    endforeach()
    math(EXPR value "0x${value}")
    set(${out} ${value} PARENT_SCOPE)
endfunction()

# Why the Windows image <path> of <size> bytes is not what a row with <extension> needs (a
# program for ".exe", an x64 one for the installer's <row>; a DLL for ".dll"), or "": its MZ and
# PE headers, the COFF header's executable and DLL flags, the machine and the optional header's
# magic. (pack reads the rest of the headers and the section table, and names what it refuses.)
function(_bpm_image_problem path size row installerRow extension out)
    set(${out} "" PARENT_SCOPE)
    set(notImage "is not a Windows executable image:")
    if(size LESS 64)
        file(READ "${path}" start LIMIT 2 HEX)
    else()
        file(READ "${path}" start LIMIT 64 HEX)
    endif()
    if(NOT start MATCHES "^4d5a")
        set(${out} "${notImage} it does not begin with \"MZ\"" PARENT_SCOPE)
        return()
    endif()
    if(size LESS 64)
        set(${out} "${notImage} it ends inside its MZ header" PARENT_SCOPE)
        return()
    endif()
    _bpm_hex_value("${start}" 60 4 peOffset)
    math(EXPR headersEnd "${peOffset} + 26")
    if(headersEnd GREATER size)
        set(${out} "${notImage} it has no PE header at offset ${peOffset}" PARENT_SCOPE)
        return()
    endif()
    file(READ "${path}" headers OFFSET ${peOffset} LIMIT 26 HEX)
    if(NOT headers MATCHES "^50450000")
        set(${out} "${notImage} it has no PE signature at offset ${peOffset}" PARENT_SCOPE)
        return()
    endif()
    _bpm_hex_value("${headers}" 4 2 machine)
    _bpm_hex_value("${headers}" 22 2 characteristics)
    _bpm_hex_value("${headers}" 24 2 magic)
    if(NOT magic EQUAL 267 AND NOT magic EQUAL 523)  # 0x10B PE32, 0x20B PE32+
        set(${out} "${notImage} its optional header is neither PE32 nor PE32+" PARENT_SCOPE)
        return()
    endif()
    math(EXPR executable "${characteristics} & 2")    # IMAGE_FILE_EXECUTABLE_IMAGE
    math(EXPR dll "${characteristics} & 8192")        # IMAGE_FILE_DLL
    if(executable EQUAL 0)
        set(${out} "${notImage} its COFF header does not mark it executable" PARENT_SCOPE)
    elseif(extension STREQUAL ".dll")
        if(dll EQUAL 0)
            set(${out} "is a program, not a DLL image: its COFF header lacks the DLL flag" PARENT_SCOPE)
        endif()
    elseif(NOT dll EQUAL 0)
        set(${out} "is a DLL image, not a program" PARENT_SCOPE)
    elseif(row STREQUAL "${installerRow}")
        if(NOT machine EQUAL 34404 OR NOT magic EQUAL 523)  # 0x8664, PE32+
            math(EXPR machineHex "${machine}" OUTPUT_FORMAT HEXADECIMAL)
            string(SUBSTRING "${machineHex}" 2 -1 machineHex)
            string(TOUPPER "0x${machineHex}" machineHex)
            string(REPLACE "0X" "0x" machineHex "${machineHex}")
            set(${out} "is not an x64 image (machine ${machineHex}); the installer's main program must be an x64 image (machine 0x8664)" PARENT_SCOPE)
        endif()
    endif()
endfunction()

# Why <path> of <size> bytes is not a ZIP archive, or "": it must end in its
# end-of-central-directory record, followed by the comment of the length the record gives, and
# the central directory must lie before the record (or, with ZIP64 values, a ZIP64 locator
# precede it).
function(_bpm_zip_problem path size out)
    set(${out} "" PARENT_SCOPE)
    if(size LESS 22)
        set(${out} "is not a ZIP archive: it is shorter than the 22 bytes of an end-of-central-directory record" PARENT_SCOPE)
        return()
    endif()
    # The record and the longest comment it can have.
    math(EXPR start "${size} - 22 - 65535")
    if(start LESS 0)
        set(start 0)
    endif()
    file(READ "${path}" tail OFFSET ${start} HEX)
    string(LENGTH "${tail}" tailLength)
    math(EXPR tailSize "${tailLength} / 2")
    set(search "${tail}")
    set(record -1)
    set(at 0)
    while(NOT at EQUAL -1)
        string(FIND "${search}" "504b0506" at REVERSE)
        if(at EQUAL -1)
            break()
        endif()
        string(SUBSTRING "${search}" 0 ${at} search)
        math(EXPR odd "${at} % 2")
        math(EXPR byte "${at} / 2")
        math(EXPR fits "${byte} + 22")
        if(odd EQUAL 0 AND NOT fits GREATER tailSize)
            _bpm_hex_value("${tail}" ${byte}+20 2 commentLength)
            math(EXPR rest "${tailSize} - ${byte} - 22")
            if(commentLength EQUAL rest)
                set(record ${byte})
                break()
            endif()
        endif()
    endwhile()
    if(record EQUAL -1)
        set(${out} "is not a ZIP archive: it does not end in an end-of-central-directory record" PARENT_SCOPE)
        return()
    endif()
    _bpm_hex_value("${tail}" ${record}+10 2 entries)
    _bpm_hex_value("${tail}" ${record}+12 4 directorySize)
    _bpm_hex_value("${tail}" ${record}+16 4 directoryOffset)
    math(EXPR recordOffset "${start} + ${record}")
    if(entries EQUAL 65535 OR directorySize EQUAL 4294967295 OR directoryOffset EQUAL 4294967295)
        set(locator "")
        if(recordOffset GREATER_EQUAL 20)
            math(EXPR locatorOffset "${recordOffset} - 20")
            file(READ "${path}" locator OFFSET ${locatorOffset} LIMIT 4 HEX)
        endif()
        if(NOT locator STREQUAL "504b0607")
            set(${out} "is not a ZIP archive: its end-of-central-directory record refers to a ZIP64 record, and no ZIP64 locator precedes it" PARENT_SCOPE)
        endif()
        return()
    endif()
    math(EXPR directoryEnd "${directoryOffset} + ${directorySize}")
    if(directoryEnd GREATER recordOffset)
        set(${out} "is not a ZIP archive: its central directory (${directorySize} bytes at offset ${directoryOffset}) does not lie before its end-of-central-directory record (at offset ${recordOffset})" PARENT_SCOPE)
    endif()
endfunction()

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
        # What the row's file must be: a text file in the installer's or a library's place
        # would only fail on the user's machine.
        if(extension STREQUAL ".zip")
            _bpm_zip_problem("${absolute}" ${size} problem)
        elseif(extension STREQUAL ".exe" OR extension STREQUAL ".dll")
            _bpm_image_problem("${absolute}" ${size} "${row}" "${table_INSTALLER_ROW}" "${extension}" problem)
        else()
            set(problem "")
        endif()
        if(NOT problem STREQUAL "")
            _bpm_fail("${out}" "${where}: ${row}: the file \"${absolute}\" ${problem}")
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

# The build-time check: run as a script before the pack.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    bootstrap_check_payload_manifest(
        MANIFEST "${BOOTSTRAP_PAYLOAD_MANIFEST}"
        HEADER "${BOOTSTRAP_PAYLOAD_HEADER}"
        BUDGET "${BOOTSTRAP_PAYLOAD_BUDGET}"
        OUTPUT_FILE "${BOOTSTRAP_OUTPUT_FILE}"
        PREFIX payload)
endif()
