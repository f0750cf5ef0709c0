# Generates the resource script of the bootstrapper's stub from bootstrap/resources/Bootstrap.rc.in
# and the version settings: icon, version block and manifest. The payload is never part of it;
# the payload tool's "pack" adds it to the linked stub (cmake/PackBootstrapper.cmake).
include_guard(GLOBAL)

# Escapes <value> for the inside of an rc string: a double quote is doubled, a backslash
# starts an escape sequence, and every "?" is written as the octal escape "\077" (windres knows
# no "\?"), so that no "??" forms a trigraph for the preprocessor that runs first.
# UTF-8 stays as it is: the script declares code page 65001.
function(bootstrap_escape_rc_string value outVar)
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\"\"" value "${value}")
    string(REPLACE "?" "\\077" value "${value}")
    set(${outVar} "${value}" PARENT_SCOPE)
endfunction()

# Stops the configure with <text> after removing <outputFiles>.
function(_bootstrap_resource_fail outputFiles text)
    file(REMOVE ${outputFiles})
    message(FATAL_ERROR "${text}")
endfunction()

# bootstrap_write_resource_script(OUTPUT <rc> TEMPLATE <rc.in> ICON <ico> MANIFEST_FILE <xml>
#     OUTPUT_FILES <exe>...)
# Reads the version settings BOOTSTRAP_PRODUCT_VERSION, BOOTSTRAP_COMPANY_NAME,
# BOOTSTRAP_LEGAL_COPYRIGHT, BOOTSTRAP_FILE_VERSION_STRING, BOOTSTRAP_PRODUCT_VERSION_STRING (both
# empty: the product version) and BOOTSTRAP_ICON_LANGUAGE. A setting it cannot use removes the
# executables of OUTPUT_FILES, so that none built with the old settings looks finished, and
# stops the configure.
function(bootstrap_write_resource_script)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "OUTPUT;TEMPLATE;ICON;MANIFEST_FILE" "OUTPUT_FILES")

    if(NOT BOOTSTRAP_PRODUCT_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
        _bootstrap_resource_fail("${arg_OUTPUT_FILES}"
            "BOOTSTRAP_PRODUCT_VERSION must be major.minor.build, not \"${BOOTSTRAP_PRODUCT_VERSION}\"")
    endif()
    set(BOOTSTRAP_VERSION_MAJOR ${CMAKE_MATCH_1})
    set(BOOTSTRAP_VERSION_MINOR ${CMAKE_MATCH_2})
    set(BOOTSTRAP_VERSION_BUILD ${CMAKE_MATCH_3})
    foreach(part MAJOR MINOR BUILD)
        if(BOOTSTRAP_VERSION_${part} GREATER 65535)
            _bootstrap_resource_fail("${arg_OUTPUT_FILES}"
                "BOOTSTRAP_PRODUCT_VERSION: each number must be at most 65535 (\"${BOOTSTRAP_PRODUCT_VERSION}\")")
        endif()
    endforeach()
    if(NOT BOOTSTRAP_ICON_LANGUAGE MATCHES "^[0-9]+$" OR BOOTSTRAP_ICON_LANGUAGE GREATER 65535)
        _bootstrap_resource_fail("${arg_OUTPUT_FILES}"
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

    foreach(input ICON MANIFEST_FILE)
        set(path "${arg_${input}}")
        if(path MATCHES "[\"\\\\;]")
            _bootstrap_resource_fail("${arg_OUTPUT_FILES}"
                "The source path \"${path}\" contains a character the resource script cannot quote")
        endif()
    endforeach()
    set(BOOTSTRAP_ICON_FILE "${arg_ICON}")
    set(BOOTSTRAP_MANIFEST_FILE "${arg_MANIFEST_FILE}")
    configure_file("${arg_TEMPLATE}" "${arg_OUTPUT}" @ONLY)
endfunction()
