# Generates the bootstrapper's resource script from bootstrap/resources/Bootstrap.rc.in, the
# payload read by bootstrap_check_payload_manifest() and the version settings.
include_guard(GLOBAL)

# Escapes <value> for the inside of an rc string: a double quote is doubled, a backslash
# starts an escape sequence.
function(bootstrap_escape_rc_string value outVar)
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\"\"" value "${value}")
    set(${outVar} "${value}" PARENT_SCOPE)
endfunction()

# Stops the configure with <text> after removing <outputFile>.
function(_bootstrap_resource_fail outputFile text)
    if(EXISTS "${outputFile}")
        file(REMOVE "${outputFile}")
    endif()
    message(FATAL_ERROR "${text}")
endfunction()

# bootstrap_write_resource_script(OUTPUT <rc> TEMPLATE <rc.in> ICON <ico> MANIFEST_FILE <xml>
#     OUTPUT_FILE <exe> PREFIX <payload prefix> PAYLOAD_FILES_VAR <var> [WITHOUT_PAYLOAD])
# Reads the version settings BOOTSTRAP_PRODUCT_VERSION, BOOTSTRAP_COMPANY_NAME,
# BOOTSTRAP_LEGAL_COPYRIGHT, BOOTSTRAP_FILE_VERSION_STRING, BOOTSTRAP_PRODUCT_VERSION_STRING (both
# empty: the product version) and BOOTSTRAP_ICON_LANGUAGE. Sets <var> to the payload files, for the resource's dependencies.
# WITHOUT_PAYLOAD writes the script of the stub: icon, version block and manifest, none of the
# payload resources (the payload tool adds them to the built stub); <var> is then empty.
function(bootstrap_write_resource_script)
    cmake_parse_arguments(PARSE_ARGV 0 arg "WITHOUT_PAYLOAD"
        "OUTPUT;TEMPLATE;ICON;MANIFEST_FILE;OUTPUT_FILE;PREFIX;PAYLOAD_FILES_VAR" "")
    set(p "${arg_PREFIX}")

    if(NOT BOOTSTRAP_PRODUCT_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
        _bootstrap_resource_fail("${arg_OUTPUT_FILE}"
            "BOOTSTRAP_PRODUCT_VERSION must be major.minor.build, not \"${BOOTSTRAP_PRODUCT_VERSION}\"")
    endif()
    set(BOOTSTRAP_VERSION_MAJOR ${CMAKE_MATCH_1})
    set(BOOTSTRAP_VERSION_MINOR ${CMAKE_MATCH_2})
    set(BOOTSTRAP_VERSION_BUILD ${CMAKE_MATCH_3})
    foreach(part MAJOR MINOR BUILD)
        if(BOOTSTRAP_VERSION_${part} GREATER 65535)
            _bootstrap_resource_fail("${arg_OUTPUT_FILE}"
                "BOOTSTRAP_PRODUCT_VERSION: each number must be at most 65535 (\"${BOOTSTRAP_PRODUCT_VERSION}\")")
        endif()
    endforeach()
    if(NOT BOOTSTRAP_ICON_LANGUAGE MATCHES "^[0-9]+$" OR BOOTSTRAP_ICON_LANGUAGE GREATER 65535)
        _bootstrap_resource_fail("${arg_OUTPUT_FILE}"
            "BOOTSTRAP_ICON_LANGUAGE must be a numeric language identifier such as 1033, not \"${BOOTSTRAP_ICON_LANGUAGE}\"")
    endif()
    # A language identifier holds the primary language in its low 10 bits, the sublanguage above.
    math(EXPR BOOTSTRAP_ICON_PRIMARY_LANGUAGE "${BOOTSTRAP_ICON_LANGUAGE} & 1023")
    math(EXPR BOOTSTRAP_ICON_SUB_LANGUAGE "${BOOTSTRAP_ICON_LANGUAGE} >> 10")

    foreach(setting FILE_VERSION_STRING PRODUCT_VERSION_STRING)
        if(BOOTSTRAP_${setting} STREQUAL "")
            set(BOOTSTRAP_${setting} "${BOOTSTRAP_PRODUCT_VERSION}")
        endif()
    endforeach()
    foreach(setting COMPANY_NAME LEGAL_COPYRIGHT FILE_VERSION_STRING PRODUCT_VERSION_STRING)
        bootstrap_escape_rc_string("${BOOTSTRAP_${setting}}" BOOTSTRAP_${setting}_RC)
    endforeach()

    set(BOOTSTRAP_DATA_TYPE "${${p}_DATA_TYPE}")
    set(BOOTSTRAP_NAME_TYPE "${${p}_NAME_TYPE}")
    set(BOOTSTRAP_PAYLOAD_RESOURCES "")
    set(files)
    # The manifest check has refused every file name and path that would need escaping here.
    set(rows "${${p}_ROWS}")
    if(arg_WITHOUT_PAYLOAD)
        set(rows)
    endif()
    foreach(row IN LISTS rows)
        string(APPEND BOOTSTRAP_PAYLOAD_RESOURCES
            "${row} ${BOOTSTRAP_DATA_TYPE} \"${${p}_PATH_${row}}\"\n"
            "${${p}_NAME_${row}} ${BOOTSTRAP_NAME_TYPE} { L\"${${p}_FILE_NAME_${row}}\" }\n")
        list(APPEND files "${${p}_PATH_${row}}")
    endforeach()

    foreach(input ICON MANIFEST_FILE)
        set(path "${arg_${input}}")
        if(path MATCHES "[\"\\\\;]")
            _bootstrap_resource_fail("${arg_OUTPUT_FILE}"
                "The source path \"${path}\" contains a character the resource script cannot quote")
        endif()
    endforeach()
    set(BOOTSTRAP_ICON_FILE "${arg_ICON}")
    set(BOOTSTRAP_MANIFEST_FILE "${arg_MANIFEST_FILE}")
    configure_file("${arg_TEMPLATE}" "${arg_OUTPUT}" @ONLY)
    set(${arg_PAYLOAD_FILES_VAR} "${files}" PARENT_SCOPE)
endfunction()
