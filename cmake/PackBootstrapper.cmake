# Making a setup: the payload tool's "pack" adds the payload files, the release's version
# block and the icons' language to the payload-free stub that the bootstrapper sub-build links,
# so the payload never passes through a resource compiler or a linker, whatever the generator.
#
# Used two ways:
#   - include()d by cmake/LumivaneSetup.cmake, whose lumivane_add_setup() calls
#     bootstrap_add_pack();
#   - run as a script by the build:
#       cmake -DBOOTSTRAP_PACK_TOOL=<lumivane-payload> -DBOOTSTRAP_PACK_STUB=<stub>
#             -DBOOTSTRAP_PACK_MANIFEST=<payload manifest> -DBOOTSTRAP_PACK_OUTPUT=<exe>
#             -DBOOTSTRAP_PACK_SETTINGS=<settings file> [-DBOOTSTRAP_PACK_FINISHED=<exe>]
#             -P PackBootstrapper.cmake
#     The settings file sets BOOTSTRAP_PACK_VERSION, _COMPANY, _COPYRIGHT, _FILE_VERSION_STRING,
#     _PRODUCT_VERSION_STRING, _ICON_LANGUAGE, _INSTALLER_EXIT_CODE (pack's word, ignore or
#     relay; unset: ignore), _SUPPORT_EMAIL and _RUNTIME_HELP_URL (a text option's value
#     joined to it with "=", so that one beginning with "-" is no option) and _TIME_STAMP (the
#     PE time stamp; unset or empty: the stub's); a file rather than the command line, so that
#     a text reaches pack exactly, whatever characters it holds. The script removes <OUTPUT> and
#     the finished executable (when that is another file, the signed one) with its checksum
#     before it packs, and again when pack fails: only a complete pack ever carries the name.
#     pack itself writes under a temporary name and renames when it is done. When <OUTPUT> is
#     the finished executable, the script then writes <OUTPUT>.sha256 beside it.

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    cmake_minimum_required(VERSION 3.20)
endif()
include_guard(GLOBAL)

# bootstrap_add_pack(OUTPUT <exe> [FINISHED <exe>] TOOL <tool target> STUB <stub file>
#     MANIFEST <payload manifest> SETTINGS <settings file> [DEPENDS <files and targets>...])
# Adds the custom command that packs <MANIFEST>'s files into a copy of <STUB> as <OUTPUT> with
# the version settings, the installer exit code, the release texts and the time stamp of
# <SETTINGS>. It runs again when the tool, the stub, the manifest, the settings file or anything
# of DEPENDS (the payload files, the targets that make them) changes.
# FINISHED names the file that must not outlive a failed pack when <OUTPUT> is only a step
# towards it; without it, <OUTPUT> is the finished file and gets its <OUTPUT>.sha256.
function(bootstrap_add_pack)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "OUTPUT;FINISHED;TOOL;STUB;MANIFEST;SETTINGS"
        "DEPENDS")
    set(toolDepends "$<TARGET_FILE:${arg_TOOL}>")
    # The build's own tool is a target defined later, perhaps; an imported one has no rule.
    set(imported FALSE)
    if(TARGET ${arg_TOOL})
        get_target_property(imported ${arg_TOOL} IMPORTED)
    endif()
    if(NOT imported)
        list(APPEND toolDepends ${arg_TOOL})
    endif()
    set(byproducts)
    if(arg_FINISHED STREQUAL "" OR arg_FINISHED STREQUAL arg_OUTPUT)
        set(byproducts BYPRODUCTS "${arg_OUTPUT}.sha256")
    endif()
    add_custom_command(OUTPUT "${arg_OUTPUT}" ${byproducts}
        COMMAND "${CMAKE_COMMAND}"
            "-DBOOTSTRAP_PACK_TOOL=$<TARGET_FILE:${arg_TOOL}>"
            "-DBOOTSTRAP_PACK_STUB=${arg_STUB}"
            "-DBOOTSTRAP_PACK_MANIFEST=${arg_MANIFEST}"
            "-DBOOTSTRAP_PACK_OUTPUT=${arg_OUTPUT}"
            "-DBOOTSTRAP_PACK_FINISHED=${arg_FINISHED}"
            "-DBOOTSTRAP_PACK_SETTINGS=${arg_SETTINGS}"
            -P "${_bootstrap_pack_script}"
        DEPENDS ${toolDepends} "${arg_STUB}" "${arg_MANIFEST}" "${arg_SETTINGS}" ${arg_DEPENDS}
            "${_bootstrap_pack_script}"
        COMMENT "Packing the payload of ${arg_MANIFEST} into ${arg_OUTPUT}"
        VERBATIM)
endfunction()
set(_bootstrap_pack_script "${CMAKE_CURRENT_LIST_FILE}")

# bootstrap_write_checksum(<file>)
# Writes <file>.sha256 in the format of sha256sum (the hash in lower-case hex, two blanks, the
# file's name), under a temporary name first.
function(bootstrap_write_checksum file)
    file(SHA256 "${file}" hash)
    get_filename_component(name "${file}" NAME)
    file(WRITE "${file}.sha256.new" "${hash}  ${name}\n")
    file(RENAME "${file}.sha256.new" "${file}.sha256")
endfunction()

function(_bootstrap_pack)
    set(finished "${BOOTSTRAP_PACK_FINISHED}")
    if(finished STREQUAL "")
        set(finished "${BOOTSTRAP_PACK_OUTPUT}")
    endif()
    set(outputs "${BOOTSTRAP_PACK_OUTPUT}" "${finished}" "${finished}.sha256")
    list(REMOVE_DUPLICATES outputs)
    file(REMOVE ${outputs})
    get_filename_component(folder "${BOOTSTRAP_PACK_OUTPUT}" DIRECTORY)
    file(MAKE_DIRECTORY "${folder}")
    set(BOOTSTRAP_PACK_INSTALLER_EXIT_CODE ignore)
    set(BOOTSTRAP_PACK_TIME_STAMP "")
    include("${BOOTSTRAP_PACK_SETTINGS}")
    set(timeStamp)
    if(NOT BOOTSTRAP_PACK_TIME_STAMP STREQUAL "")
        set(timeStamp --time-stamp "${BOOTSTRAP_PACK_TIME_STAMP}")
    endif()
    execute_process(
        COMMAND "${BOOTSTRAP_PACK_TOOL}" pack --quiet
            --product-version "${BOOTSTRAP_PACK_VERSION}"
            --company-name "${BOOTSTRAP_PACK_COMPANY}"
            --legal-copyright "${BOOTSTRAP_PACK_COPYRIGHT}"
            --file-version-string "${BOOTSTRAP_PACK_FILE_VERSION_STRING}"
            --product-version-string "${BOOTSTRAP_PACK_PRODUCT_VERSION_STRING}"
            --icon-language "${BOOTSTRAP_PACK_ICON_LANGUAGE}"
            --installer-exit-code "${BOOTSTRAP_PACK_INSTALLER_EXIT_CODE}"
            ${timeStamp}
            "--support-email=${BOOTSTRAP_PACK_SUPPORT_EMAIL}"
            "--runtime-help-url=${BOOTSTRAP_PACK_RUNTIME_HELP_URL}"
            --
            "${BOOTSTRAP_PACK_STUB}" "${BOOTSTRAP_PACK_MANIFEST}" "${BOOTSTRAP_PACK_OUTPUT}"
        RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT result EQUAL 0 OR NOT EXISTS "${BOOTSTRAP_PACK_OUTPUT}")
        file(REMOVE ${outputs})
        message(FATAL_ERROR "Packing ${BOOTSTRAP_PACK_OUTPUT} failed: ${BOOTSTRAP_PACK_TOOL} "
            "(exit ${result}):\n${out}")
    endif()
    if(finished STREQUAL BOOTSTRAP_PACK_OUTPUT)
        bootstrap_write_checksum("${finished}")
    endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    _bootstrap_pack()
endif()
