#!/usr/bin/env bash
# Makes the benchmark's program images under build/bench/ from the workload in bench/workload/:
#   image-4m.{bin,hex,srec,generic}  the compiled code tiled to fill 4 MiB, in the three formats
#   image-64m.srec                   the same tiled to 64 MiB (S3 records: 32-bit addresses)
#   boot-2k.{hex,srec,generic}       the first 2 KiB of the code, a bootloader-sized image
# Needs Debian's gcc-avr, avr-libc, binutils-avr and srecord.
set -euo pipefail
cd "$(dirname "$0")/.."

source=bench/workload
out=build/bench
mebibyte=$((1024 * 1024))

missing=()
for tool in avr-gcc:gcc-avr avr-objcopy:binutils-avr srec_cat:srecord; do
    command -v "${tool%%:*}" >/dev/null || missing+=("${tool#*:}")
done
[[ -f /usr/lib/avr/include/avr/io.h ]] || missing+=(avr-libc)
if ((${#missing[@]})); then
    echo "make-workloads.sh: missing tools; install them with" >&2
    echo "  apt-get install ${missing[*]}" >&2
    exit 1
fi

mkdir -p "$out"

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
# extended linear address records (type 04) carry the upper address bits. S3 records with 32
# data bytes. Atmel Generic is written here, since srec_cat stops at 128 KiB in that format:
# one line a word, its 24-bit word address and the word as a number (low byte first in memory).
write_formats() {
    local base=$1
    srec_cat "$base.bin" -binary -o "$base.hex" -Intel -output-block-size=16
    srec_cat "$base.bin" -binary -o "$base.srec" -Motorola -address-length=4
    od -An -v -w2 -tx2 --endian=little "$base.bin" |
        awk '{ printf "%06X:%s\n", NR - 1, toupper($1) }' >"$base.generic"
}

head -c 2048 "$out/code.bin" >"$out/boot-2k.bin"
write_formats "$out/boot-2k"

tile "$out/image-4m.bin" $((4 * mebibyte))
write_formats "$out/image-4m"

tile "$out/image-64m.bin" $((64 * mebibyte))
srec_cat "$out/image-64m.bin" -binary -o "$out/image-64m.srec" -Motorola -address-length=4
rm "$out/image-64m.bin"

touch "$out/workloads.stamp"
echo "make-workloads.sh: $(stat -c %s "$out/code.bin") bytes of code; images in $out/"
ls -l "$out"/*.hex "$out"/*.srec "$out"/*.generic | awk '{ print "  " $5 "\t" $9 }'
