# Labels for running part of the suite (ctest -L <label>): every test's name starts with its
# suite and a dot, and the suite is its label:
#   native   the bootstrapper's sources against the stand-in of the Windows functions
#   payload  the payload tool (its own tests, the tool on built setups, its Windows build)
#   pe       the built executables and the build's own checks of manifests and settings
#   e2e      the real setup under Wine
#   kit      the installed kit and its packages, used by a product's project
#   release  reproducible and signed builds
#   bench    the benchmark's report and its quick run
# A test that builds trees of its own or waits out a real time limit also carries "slow", set
# where it is registered.
include_guard(GLOBAL)

set(_bootstrap_test_suites native payload pe e2e kit release bench)

# Gives every test that add_test() registers in the current directory the label of its name's
# suite, once the directory has been read to its end; stops the configure for a name without a
# suite, so that no test escapes every label. Call it anywhere in each directory that registers
# tests. (The tests gtest_discover_tests() finds get theirs through its PROPERTIES.)
macro(bootstrap_label_tests_by_suite)
    cmake_language(DEFER CALL _bootstrap_label_tests_of_this_directory)
endmacro()

function(_bootstrap_label_tests_of_this_directory)
    get_property(tests DIRECTORY PROPERTY TESTS)
    foreach(test IN LISTS tests)
        string(REGEX MATCH "^[a-z0-9]+" suite "${test}")
        if(NOT test MATCHES "^[a-z0-9]+\\." OR NOT suite IN_LIST _bootstrap_test_suites)
            message(FATAL_ERROR "The test \"${test}\" has no suite prefix (one of "
                "${_bootstrap_test_suites}, then a dot)")
        endif()
        set_property(TEST "${test}" APPEND PROPERTY LABELS "${suite}")
    endforeach()
endfunction()
