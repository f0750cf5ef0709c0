# Reading the payload rows from bootstrap/resources/PayloadResources.h, the one list of them that
# the bootstrapper and the payload tool compile in: the build and lumivane_add_setup() take the
# manifest's rows, their extensions and the rows' roles from there.
include_guard(GLOBAL)

# Reads the payload rows of the X-macro list in <header>. Sets, in the caller's scope:
#   <prefix>_ROWS            the data-resource names, in table order
#   <prefix>_NAME_<row>      the name resource of <row>
#   <prefix>_EXTENSION_<row> the extension the file name of <row> must end in
#   <prefix>_INSTALLER_ROW, <prefix>_REDISTRIBUTABLE_ROW the rows of the installer's main
#                            program and of the runtime redistributable
#   <prefix>_DATA_TYPE, <prefix>_NAME_TYPE the two resource types
#   <prefix>_MAX_IMAGE_SIZE  the largest SizeOfImage of a setup, in bytes (decimal)
function(bootstrap_read_payload_rows header prefix)
    if(NOT EXISTS "${header}")
        message(FATAL_ERROR "Payload resource list not found: ${header}")
    endif()
    file(READ "${header}" content)
    string(REGEX MATCHALL "[ \t]ROW\\([ \t]*[A-Za-z0-9_]+[ \t]*,[ \t]*[A-Za-z0-9_]+[ \t]*,[ \t]*\"[^\"]*\"[ \t]*\\)"
        entries "${content}")
    set(rows)
    foreach(entry IN LISTS entries)
        string(REGEX MATCH "ROW\\([ \t]*([A-Za-z0-9_]+)[ \t]*,[ \t]*([A-Za-z0-9_]+)[ \t]*,[ \t]*\"([^\"]*)\""
            unused "${entry}")
        list(APPEND rows "${CMAKE_MATCH_1}")
        set(${prefix}_NAME_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}" PARENT_SCOPE)
        set(${prefix}_EXTENSION_${CMAKE_MATCH_1} "${CMAKE_MATCH_3}" PARENT_SCOPE)
    endforeach()
    # Every ROW( of the list must be one the expression above reads.
    string(REGEX MATCHALL "[ \t]ROW\\(" written "${content}")
    list(LENGTH written writtenCount)
    list(LENGTH entries readCount)
    if(readCount EQUAL 0 OR NOT readCount EQUAL writtenCount)
        message(FATAL_ERROR "${header}: every row of BOOTSTRAP_PAYLOAD_ROWS must have the form ROW(DATA_RESOURCE, NAME_RESOURCE, \".ext\")")
    endif()
    foreach(role INSTALLER REDISTRIBUTABLE)
        if(NOT content MATCHES "#define[ \t]+BOOTSTRAP_${role}_ROW[ \t]+([A-Za-z0-9_]+)"
                OR NOT CMAKE_MATCH_1 IN_LIST rows)
            message(FATAL_ERROR "${header}: BOOTSTRAP_${role}_ROW must name one of the rows of BOOTSTRAP_PAYLOAD_ROWS")
        endif()
        set(${prefix}_${role}_ROW "${CMAKE_MATCH_1}" PARENT_SCOPE)
    endforeach()
    foreach(kind DATA NAME)
        if(NOT content MATCHES "#define[ \t]+BOOTSTRAP_${kind}_RESOURCE_TYPE[ \t]+\"([A-Z]+)\"")
            message(FATAL_ERROR "${header}: BOOTSTRAP_${kind}_RESOURCE_TYPE not found")
        endif()
        set(${prefix}_${kind}_TYPE "${CMAKE_MATCH_1}" PARENT_SCOPE)
    endforeach()
    if(NOT content MATCHES "#define[ \t]+BOOTSTRAP_MAX_IMAGE_SIZE[ \t]+(0x[0-9A-Fa-f]+)")
        message(FATAL_ERROR "${header}: BOOTSTRAP_MAX_IMAGE_SIZE not found")
    endif()
    set(${prefix}_MAX_IMAGE_SIZE_HEX "${CMAKE_MATCH_1}" PARENT_SCOPE)
    math(EXPR largest "${CMAKE_MATCH_1}")
    set(${prefix}_MAX_IMAGE_SIZE "${largest}" PARENT_SCOPE)
    set(${prefix}_ROWS "${rows}" PARENT_SCOPE)
endfunction()
