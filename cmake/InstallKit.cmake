# The kit a release engineer installs (cmake --install, or the .tar.gz and .deb that CPack makes):
#   bin/lumivane-payload
#   share/lumivane-bootstrap/  TesqarLumivaneSetupStub.exe, Bootstrap.manifest, PayloadResources.h
#   lib/cmake/LumivaneBootstrap/  the CMake package: lumivane_add_setup() and the modules it uses
# The package lies under lib/cmake rather than the multiarch library folder, where a project
# that enables no language (and so knows no library architecture) would not look.
include_guard(GLOBAL)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(kitCMakeDir "lib/cmake/LumivaneBootstrap")
# The folders the install makes are 0755 (install() gives the files 0644 and the tool 0755
# itself). CMake still makes them with the umask's bits cleared, so CPack's packages get their
# modes from KitPackagePermissions.cmake below.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS lumivane-payload EXPORT LumivaneBootstrapTargets
    RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES
        "${CMAKE_SOURCE_DIR}/bootstrap/resources/Bootstrap.manifest"
        "${CMAKE_SOURCE_DIR}/bootstrap/resources/PayloadResources.h"
    DESTINATION "${PAYLOAD_TOOL_DATA_DIR}")

# Without the Windows sub-builds there is no stub, and without it no way to make a setup.
if(BOOTSTRAP_WINDOWS_BUILDS)
    install(FILES "${BOOTSTRAP_STUB_EXECUTABLE}" DESTINATION "${PAYLOAD_TOOL_DATA_DIR}")
    install(EXPORT LumivaneBootstrapTargets NAMESPACE LumivaneBootstrap::
        DESTINATION "${kitCMakeDir}")
    configure_package_config_file("${CMAKE_SOURCE_DIR}/cmake/LumivaneBootstrapConfig.cmake.in"
        "${CMAKE_BINARY_DIR}/kit/LumivaneBootstrapConfig.cmake"
        INSTALL_DESTINATION "${kitCMakeDir}"
        PATH_VARS PAYLOAD_TOOL_DATA_DIR)
    # The kit's version is the bootstrapper's (the tool's --version says the same).
    write_basic_package_version_file("${CMAKE_BINARY_DIR}/kit/LumivaneBootstrapConfigVersion.cmake"
        VERSION "${BOOTSTRAP_PRODUCT_VERSION}" COMPATIBILITY SameMajorVersion)
    install(FILES
            "${CMAKE_BINARY_DIR}/kit/LumivaneBootstrapConfig.cmake"
            "${CMAKE_BINARY_DIR}/kit/LumivaneBootstrapConfigVersion.cmake"
            "${CMAKE_SOURCE_DIR}/cmake/LumivaneSetup.cmake"
            "${CMAKE_SOURCE_DIR}/cmake/PayloadManifest.cmake"
            "${CMAKE_SOURCE_DIR}/cmake/PayloadRows.cmake"
            "${CMAKE_SOURCE_DIR}/cmake/PackBootstrapper.cmake"
            "${CMAKE_SOURCE_DIR}/cmake/Signing.cmake"
        DESTINATION "${kitCMakeDir}")
endif()

# CPack: the same files as a .tar.gz and a .deb (package lumivane-bootstrap). The .deb depends
# on the shared libraries the tool links (found by dpkg-shlibdeps) and only recommends
# osslsigncode and openssl, which signing needs.
set(CPACK_PACKAGE_NAME "lumivane-bootstrap")
set(CPACK_PACKAGE_VENDOR "Example Company (placeholder)")
set(CPACK_PACKAGE_VERSION "${BOOTSTRAP_PRODUCT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Tesqar Lumivane bootstrapper kit: payload tool, payload-free stub and CMake package")
set(CPACK_PACKAGE_CONTACT "${BOOTSTRAP_SUPPORT_EMAIL}")
set(CPACK_GENERATOR "TGZ;DEB")
set(CPACK_PACKAGE_FILE_NAME "lumivane-bootstrap-${BOOTSTRAP_PRODUCT_VERSION}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "osslsigncode, openssl")
set(CPACK_DEBIAN_PACKAGE_SECTION "devel")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Beside each package, its SHA-256 in sha256sum's format (<package>.sha256).
set(CPACK_PACKAGE_CHECKSUM SHA256)
# The folders' and files' modes in the packages, whatever the umask.
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_SOURCE_DIR}/cmake/KitPackagePermissions.cmake")
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_SOURCE_DIR}/cmake/KitPackagePermissions.cmake")
# The archives' dates (file entries, the .deb's members, the gzip headers) are SOURCE_DATE_EPOCH
# when CPack's environment holds it; a cpack run without it takes the one this build was
# configured with, so that two builds of one tree with one SOURCE_DATE_EPOCH give the same
# packages byte for byte, whenever they are made.
if(NOT BOOTSTRAP_SOURCE_DATE_EPOCH STREQUAL "")
    set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_BINARY_DIR}/kit/CPackSourceDateEpoch.cmake")
    file(CONFIGURE OUTPUT "${CPACK_PROJECT_CONFIG_FILE}" CONTENT [[
# Read by cpack for each package; written by InstallKit.cmake.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    set(ENV{SOURCE_DATE_EPOCH} "@BOOTSTRAP_SOURCE_DATE_EPOCH@")
endif()
]] @ONLY)
endif()
include(CPack)
