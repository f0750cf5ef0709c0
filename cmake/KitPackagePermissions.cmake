# Run by cpack for each package, so that the packages hold the same modes whatever the umask of
# the one who makes them:
#   - before it is archived (CPACK_PRE_BUILD_SCRIPTS), on the staging tree: every folder becomes
#     0755, every file 0755 when its owner may run it and 0644 otherwise (install() sets the
#     files' modes itself, but CMake makes the folders with the umask's bits cleared,
#     CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS or not: a 0700 folder in the .deb keeps every
#     other user's find_package out);
#   - once it is made (CPACK_POST_BUILD_SCRIPTS, before cpack copies it out and writes its
#     checksum): the three members of a .deb (debian-binary, control.tar.gz, data.tar.gz), which
#     CPack writes to disk with the umask and archives with the modes they got there, become
#     0644 in the ar headers, as dpkg-deb makes them.
if(NOT DEFINED CPACK_PACKAGE_FILES)
    file(GLOB_RECURSE entries LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
    foreach(entry "${CPACK_TEMPORARY_INSTALL_DIRECTORY}" ${entries})
        if(IS_SYMLINK "${entry}")
            continue()
        endif()
        set(permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
        set(executable OWNER_EXECUTE GROUP_EXECUTE WORLD_EXECUTE)
        if(NOT IS_DIRECTORY "${entry}")
            execute_process(COMMAND test -x "${entry}" RESULT_VARIABLE notExecutable)
            if(NOT notExecutable EQUAL 0)
                set(executable)
            endif()
        endif()
        file(CHMOD "${entry}" PERMISSIONS ${permissions} ${executable})
    endforeach()
    return()
endif()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(NOT package MATCHES "\\.deb$")
        continue()
    endif()
    # An ar archive: "!<arch>\n", then per member a 60-byte header (name 16, date 12, owner 6,
    # group 6, mode 8, size 10, "`\n") and its data, padded to an even length.
    set(mode "${CPACK_TOPLEVEL_DIRECTORY}/ar-member-mode")
    file(WRITE "${mode}" "100644  ")
    file(SIZE "${package}" size)
    set(at 8)
    math(EXPR last "${size} - 60")
    while(NOT at GREATER last)
        file(READ "${package}" header OFFSET ${at} LIMIT 60)
        string(SUBSTRING "${header}" 48 10 memberSize)
        string(STRIP "${memberSize}" memberSize)
        if(NOT memberSize MATCHES "^[0-9]+$")
            message(FATAL_ERROR "${package}: not an ar archive at offset ${at}")
        endif()
        math(EXPR modeAt "${at} + 40")
        execute_process(COMMAND dd "of=${package}" bs=1 seek=${modeAt} conv=notrunc status=none
            INPUT_FILE "${mode}" RESULT_VARIABLE result ERROR_VARIABLE out)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "${package}: the mode of the member at offset ${at} cannot be written: ${out}")
        endif()
        math(EXPR at "${at} + 60 + ${memberSize} + ${memberSize} % 2")
    endwhile()
    file(REMOVE "${mode}")
endforeach()
