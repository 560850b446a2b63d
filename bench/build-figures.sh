#!/usr/bin/env bash
# Times what a clean `make run` builds (the release preset's settings in a fresh build
# directory, the program alone) and reports the size of the binary and the slowest steps.
#   bench/build-figures.sh      JOBS=n sets the parallel jobs (4 by default)
# The figures go to build/bench/results/build.txt as well. Needs cmake and ninja-build.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-4}
results=build/bench/results
# Beside, not in place of, build/release: its incremental state is left alone.
fresh=build/bench/fresh-release
mkdir -p "$results"
rm -rf "$fresh"
trap 'rm -rf "$fresh"' EXIT

now() { date +%s.%N; }
elapsed() { awk -v from="$1" -v to="$2" 'BEGIN { printf "%.1f s", to - from }'; }

begin=$(now)
cmake --preset release -B "$fresh" >/dev/null
configured=$(now)
cmake --build "$fresh" -j "$jobs" --target tarnwick >/dev/null
built=$(now)

binary=$fresh/tarnwick
compiler=$(awk -F= '/^CMAKE_CXX_COMPILER:/ { print $2 }' "$fresh/CMakeCache.txt")
{
    echo "Clean build of tarnwick ($(git describe --always --dirty), release preset, -j $jobs," \
        "$("$compiler" --version | head -1), load $(cut -d' ' -f1-3 /proc/loadavg) at the end):"
    echo "  configure $(elapsed "$begin" "$configured"), build $(elapsed "$configured" "$built")," \
        "total $(elapsed "$begin" "$built")"
    echo "  binary $(stat -c %s "$binary") bytes; sections over 4 KiB:"
    size -A -d "$binary" | awk 'NR > 2 && $2 > 4096 { printf "    %-20s %9d\n", $1, $2 }'
    echo "  slowest steps (wall time of each, from ninja's log):"
    # Each line of the log: start and end in ms, mtime, output, command hash.
    awk -F'\t' '!/^#/ { printf "%8.1f s  %s\n", ($2 - $1) / 1000, $4 }' "$fresh/.ninja_log" |
        sort -rn | head -6 | sed 's/^/  /'
} | tee "$results/build.txt"
