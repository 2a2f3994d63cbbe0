#!/usr/bin/env bash
# Configures, builds and runs every test suite. Extra arguments go to ctest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELDRA_BUILD_DIR:-$root/build}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
export CCACHE_NOHASHDIR=1
jobs=$(nproc)

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELDRA_BUILD_TESTS=ON -DVELDRA_WERROR=ON ${VELDRA_CMAKE_ARGS:-}
cmake --build "$build" -j "$jobs"
"$root/scripts/with-display.sh" ctest --test-dir "$build" -j "$jobs" --output-on-failure --no-tests=error "$@"
