#!/usr/bin/env bash
# Builds everything into build/ and runs every test: the native tests, the checks of the
# built executable and of the build's input checks, and the end-to-end runs under Wine.
set -euo pipefail

repository="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$repository/build"
jobs="$(nproc)"

bash "$repository/tools/install-dependencies.sh"
cmake -S "$repository" -B "$build"
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure -j"$jobs"
