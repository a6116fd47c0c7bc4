#!/usr/bin/env bash
# Installs every Debian 12 package Velmor needs to build, test and run.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

PACKAGES=(
    # toolchain
    build-essential cmake ninja-build g++ clang clang-format libclang-rt-14-dev pkg-config git
    # Qt 6 (Core, Network, Gui, Widgets, Test)
    qt6-base-dev qt6-base-dev-tools libgl-dev
    # tags
    libtag1-dev
    # local player
    libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base
    gstreamer1.0-plugins-good gstreamer1.0-tools
    # HTTP, stream validation
    libcpp-httplib-dev libmpg123-dev
    # tests and benchmarks
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    # test media
    lame sox python3 python3-mutagen
)

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
