#!/usr/bin/env bash
# Installs what building and testing the bootstrapper needs on Debian: CMake with Make and Ninja
# (a test builds with Ninja), the host compiler, MinGW-w64 for both Windows architectures, 32- and
# 64-bit Wine with a virtual display, GoogleTest, python3, zip and clang-format; clang with
# libFuzzer, openssl and osslsigncode for the release checks, with SoftHSM 2, the PKCS#11 engine
# and pkcs11-tool (opensc) for signing with a key in a token; NSIS, gnuplot and GNU time for the
# benchmark; OpenSSL's libcrypto, nlohmann/json and CLI11 for the payload tool. Safe to run again:
# it adds the i386 architecture only when it is missing, installs only missing packages, and
# returns at once when everything is present. Runs as root, or through sudo otherwise.
set -euo pipefail

packages=(cmake g++ make ninja-build mingw-w64 wine wine32:i386 wine64 xvfb xdotool imagemagick
          googletest libgtest-dev python3 zip clang-format
          clang libclang-rt-14-dev openssl osslsigncode softhsm2 libengine-pkcs11-openssl opensc
          nsis gnuplot-nox time
          libssl-dev nlohmann-json3-dev libcli11-dev)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    else
        sudo "$@"
    fi
}

installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

added_architecture=false
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386
    added_architecture=true
fi

missing=()
for package in "${packages[@]}"; do
    if ! installed "$package"; then
        missing+=("$package")
    fi
done

if [ "${#missing[@]}" -eq 0 ] && [ "$added_architecture" = false ]; then
    exit 0
fi
if [ "${#missing[@]}" -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    as_root apt-get update
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
