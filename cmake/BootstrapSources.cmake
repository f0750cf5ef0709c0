# The bootstrapper's sources, listed once. The bootstrapper project (bootstrap/CMakeLists.txt)
# builds the executable from them; the native tests, which build with the host compiler in
# the top-level project, may take what they need from the same list.
#   BOOTSTRAP_SOURCE_DIR  the include root of the sources (includes are written from here)
#   BOOTSTRAP_SOURCES     every source and header, as absolute paths
include_guard(GLOBAL)

get_filename_component(BOOTSTRAP_SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/../bootstrap" ABSOLUTE)

set(BOOTSTRAP_SOURCES)
foreach(source IN ITEMS
        startup/Main.cpp
        startup/CommandLine.cpp
        startup/CommandLine.h
        startup/Console.cpp
        startup/Console.h
        startup/Elevation.cpp
        startup/Elevation.h
        startup/SessionDrivePaths.cpp
        startup/SessionDrivePaths.h
        startup/DllSearch.cpp
        startup/DllSearch.h
        startup/LoadConfiguration.cpp
        startup/DelayLoadFailure.cpp
        install/InstallationDriver.cpp
        install/InstallationDriver.h
        install/ExtractedFiles.cpp
        install/ExtractedFiles.h
        install/RunDirectory.cpp
        install/RunDirectory.h
        install/LeftoverRunDirectories.cpp
        install/LeftoverRunDirectories.h
        install/SystemRequirements.cpp
        install/SystemRequirements.h
        install/ProcessorFeatures.cpp
        install/ProcessorFeatures.h
        install/PayloadExtraction.cpp
        install/PayloadExtraction.h
        install/RuntimeRedistributable.cpp
        install/RuntimeRedistributable.h
        install/InstallerImports.cpp
        install/InstallerImports.h
        install/ImportTable.cpp
        install/ImportTable.h
        install/ReleaseSettings.cpp
        install/ReleaseSettings.h
        services/WideException.h
        services/ScopeExit.h
        services/UniqueHandle.h
        services/FileHandles.cpp
        services/FileHandles.h
        services/EmbeddedResource.cpp
        services/EmbeddedResource.h
        services/FatalError.cpp
        services/FatalError.h
        services/ConsoleOutput.cpp
        services/ConsoleOutput.h
        services/ProcessRunner.cpp
        services/ProcessRunner.h
        services/RetryWhileInUse.cpp
        services/RetryWhileInUse.h
        services/TemporaryDirectory.cpp
        services/TemporaryDirectory.h
        services/MachineTemporaryDirectory.cpp
        services/MachineTemporaryDirectory.h
        services/SystemFolders.cpp
        services/SystemFolders.h
        services/ReleaseTexts.cpp
        services/ReleaseTexts.h
        services/SystemRandom.cpp
        services/SystemRandom.h
        resources/PayloadResources.h)
    list(APPEND BOOTSTRAP_SOURCES "${BOOTSTRAP_SOURCE_DIR}/${source}")
endforeach()
