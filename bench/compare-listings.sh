#!/usr/bin/env bash
# Compares two builds of the program on everything they can be given: the workloads of
# bench/make-workloads.sh (when made), the fixtures, the examples and the fuzz corpora, each under
# a range of option sets, read from a named file, from standard input and from a pipe, whole and
# damaged (cut short, a byte changed), and written to a full device. Listing, messages and exit
# status must be the same byte for byte.
#   bench/compare-listings.sh OLD-PROGRAM NEW-PROGRAM
# Prints the number of runs compared and every difference; exits 1 if there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

if (($# != 2)); then
    echo "usage: bench/compare-listings.sh OLD-PROGRAM NEW-PROGRAM" >&2
    exit 2
fi
old=$(realpath "$1")
new=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

option_sets=(
    ""
    "--original"
    "--original --data-base-bin"
    "--data-base-dec --no-destination-comments"
    "-l L_"
    "-l L_ --data-base-dec --original"
    "-l LongPfx --no-destination-comments"
    "--no-addresses"
    "--no-addresses --original --data-base-bin"
)

runs=0
differences=0

# One run of each program, the same way; the listing and messages are compared by digest, so
# that large listings need no room.
compare() {
    local how=$1 input=$2
    shift 2
    local -a outcome=()
    for program in "$old" "$new"; do
        local status=0
        case $how in
        file) "$program" "$@" "$input" >"$work/out" 2>"$work/err" || status=$? ;;
        stdin) "$program" "$@" - <"$input" >"$work/out" 2>"$work/err" || status=$? ;;
        pipe) cat "$input" | "$program" "$@" - >"$work/out" 2>"$work/err" || status=$? ;;
        full) "$program" "$@" "$input" >/dev/full 2>"$work/err" || status=$? ;;
        esac
        [[ $how == full ]] && : >"$work/out"
        outcome+=("$(cat "$work/out" "$work/err" | md5sum | cut -d' ' -f1) $(md5sum <"$work/err" | cut -c1-8) $status")
    done
    runs=$((runs + 1))
    if [[ ${outcome[0]} != "${outcome[1]}" ]]; then
        differences=$((differences + 1))
        echo "differs: $how $* $input (${outcome[0]} / ${outcome[1]})"
    fi
}

small=()
for file in tests/fixtures/* examples/* fuzz/corpus/*/*; do
    [[ -f $file && $file != *.c && $file != *.sh && $file != *.symbols ]] && small+=("$file")
done

# Damaged copies: cut short at a few places, and one byte changed near the start, the middle
# and the end, from a fixed seed.
mkdir -p "$work/damaged"
python3 - "$work/damaged" tests/fixtures/* examples/*.hex examples/*.srec examples/*.generic <<'EOF'
import random, sys
from pathlib import Path
out = Path(sys.argv[1])
rng = random.Random(16)
for name in sys.argv[2:]:
    path = Path(name)
    if path.suffix in (".c", ".sh", ".symbols"):
        continue
    data = path.read_bytes()
    if not data:
        continue
    stem = path.name
    for cut in (len(data) // 3, len(data) // 2 + 1, len(data) - 1):
        (out / f"{stem}.cut{cut}").write_bytes(data[:cut])
    for place in (5, len(data) // 2, len(data) - 3):
        place = max(0, min(place, len(data) - 1))
        for value in (rng.randrange(256), ord("G"), ord("\r"), 0):
            changed = bytearray(data)
            changed[place] = value
            (out / f"{stem}.at{place}-{value}").write_bytes(bytes(changed))
EOF
small+=("$work"/damaged/*)

for input in "${small[@]}"; do
    for options in "${option_sets[@]}"; do
        # shellcheck disable=SC2086 # the option sets are words
        for how in file stdin pipe; do
            compare "$how" "$input" $options
        done
    done
    compare full "$input"
done

for input in build/bench/image-4m.{hex,srec,generic} build/bench/image-256k.{hex,srec,generic} \
    build/bench/libcode.hex build/bench/random-2m.hex; do
    [[ -f $input ]] || continue
    for options in "${option_sets[@]}"; do
        # shellcheck disable=SC2086
        compare file "$input" $options
    done
    compare pipe "$input"
done
[[ -f build/bench/image-64m.srec ]] && compare file build/bench/image-64m.srec

echo "$runs runs compared, $differences differ"
((differences == 0))
