# Generates the resource script of the bootstrapper's stub from bootstrap/resources/Bootstrap.rc.in:
# icon, placeholder version block and manifest. The payload is never part of it;
# the payload tool's "pack" adds it to the linked stub (cmake/PackBootstrapper.cmake).
include_guard(GLOBAL)

# Stops the configure with <text> after removing <outputFiles>.
function(_bootstrap_resource_fail outputFiles text)
    file(REMOVE ${outputFiles})
    message(FATAL_ERROR "${text}")
endfunction()

# bootstrap_write_resource_script(OUTPUT <rc> TEMPLATE <rc.in> ICON <ico> MANIFEST_FILE <xml>
#     OUTPUT_FILES <exe>...)
# The stub carries a placeholder version block and icons in language 1033; pack sets the
# release's version block and icon language (lumivane_add_setup, cmake/LumivaneSetup.cmake). A
# source path the script cannot quote removes the executables of OUTPUT_FILES, so that none
# built with the old script looks finished, and stops the configure.
function(bootstrap_write_resource_script)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "OUTPUT;TEMPLATE;ICON;MANIFEST_FILE" "OUTPUT_FILES")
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
