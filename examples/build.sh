#!/usr/bin/env bash
# Builds blink.c for the ATmega328P and writes its program image in the three input formats.
# Needs Debian's gcc-avr, avr-libc, binutils-avr and srecord; the images are committed, so only
# a change of blink.c calls for a new run.
set -euo pipefail
cd "$(dirname "$0")"

build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT

avr-gcc -mmcu=atmega328p -Os -std=c11 -Wall -Wextra -Werror -o "$build/blink.elf" blink.c
avr-objcopy -R .eeprom -O ihex "$build/blink.elf" blink.hex
avr-objcopy -R .eeprom -O srec "$build/blink.elf" blink.srec
# The big-endian form writes each word as the number it is: 000000:940C.
srec_cat blink.hex -Intel -o blink.generic -Atmel_Generic_BE
chmod 644 blink.hex blink.srec blink.generic
