#!/usr/bin/env bash
# Configures, builds and installs the library (into ./install unless a prefix is given).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELDRA_BUILD_DIR:-$root/build}
prefix=${1:-$root/install}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELDRA_WERROR=OFF -DCMAKE_INSTALL_PREFIX="$prefix"
cmake --build "$build" -j "$(nproc)"
cmake --install "$build"
