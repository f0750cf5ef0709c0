# One place for the warning level of every target: the bootstrapper, the demo payload,
# the build tools and the native tests all build warning-free with warnings as errors.
function(bootstrap_set_warnings target)
    if(MSVC)
        target_compile_options(${target} PRIVATE /W4 /WX /permissive- /utf-8)
    else()
        target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Werror)
    endif()
endfunction()
