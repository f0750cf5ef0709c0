# The payload tool's Windows build and its package, made whenever the Windows sub-builds are on
# (with or without the tests):
#   payload-tool-windows   payload/ configured on its own with MinGW-w64 for x86_64 (its POSIX
#                          thread model, which GoogleTest needs), giving
#                          <build>/payload-windows/lumivane-payload.exe and, with the tests,
#                          its GoogleTest suite tests-payload/payload_tool_tests.exe
#   payload-tool-windows-package
#                          <build>/lumivane-payload-<version>-windows-x86_64.zip: the tool and
#                          the licence notices of what it links in (libstdc++, libgcc and
#                          winpthreads from MinGW-w64, nlohmann/json, CLI11), with its .sha256
# Sets PAYLOAD_WINDOWS_TOOL and, when the suite is built, PAYLOAD_WINDOWS_TESTS for tests/payload,
# which runs both under Wine. Not on a Windows host, whose own build of the tool is the Windows
# one.
include_guard(GLOBAL)
include("${CMAKE_CURRENT_LIST_DIR}/ReproducibleZip.cmake")

set(PAYLOAD_WINDOWS_TOOL "")
set(PAYLOAD_WINDOWS_TESTS "")
if(NOT BOOTSTRAP_WINDOWS_BUILDS OR CMAKE_HOST_WIN32)
    return()
endif()

set(PAYLOAD_GOOGLETEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH
    "GoogleTest's sources (Debian: googletest), built with MinGW-w64 for the tool's Windows tests")
set(windowsTests OFF)
if(BUILD_TESTING AND EXISTS "${PAYLOAD_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt")
    set(windowsTests ON)
elseif(BUILD_TESTING)
    message(STATUS "payload.windows_build skipped: no GoogleTest sources at ${PAYLOAD_GOOGLETEST_SOURCE_DIR}")
endif()

# The host's two header-only libraries, from a folder that holds them alone: the host's own
# include folder would bring its C library's headers.
find_path(PAYLOAD_JSON_INCLUDE_DIR nlohmann/json.hpp)
find_path(PAYLOAD_CLI11_INCLUDE_DIR CLI/CLI.hpp)
set(windowsHeaders "${CMAKE_BINARY_DIR}/payload-windows-headers")
file(MAKE_DIRECTORY "${windowsHeaders}")
foreach(header nlohmann:PAYLOAD_JSON_INCLUDE_DIR CLI:PAYLOAD_CLI11_INCLUDE_DIR)
    string(REPLACE ":" ";" header "${header}")
    list(GET header 0 folder)
    list(GET header 1 variable)
    file(CREATE_LINK "${${variable}}/${folder}" "${windowsHeaders}/${folder}" SYMBOLIC)
endforeach()

# The settings reach the sub-build through an initial cache file written with every value
# escaped; the suite's inputs as Windows paths (the Z: drive maps the Unix root). The link's
# time stamp is this build's SOURCE_DATE_EPOCH (0 without one), so that the tool, and with it
# its package, is the same in every build directory.
set(windowsDir "${CMAKE_BINARY_DIR}/payload-windows")
set(PAYLOAD_WINDOWS_TEST_WORK_DIR "${CMAKE_BINARY_DIR}/tests-payload/windows-work")
set(windowsSettingsText "# Settings of the payload tool's Windows build, written by PayloadToolWindows.cmake.\n")
set(windowsSettingsList
    "CMAKE_BUILD_TYPE:STRING=Release"
    "BUILD_TESTING:BOOL=${windowsTests}"
    "BOOTSTRAP_PRODUCT_VERSION:STRING=${BOOTSTRAP_PRODUCT_VERSION}"
    "PAYLOAD_TOOL_TIME_STAMP:STRING=${BOOTSTRAP_TIME_STAMP}"
    "PAYLOAD_HEADER_ONLY_INCLUDE_DIR:PATH=${windowsHeaders}")
if(windowsTests)
    file(MAKE_DIRECTORY "${PAYLOAD_WINDOWS_TEST_WORK_DIR}/cases")
    list(APPEND windowsSettingsList
        "PAYLOAD_GOOGLETEST_SOURCE_DIR:PATH=${PAYLOAD_GOOGLETEST_SOURCE_DIR}"
        "PAYLOAD_TEST_EXECUTABLE:STRING=Z:${BOOTSTRAP_EXECUTABLE}"
        "PAYLOAD_TEST_STUB:STRING=Z:${BOOTSTRAP_STUB_EXECUTABLE}"
        "PAYLOAD_TEST_MANIFEST:STRING=Z:${BOOTSTRAP_PAYLOAD_MANIFEST_IN_USE}"
        "PAYLOAD_TEST_APPLICATION_MANIFEST:STRING=Z:${CMAKE_SOURCE_DIR}/bootstrap/resources/Bootstrap.manifest"
        "PAYLOAD_TEST_COMPANY_NAME:STRING=${BOOTSTRAP_COMPANY_NAME}"
        "PAYLOAD_TEST_WORK_DIR:STRING=Z:${PAYLOAD_WINDOWS_TEST_WORK_DIR}/cases")
endif()
foreach(setting IN LISTS windowsSettingsList)
    string(REGEX MATCH "^([^:]+):([^=]+)=(.*)$" unused "${setting}")
    bootstrap_cmake_cache_line(line "${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}" "${CMAKE_MATCH_3}")
    string(APPEND windowsSettingsText "${line}")
endforeach()
set(windowsSettings "${CMAKE_BINARY_DIR}/payload-windows-settings.cmake")
file(WRITE "${windowsSettings}.new" "${windowsSettingsText}")
configure_file("${windowsSettings}.new" "${windowsSettings}" COPYONLY)

set(PAYLOAD_WINDOWS_TOOL "${windowsDir}/lumivane-payload.exe")
set(windowsProducts "${PAYLOAD_WINDOWS_TOOL}")
if(windowsTests)
    set(PAYLOAD_WINDOWS_TESTS "${windowsDir}/tests-payload/payload_tool_tests.exe")
    list(APPEND windowsProducts "${PAYLOAD_WINDOWS_TESTS}")
endif()
ExternalProject_Add(payload-tool-windows
    SOURCE_DIR "${CMAKE_SOURCE_DIR}/payload"
    BINARY_DIR "${windowsDir}"
    PREFIX "${CMAKE_BINARY_DIR}/external/payload-tool-windows"
    CMAKE_ARGS
        "-DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/toolchains/mingw-x86_64.cmake"
        # The posix thread model, whose libstdc++ has the std::mutex GoogleTest needs.
        -DMINGW_W64_THREAD_MODEL=posix
        -C "${windowsSettings}"
    INSTALL_COMMAND ""
    BUILD_ALWAYS TRUE
    USES_TERMINAL_BUILD TRUE
    BUILD_BYPRODUCTS ${windowsProducts})
ExternalProject_Add_StepDependencies(payload-tool-windows configure "${windowsSettings}")

# The package. The licence notices are the Debian packages' copyright files of what the tool
# links in statically: the GCC runtime (libstdc++ and libgcc, under the GCC Runtime Library
# Exception), the MinGW-w64 runtime (its start-up code and winpthreads), and the two
# header-only libraries.
set(PAYLOAD_WINDOWS_PACKAGE_NAME "lumivane-payload-${BOOTSTRAP_PRODUCT_VERSION}-windows-x86_64")
set(PAYLOAD_WINDOWS_PACKAGE "${CMAKE_BINARY_DIR}/${PAYLOAD_WINDOWS_PACKAGE_NAME}.zip")
set(licenceFiles)
set(missingLicences)
foreach(notice
        "gcc-runtime:/usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright"
        "mingw-w64-runtime:/usr/share/doc/mingw-w64-x86-64-dev/copyright"
        "nlohmann-json:/usr/share/doc/nlohmann-json3-dev/copyright"
        "cli11:/usr/share/doc/libcli11-dev/copyright")
    string(REGEX MATCH "^([^:]+):(.*)$" unused "${notice}")
    set(name "${CMAKE_MATCH_1}")
    string(TOUPPER "PAYLOAD_WINDOWS_LICENCE_${name}" variable)
    string(REPLACE "-" "_" variable "${variable}")
    set(${variable} "${CMAKE_MATCH_2}" CACHE FILEPATH
        "Licence notice of ${name} for the Windows payload tool's package")
    if(EXISTS "${${variable}}")
        list(APPEND licenceFiles "${PAYLOAD_WINDOWS_PACKAGE_NAME}/licences/${name}.txt" "${${variable}}")
    else()
        list(APPEND missingLicences "${variable} (${${variable}})")
    endif()
endforeach()
if(missingLicences)
    list(JOIN missingLicences ", " missingLicences)
    message(STATUS "${PAYLOAD_WINDOWS_PACKAGE_NAME}.zip will not be made: no licence notice at ${missingLicences}")
    set(PAYLOAD_WINDOWS_PACKAGE "")
    return()
endif()
bootstrap_add_reproducible_zip(payload-tool-windows-package
    OUTPUT "${PAYLOAD_WINDOWS_PACKAGE}"
    CHECKSUM
    TIME "${BOOTSTRAP_TIME_STAMP}"
    FILES "${PAYLOAD_WINDOWS_PACKAGE_NAME}/lumivane-payload.exe" "${PAYLOAD_WINDOWS_TOOL}"
        ${licenceFiles}
    EXECUTABLES "${PAYLOAD_WINDOWS_PACKAGE_NAME}/lumivane-payload.exe"
    DEPENDS payload-tool-windows)
