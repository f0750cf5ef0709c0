# Generates BuildSettings.h, the two texts of the bootstrapper that are build settings, into
# <directory>. The values come from BOOTSTRAP_SUPPORT_EMAIL and BOOTSTRAP_RUNTIME_HELP_URL and
# are written as wide string literals.
include_guard(GLOBAL)

set(_bootstrap_build_settings_template "${CMAKE_CURRENT_LIST_DIR}/BuildSettings.h.in")

# Escapes <value> for the inside of a C++ string literal. Every "?" is written as the escape
# "\?", so that no "??" of the value forms a trigraph (which a compiler either replaces or warns
# about); UTF-8 stays as it is (GCC and MSVC with /utf-8 read the header as UTF-8).
function(bootstrap_escape_cxx_string value outVar)
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    string(REPLACE "?" "\\?" value "${value}")
    string(REPLACE "\n" "\\n" value "${value}")
    string(REPLACE "\r" "\\r" value "${value}")
    set(${outVar} "${value}" PARENT_SCOPE)
endfunction()

function(bootstrap_write_build_settings directory)
    bootstrap_escape_cxx_string("${BOOTSTRAP_SUPPORT_EMAIL}" BOOTSTRAP_SUPPORT_EMAIL_LITERAL)
    bootstrap_escape_cxx_string("${BOOTSTRAP_RUNTIME_HELP_URL}" BOOTSTRAP_RUNTIME_HELP_URL_LITERAL)
    configure_file("${_bootstrap_build_settings_template}" "${directory}/BuildSettings.h" @ONLY)
endfunction()

# Sets <outVar> to a set(... CACHE ... FORCE) line for an initial cache file (cmake -C) that
# gives <name> the value <value> exactly, whatever characters it holds.
function(bootstrap_cmake_cache_line outVar name type value)
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    string(REPLACE "$" "\\$" value "${value}")
    string(REPLACE "\n" "\\n" value "${value}")
    set(${outVar} "set(${name} \"${value}\" CACHE ${type} \"\" FORCE)\n" PARENT_SCOPE)
endfunction()
