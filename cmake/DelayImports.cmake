# Delay-loading of advapi32.dll, mpr.dll, shell32.dll and user32.dll in the MinGW-w64 link.
#
# The bootstrapper is started from a download folder. Whatever its import table names is loaded
# before wmain runs, together with the libraries those load in turn, and a copy of one of them
# lying beside the executable would be taken from there. So the image imports only kernel32.dll
# and msvcrt.dll; the others are bound on their first call, after wmain has restricted the
# search to System32 (startup/DllSearch.cpp). The code still calls the functions by name: each
# call goes through a thunk of a delay-import library, which loads the library through
# ___delayLoadHelper2@8 (libmingwex) and patches the slot.
#
# Debian ships no .def files for the system libraries, so the functions the bootstrapper calls
# are listed in cmake/imports/<library>.def, with their stdcall decorations; dlltool makes the
# delay-import libraries from them in the build tree. A call of a function that is not listed
# there falls through to the ordinary import library that the compiler driver adds, which
# cmake/FillImageDirectories.py refuses after the link.
include_guard(GLOBAL)

set(_bootstrap_imports_dir "${CMAKE_CURRENT_LIST_DIR}/imports")

# The libraries this build delay-loads (without ".dll").
set(BOOTSTRAP_DELAY_LOADED_LIBRARIES advapi32 mpr shell32 user32)

# bootstrap_add_delay_import_libraries(<target> <variable>)
# Adds <target>, which generates libdelay<library>.a for each delay-loaded library under the
# build tree, and sets <variable> to their paths. Each executable links them, before the
# ordinary import libraries, together with BOOTSTRAP_DELAY_IMPORT_TERMINATOR.
function(bootstrap_add_delay_import_libraries target variable)
    if(NOT CMAKE_DLLTOOL)
        message(FATAL_ERROR "dlltool was not found (it comes with the MinGW-w64 binutils); it "
            "makes the delay-import libraries")
    endif()
    set(folder "${CMAKE_CURRENT_BINARY_DIR}/imports")
    file(MAKE_DIRECTORY "${folder}")
    set(libraries)
    foreach(library IN LISTS BOOTSTRAP_DELAY_LOADED_LIBRARIES)
        set(definition "${_bootstrap_imports_dir}/${library}.def")
        set(output "${folder}/libdelay${library}.a")
        # -k: the names the library exports carry no "@<bytes>" suffix. dlltool names its
        # symbols after the output path: a bare name keeps the build directory out of them.
        add_custom_command(OUTPUT "${output}"
            COMMAND "${CMAKE_DLLTOOL}" -k --input-def "${definition}" --dllname ${library}.dll
                --output-delaylib libdelay${library}.a
            DEPENDS "${definition}"
            WORKING_DIRECTORY "${folder}"
            COMMENT "Generating the delay-import library of ${library}.dll"
            VERBATIM)
        list(APPEND libraries "${output}")
    endforeach()
    add_custom_target(${target} DEPENDS ${libraries})
    set(${variable} ${libraries} PARENT_SCOPE)
endfunction()

# The source of the zero descriptor that ends the table.
set(BOOTSTRAP_DELAY_IMPORT_TERMINATOR "${_bootstrap_imports_dir}/DelayImportTerminator.cpp")
