#!/usr/bin/env bash
# Builds the demo bootstrapper into build/ and runs it under Wine in silent mode, in a Wine
# prefix of its own under build/. Exits with the bootstrapper's exit code.
set -euo pipefail

repository="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$repository/build"

bash "$repository/tools/install-dependencies.sh"
cmake -S "$repository" -B "$build"
# Only the setup and what it is made of (the stub, the demo payload, the payload tool): the
# tests are built by tools/run-tests.sh.
cmake --build "$build" --target bootstrapper -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

export WINEPREFIX="$build/wine-demo"
export WINEDEBUG=-all
# No Mono or Gecko prompts while the prefix is created.
export WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k || true' EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "Creating the Wine prefix $WINEPREFIX"
    wineboot -i >/dev/null 2>&1
fi
# A new prefix reports Windows 7; the bootstrapper needs Windows 8 or newer.
wine reg add 'HKCU\Software\Wine' /v Version /d win10 /f >/dev/null 2>&1

executable="Z:$(echo "$build/TesqarLumivaneSetup.exe" | tr / '\\')"
# Started through cmd, the GUI-subsystem program shares cmd's console, whose output reaches
# this terminal.
status=0
wine cmd /c "$executable" --acceptEulaAndAutoInstall || status=$?
echo "TesqarLumivaneSetup.exe exited with $status"
exit "$status"
