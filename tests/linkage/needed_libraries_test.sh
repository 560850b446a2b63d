#!/usr/bin/env bash
# Checks that a program needs the C library alone: its dynamic section names libc.so.N and
# nothing else, but for the dynamic loader, which holds part of the C library on some
# architectures (the stack protector's guard on arm64, for one).
#   needed_libraries_test.sh PROGRAM TOOL    TOOL: readelf or objdump, for the program's
#                                            architecture or any (binutils reads foreign ELF)
# Exit status 0 passes, 1 fails, 77 skips (no tool to read the program's dynamic section).
set -euo pipefail

readonly skip=77
program=$1
tool=${2:-}

if [[ -z $tool ]] || ! command -v "$tool" >/dev/null; then
    echo "SKIP: no readelf or objdump reads the dynamic section of $program;" \
        "apt-get install binutils" >&2
    exit "$skip"
fi
case ${tool##*/} in
*readelf*)
    needed=$("$tool" -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
    ;;
*objdump*)
    needed=$("$tool" -p "$program" | awk '$1 == "NEEDED" { print $2 }')
    ;;
*)
    echo "FAIL: $tool is neither readelf nor objdump" >&2
    exit 1
    ;;
esac

printf 'NEEDED of %s:\n%s\n' "$program" "$needed"
others=$(grep -v -E '^(libc\.so\.[0-9.]+|ld[-._a-z0-9]*\.so\.[0-9]+)$' <<<"$needed" || true)
if [[ -n $others ]]; then
    printf 'FAIL: besides the C library the program needs:\n%s\n' "$others" >&2
    exit 1
fi
if ! grep -q -E '^libc\.so\.[0-9.]+$' <<<"$needed"; then
    echo "FAIL: the program does not name the C library: is it linked dynamically?" >&2
    exit 1
fi
