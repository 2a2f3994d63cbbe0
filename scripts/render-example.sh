#!/usr/bin/env bash
# Builds the library and its example host, then renders the bundled map (Natural Earth vector tiles,
# a GeoJSON source) to a PNG: map.png in the repository unless a file is given. Extra arguments after
# the file go to the example (see examples/render_png/main.cpp for --center, --zoom, --size ...).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELDRA_BUILD_DIR:-$root/build-example}
out=${1:-$root/map.png}
shift || true
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
export CCACHE_NOHASHDIR=1
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELDRA_BUILD_TESTS=OFF
cmake --build "$build" -j "$(nproc)" --target veldra-render
QT_QPA_PLATFORM=xcb "$root/scripts/with-display.sh" "$build/veldra-render" --output "$out" "$@"
