#!/usr/bin/env bash
# Builds everything into build/ and runs the tests: the native tests, the checks of the built
# executable and of the build's input checks, and the end-to-end runs under Wine. Arguments go
# to ctest, so that a part of the suite can be run: `bash tools/run-tests.sh -L native`,
# `-R '^e2e\.test_silent_run$'`, `-LE slow`, `-j 4`. The parallel level (`-j N` here, else
# CTEST_PARALLEL_LEVEL, else the number of cores) is also what the builds that tests run of their
# own use, unless CMAKE_BUILD_PARALLEL_LEVEL says otherwise.
set -euo pipefail

repository="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$repository/build"

jobs="${CTEST_PARALLEL_LEVEL:-$(nproc)}"
arguments=("$@")
for ((index = 0; index < ${#arguments[@]}; index++)); do
    case "${arguments[index]}" in
        -j | --parallel)
            if ((index + 1 < ${#arguments[@]})); then
                jobs="${arguments[index + 1]}"
            fi
            ;;
        -j?* ) jobs="${arguments[index]#-j}" ;;
        --parallel=*) jobs="${arguments[index]#--parallel=}" ;;
    esac
done
export CTEST_PARALLEL_LEVEL="$jobs"

bash "$repository/tools/install-dependencies.sh"
cmake -S "$repository" -B "$build"
cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$jobs}"
ctest --test-dir "$build" --output-on-failure -j"$jobs" "$@"
