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

# Once more under a locale with a decimal comma: Qt applications take the C
# library's locale from the environment, so number text must not follow it.
if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
  echo "The de_DE.UTF-8 locale is missing: run scripts/install-deps.sh" >&2
  exit 1
fi
LC_ALL=de_DE.UTF-8 "$root/scripts/with-display.sh" ctest --test-dir "$build" -j "$jobs" --output-on-failure --no-tests=error "$@"
