#!/bin/sh
# Runs every fuzz target for the given number of seconds each.
# Usage: tools/run-fuzzers.sh <seconds> [build directory, default build-fuzz]
# The build directory must be configured with clang and -DVELDRA_FUZZ=ON. Each
# target grows its own corpus under <build>/fuzz-corpus/<name>, seeded from
# fuzz/corpus/<name>, with fuzz/<name>.dict as its dictionary when there is one;
# crashes are written to <build>/fuzz-crashes/.
set -eu
seconds=${1:?usage: tools/run-fuzzers.sh <seconds> [build directory]}
build=${2:-build-fuzz}
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$build/fuzz-crashes"
status=0
for seeds in "$root"/fuzz/corpus/*/; do
    name=$(basename "$seeds")
    program="$build/fuzz_$name"
    if [ ! -x "$program" ]; then
        echo "missing $program (configure with -DVELDRA_FUZZ=ON and build)" >&2
        exit 2
    fi
    corpus="$build/fuzz-corpus/$name"
    mkdir -p "$corpus"
    echo "== $name: $seconds s"
    # The renderer's target draws with real GL: an X display, and a still takes seconds under the sanitizers.
    platform=offscreen display= timeout=10 dict=
    if [ -f "$root/fuzz/$name.dict" ]; then
        dict="-dict=$root/fuzz/$name.dict"
    fi
    if [ "$name" = render ]; then
        platform=xcb display="$root/scripts/with-display.sh" timeout=90
    fi
    if ! QT_QPA_PLATFORM=$platform UBSAN_OPTIONS="suppressions=$root/fuzz/ubsan.supp" $display "$program" -max_total_time="$seconds" -timeout=$timeout -rss_limit_mb=4096 $dict \
        -artifact_prefix="$build/fuzz-crashes/$name-" "$corpus" "$seeds"; then
        echo "== $name found a failure" >&2
        status=1
    fi
done
exit $status
