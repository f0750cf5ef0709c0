# ZIP archives that are the same bytes wherever, whenever and by whomever they are made: every
# entry is a copy of its file with mode 0644 (0755 for the executables) and the one given
# modification time, stored by Info-ZIP's zip without extra fields (-X: no access or change
# times, no owner) and with its DOS time in UTC; no folder entries. (CMake's own "tar
# --format=zip" records each file's access and change times, its owner and its mode, so it
# serves only where zip is missing, and says so.)
#
# Used two ways:
#   - include()d: bootstrap_add_reproducible_zip() adds the rule that makes an archive;
#   - run as a script by that rule: cmake -DBOOTSTRAP_ZIP_CONTENTS=<file> -P ReproducibleZip.cmake
#     The contents file, written at configure time, sets BOOTSTRAP_ZIP_OUTPUT, _STAGING (a
#     scratch folder), _PROGRAM (empty: CMake's tar), _TIME, _FILES (pairs of entry name and
#     file), _EXECUTABLES and _CHECKSUM.

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    cmake_minimum_required(VERSION 3.20)
endif()
include_guard(GLOBAL)

# bootstrap_add_reproducible_zip(<target> OUTPUT <archive> TIME <seconds since 1970>
#     FILES <entry> <file> [<entry> <file>...] [EXECUTABLES <entry>...] [CHECKSUM]
#     [DEPENDS <files and targets>...])
# Adds <target>, built by default, that makes <OUTPUT> holding each <file> under its <entry>
# name, in that order, all dated TIME (a ZIP's DOS date cannot be before 1980: an earlier TIME is
# 1980-01-01 00:00:00 UTC). With CHECKSUM, also <OUTPUT>.sha256 beside it, in sha256sum's format
# ("<hash>  <name>"; `sha256sum -c` in that folder checks it). The archive is written under a
# temporary name and renamed when complete; made again when a file, the contents or DEPENDS
# change.
function(bootstrap_add_reproducible_zip target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "CHECKSUM" "OUTPUT;TIME" "FILES;EXECUTABLES;DEPENDS")
    set(time "${arg_TIME}")
    if(time STREQUAL "" OR time LESS 315532800)
        set(time 315532800)
    endif()
    find_program(BOOTSTRAP_ZIP_PROGRAM zip)
    set(program "${BOOTSTRAP_ZIP_PROGRAM}")
    if(NOT program OR CMAKE_HOST_WIN32)
        set(program "")
        get_filename_component(name "${arg_OUTPUT}" NAME)
        message(STATUS "${name} is made with CMake's tar (zip not found): it records the files' owner, mode and access times, so two builds differ")
    endif()
    set(files)
    set(pairs ${arg_FILES})
    while(pairs)
        list(POP_FRONT pairs entry file)
        list(APPEND files "${file}")
    endwhile()
    set(outputs "${arg_OUTPUT}")
    if(arg_CHECKSUM)
        list(APPEND outputs "${arg_OUTPUT}.sha256")
    endif()
    set(staging "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}.zip")
    set(contents "${staging}.cmake")
    set(text "# What ${arg_OUTPUT} holds, written by bootstrap_add_reproducible_zip().\n")
    foreach(variable OUTPUT:arg_OUTPUT STAGING:staging PROGRAM:program TIME:time FILES:arg_FILES
            EXECUTABLES:arg_EXECUTABLES CHECKSUM:arg_CHECKSUM)
        string(REPLACE ":" ";" variable "${variable}")
        list(GET variable 0 name)
        list(GET variable 1 value)
        bootstrap_zip_quote("${${value}}" quoted)
        string(APPEND text "set(BOOTSTRAP_ZIP_${name} ${quoted})\n")
    endforeach()
    file(WRITE "${contents}.new" "${text}")
    configure_file("${contents}.new" "${contents}" COPYONLY)
    add_custom_command(OUTPUT ${outputs}
        COMMAND "${CMAKE_COMMAND}" "-DBOOTSTRAP_ZIP_CONTENTS=${contents}"
            -P "${_bootstrap_reproducible_zip_script}"
        DEPENDS ${files} "${contents}" "${_bootstrap_reproducible_zip_script}" ${arg_DEPENDS}
        COMMENT "Making ${arg_OUTPUT}"
        VERBATIM)
    add_custom_target(${target} ALL DEPENDS ${outputs})
endfunction()
set(_bootstrap_reproducible_zip_script "${CMAKE_CURRENT_LIST_FILE}")

# <value> (a list) as one quoted CMake argument.
function(bootstrap_zip_quote value outVar)
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    string(REPLACE "$" "\\$" value "${value}")
    set(${outVar} "\"${value}\"" PARENT_SCOPE)
endfunction()

function(_bootstrap_make_zip)
    include("${BOOTSTRAP_ZIP_CONTENTS}")
    set(output "${BOOTSTRAP_ZIP_OUTPUT}")
    get_filename_component(name "${output}" NAME)
    get_filename_component(folder "${output}" DIRECTORY)
    set(staging "${BOOTSTRAP_ZIP_STAGING}")
    set(temporary "${folder}/.${name}.new")
    file(REMOVE_RECURSE "${staging}")
    file(REMOVE "${output}" "${output}.sha256" "${temporary}")
    set(entries)
    set(pairs ${BOOTSTRAP_ZIP_FILES})
    while(pairs)
        list(POP_FRONT pairs entry file)
        get_filename_component(parent "${staging}/${entry}" DIRECTORY)
        file(MAKE_DIRECTORY "${parent}")
        configure_file("${file}" "${staging}/${entry}" COPYONLY)
        set(permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
        if(entry IN_LIST BOOTSTRAP_ZIP_EXECUTABLES)
            list(APPEND permissions OWNER_EXECUTE GROUP_EXECUTE WORLD_EXECUTE)
        endif()
        file(CHMOD "${staging}/${entry}" PERMISSIONS ${permissions})
        list(APPEND entries "${entry}")
    endwhile()
    if(BOOTSTRAP_ZIP_PROGRAM)
        execute_process(COMMAND touch -d "@${BOOTSTRAP_ZIP_TIME}" -- ${entries}
            WORKING_DIRECTORY "${staging}" RESULT_VARIABLE result ERROR_VARIABLE out)
        if(result EQUAL 0)
            execute_process(
                COMMAND "${CMAKE_COMMAND}" -E env TZ=UTC LC_ALL=C
                    "${BOOTSTRAP_ZIP_PROGRAM}" -X -D -q "${temporary}" ${entries}
                WORKING_DIRECTORY "${staging}" RESULT_VARIABLE result OUTPUT_VARIABLE out
                ERROR_VARIABLE out)
        endif()
    else()
        set(ENV{SOURCE_DATE_EPOCH} "${BOOTSTRAP_ZIP_TIME}")
        string(TIMESTAMP date "%Y-%m-%d %H:%M:%S UTC" UTC)
        execute_process(
            COMMAND "${CMAKE_COMMAND}" -E tar cf "${temporary}" --format=zip "--mtime=${date}"
                ${entries}
            WORKING_DIRECTORY "${staging}" RESULT_VARIABLE result OUTPUT_VARIABLE out
            ERROR_VARIABLE out)
    endif()
    file(REMOVE_RECURSE "${staging}")
    if(NOT result EQUAL 0)
        file(REMOVE "${temporary}")
        message(FATAL_ERROR "Making ${output} failed (exit ${result}):\n${out}")
    endif()
    file(RENAME "${temporary}" "${output}")
    if(BOOTSTRAP_ZIP_CHECKSUM)
        file(SHA256 "${output}" hash)
        file(WRITE "${output}.sha256" "${hash}  ${name}\n")
    endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    _bootstrap_make_zip()
endif()
