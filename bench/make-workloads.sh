#!/usr/bin/env bash
# Makes the benchmark's program images under build/bench/ (never committed):
#   image-4m.{bin,hex,srec,generic}    the workload's code tiled to fill 4 MiB, in the three formats
#   image-64m.srec                     the same tiled to 64 MiB (S3 records: 32-bit addresses)
#   image-256k.{bin,hex,srec,generic}  its first 256 KiB, the largest flash of a classic AVR
#   libcode.{bin,hex}                  untiled real code: the code sections of every object in the
#                                      installed libc, libm, libgcc, libprintf_flt and libscanf_flt
#                                      of every multilib variant, one after another
#   random-2m.{bin,hex}                2 MiB of random words from a fixed seed, the same every time
#   code.hex                           the workload's own code (about 18 KB) as Intel HEX8: a
#                                      real firmware image
# Needs Debian's gcc-avr, avr-libc, binutils-avr, srecord and python3.
set -euo pipefail
cd "$(dirname "$0")/.."

source=bench/workload
out=build/bench
kibibyte=1024
mebibyte=$((1024 * kibibyte))
jobs=${JOBS:-4}

missing=()
for tool in avr-gcc:gcc-avr avr-objcopy:binutils-avr avr-ar:binutils-avr avr-size:binutils-avr \
    srec_cat:srecord python3:python3; do
    command -v "${tool%%:*}" >/dev/null || missing+=("${tool#*:}")
done
[[ -f /usr/lib/avr/include/avr/io.h ]] || missing+=(avr-libc)
if ((${#missing[@]})); then
    echo "make-workloads.sh: missing tools; install them with" >&2
    echo "  apt-get install $(printf '%s\n' "${missing[@]}" | sort -u | tr '\n' ' ')" >&2
    exit 1
fi

mkdir -p "$out"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# -Os, as firmware is built; the float printf and scanf pull in their real library code.
avr-gcc -mmcu=atmega2560 -Os -std=c11 -Wall -Wextra -Werror -o "$out/workload.elf" \
    "$source"/*.c -Wl,-u,vfprintf -lprintf_flt -Wl,-u,vfscanf -lscanf_flt -lm
avr-objcopy -j .text -j .data -O binary "$out/workload.elf" "$out/code.bin"

# Repeats code.bin into $1 until it holds exactly $2 bytes (the last copy cut short).
tile() {
    cp "$out/code.bin" "$1"
    while (($(stat -c %s "$1") < $2)); do
        cat "$1" "$1" >"$1.tmp"
        mv "$1.tmp" "$1"
    done
    truncate -s "$2" "$1"
}

# Intel HEX8 with 16 data bytes a record, as the AVR toolchain writes it; beyond 64 KiB the
# extended linear address records (type 04) carry the upper address bits.
write_hex() {
    srec_cat "$1.bin" -binary -o "$1.hex" -Intel -output-block-size=16
}

# Besides Intel HEX8: S3 records with 32 data bytes, and Atmel Generic, written here since
# srec_cat stops at 128 KiB in that format: one line a word, its 24-bit word address and the
# word as a number (low byte first in memory).
write_formats() {
    write_hex "$1"
    srec_cat "$1.bin" -binary -o "$1.srec" -Motorola -address-length=4
    od -An -v -w2 -tx2 --endian=little "$1.bin" |
        awk '{ printf "%06X:%s\n", NR - 1, toupper($1) }' >"$1.generic"
}

write_hex "$out/code"

tile "$out/image-4m.bin" $((4 * mebibyte))
write_formats "$out/image-4m"

head -c $((256 * kibibyte)) "$out/image-4m.bin" >"$out/image-256k.bin"
write_formats "$out/image-256k"

tile "$out/image-64m.bin" $((64 * mebibyte))
srec_cat "$out/image-64m.bin" -binary -o "$out/image-64m.srec" -Motorola -address-length=4
rm "$out/image-64m.bin"

# Untiled real code: every library in a fixed order (the paths sorted), every member in the
# archive's order. Each member's code sections are written on their own (an object without
# code gives an empty file) and the results joined; objects are extracted a few at a time
# in parallel, which changes nothing in the result since the join follows the archive.
mapfile -t libraries < <(
    find /usr/lib/avr/lib /usr/lib/gcc/avr \( -name libc.a -o -name libm.a -o -name libgcc.a \
        -o -name libprintf_flt.a -o -name libscanf_flt.a \) | LC_ALL=C sort
)
if ((${#libraries[@]} == 0)); then
    echo "make-workloads.sh: no libraries under /usr/lib/avr/lib or /usr/lib/gcc/avr" >&2
    exit 1
fi
: >"$out/libcode.bin"
expected_bytes=0
for library in "${libraries[@]}"; do
    members=$scratch/members
    rm -rf "$members"
    mkdir "$members"
    mapfile -t names < <(avr-ar t "$library")
    ((${#names[@]})) || continue
    if (($(printf '%s\n' "${names[@]}" | sort | uniq -d | wc -l))); then
        # Extracting by name would keep only one of two members of the same name.
        echo "make-workloads.sh: $library holds two members of the same name" >&2
        exit 1
    fi
    (cd "$members" && avr-ar x "$library")
    # shellcheck disable=SC2016 # the loop's variable is the inner shell's
    printf '%s\n' "${names[@]}" |
        (cd "$members" && xargs -r -d '\n' -P "$jobs" -n 64 sh -c '
            set -e
            for object; do
                avr-objcopy -O binary --only-section=".text*" "$object" "$object.code"
            done' sh)
    # An object holds at most one non-empty code section in these libraries; two would be
    # laid over each other at address 0, which the size check below would catch.
    codes=("${names[@]/#/$members/}")
    codes=("${codes[@]/%/.code}")
    mapfile -t sizes < <(stat -c %s "${codes[@]}")
    for i in "${!codes[@]}"; do
        if ((sizes[i] % 2)); then
            printf '\0' >>"${codes[i]}"
        fi
    done
    cat "${codes[@]}" >>"$out/libcode.bin"
    section_bytes=$(avr-size -A "$library" |
        awk '/^\.text/ { bytes += $2 + $2 % 2 } END { print bytes + 0 }')
    expected_bytes=$((expected_bytes + section_bytes))
done
if (($(stat -c %s "$out/libcode.bin") != expected_bytes)); then
    echo "make-workloads.sh: libcode.bin holds $(stat -c %s "$out/libcode.bin") bytes," \
        "the libraries' code sections $expected_bytes" >&2
    exit 1
fi
write_hex "$out/libcode"

# Random words from SHA-256 in counter mode over a fixed seed: the same bytes on every
# machine and every version of python3, unlike a library generator's sequence.
python3 - "$out/random-2m.bin" $((2 * mebibyte)) <<'EOF'
import hashlib, sys

path, size = sys.argv[1], int(sys.argv[2])
with open(path, "wb") as out:
    for counter in range(size // 32):
        out.write(hashlib.sha256(b"tarnwick bench random words %d" % counter).digest())
EOF
write_hex "$out/random-2m"

touch "$out/workloads.stamp"
echo "make-workloads.sh: $(stat -c %s "$out/code.bin") bytes of workload code," \
    "$(stat -c %s "$out/libcode.bin") bytes of library code from ${#libraries[@]} libraries;" \
    "images in $out/"
stat -c '  %s	%n' "$out"/*.hex "$out"/*.srec "$out"/*.generic
