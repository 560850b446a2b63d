#!/usr/bin/env bash
# Checks of what a user installs, one per mode (the tests of tests/install/CMakeLists.txt):
#
#   manpage  PAGE                          renders at 80 columns without a groff warning
#   completion  SCRIPT WORK                 completes options, file types and file names
#   options  TARNWICK DOCS                  every option of --help is in the page and completion
#   tree     BUILD EXPECTED WORK            cmake --install with --prefix and with DESTDIR
#   consumer SOURCE PREFIX WORK GENERATOR CC CXX
#                                           a CMake project and a plain cc command build and run
#                                           against the installed copy
#   deb      BUILD EXPECTED VERSION WORK    cpack -G DEB: file list, control fields, program
#
# Exit status 0 passes, 1 fails, 77 skips (a tool the check needs is missing).
set -euo pipefail

readonly skip=77

fail() {
    printf 'FAIL: %s\n' "$*" >&2
    exit 1
}

# Files and links below a directory, one relative path a line, in a fixed order.
list_tree() {
    (cd "$1" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort)
}

# The same listing in both places, or a diff of the two on standard error.
expect_same() { # description expected-file actual-file
    diff -u --label expected --label actual "$2" "$3" >&2 || fail "$1"
}

# One word the program turns into one line: ldi R24, 0x01 at address 0.
readonly image=$':0200000081E09D\r\n:00000001FF\r\n'
readonly listing=$'   0:\tldi R24, 0x01'

expect_program_runs() { # program
    local out
    out=$(printf '%s' "$image" | "$1" -) || fail "$1 failed on a one-word image"
    [[ $out == "$listing" ]] || fail "$1 listed '$out' where '$listing' was expected"
}

check_manpage() {
    local page=$1 warnings rendered section
    command -v man >/dev/null && command -v nroff >/dev/null || {
        echo "man or nroff is not installed (Debian: man-db, groff-base)"
        exit $skip
    }
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [[ -z $warnings ]] || fail "man --warnings: $warnings"
    rendered=$(MANWIDTH=80 man -E ascii -l "$page" 2>/dev/null)
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS 'INPUT FORMATS' OUTPUT 'EXIT STATUS' \
        EXAMPLES NOTES; do
        grep -qx -- "$section" <<<"$rendered" || fail "the page has no $section section"
    done
    if awk 'length > 80 { exit 1 }' <<<"$rendered"; then :; else
        fail "a rendered line is wider than 80 columns"
    fi
}

check_completion() {
    local script work=$2
    script=$(realpath "$1")
    rm -rf "$work" && mkdir -p "$work" && cd "$work"
    touch blink.hex blink.srec other.gen
    # shellcheck source=/dev/null
    source "$script"
    [[ $(complete -p tarnwick) == 'complete -F _tarnwick tarnwick' ]] ||
        fail "tarnwick is not bound to _tarnwick"

    # The words of a command line, the last being the one under the cursor, and the sorted
    # candidates, separated by "|" (readline splits "--file-type=x" at the "=").
    local cases=(
        'tarnwick -t |generic ihex srecord'
        'tarnwick --file-type i|ihex'
        'tarnwick --file-type =|generic ihex srecord'
        'tarnwick --file-type = s|srecord'
        'tarnwick -o -t |generic ihex srecord'
        'tarnwick --data-base-|--data-base-bin --data-base-dec --data-base-hex'
        'tarnwick --no|--no-addresses --no-destination-comments'
        'tarnwick --|--address-label --data-base-bin --data-base-dec --data-base-hex --file-type --help --no-addresses --no-destination-comments --original --out-file --version'
        'tarnwick -l |'
        'tarnwick bl|blink.hex blink.srec'
        'tarnwick -o bl|blink.hex blink.srec'
        'tarnwick --out-file = o|other.gen'
        'tarnwick -t ihex --original |blink.hex blink.srec other.gen'
    )
    local case line expected got
    for case in "${cases[@]}"; do
        line=${case%%|*}
        expected=${case#*|}
        read -ra COMP_WORDS <<<"$line"
        [[ $line == *' ' ]] && COMP_WORDS+=('')
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMPREPLY=()
        _tarnwick
        got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd ' ')
        [[ $got == "$expected" ]] || fail "'$line': got '$got', expected '$expected'"
    done
}

check_options() {
    local program=$1 docs=$2 help options option
    # The usage text goes to standard error.
    help=$("$program" --help 2>&1 >/dev/null)
    options=$(grep -oE -- '(^|[ ,])--?[a-z][a-z-]*' <<<"$help" | tr -d ' ,' | LC_ALL=C sort -u)
    [[ -n $options ]] || fail "no option found in the output of $program --help"
    for option in $options; do
        if [[ $option == --* ]]; then
            grep -qF -- "${option//-/\\-}" "$docs/tarnwick.1" ||
                fail "$option is not in the manual page"
        else
            grep -qE -- "\\\\-${option#-}([^a-z]|\$)" "$docs/tarnwick.1" ||
                fail "$option is not in the manual page"
        fi
        grep -qwF -e "$option" "$docs/tarnwick.bash-completion" ||
            fail "$option is not in the bash completion"
    done
}

check_tree() {
    local build=$1 expected=$2 work=$3
    rm -rf "$work" && mkdir -p "$work"
    LC_ALL=C sort "$expected" >"$work/expected"

    cmake --install "$build" --prefix "$work/prefix" >"$work/prefix.log"
    list_tree "$work/prefix" >"$work/prefix.files"
    expect_same "installed files under --prefix" "$work/expected" "$work/prefix.files"
    (cd "$work/prefix" && find . -type f -perm /111 | sed 's|^\./||') >"$work/executables"
    [[ $(<"$work/executables") == bin/tarnwick ]] ||
        fail "executable files: $(paste -sd ' ' "$work/executables")"
    expect_program_runs "$work/prefix/bin/tarnwick"

    DESTDIR=$work/staged cmake --install "$build" --prefix /opt/tarnwick >"$work/staged.log"
    list_tree "$work/staged" >"$work/staged.files"
    sed 's|^|opt/tarnwick/|' "$work/expected" >"$work/staged.expected"
    expect_same "installed files under DESTDIR" "$work/staged.expected" "$work/staged.files"
}

check_consumer() {
    local source=$1 prefix=$2 work=$3 generator=$4 cc=$5 cxx=$6 found
    rm -rf "$work"
    # Only the installed copy may satisfy find_package: no package registry, no build tree.
    cmake -S "$source" -B "$work" -G "$generator" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" \
        -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$work.configure.log" 2>&1 ||
        { cat "$work.configure.log" >&2; fail "the consumer project does not configure"; }
    found=$(sed -n 's/^tarnwick_DIR:PATH=//p' "$work/CMakeCache.txt")
    [[ $found == "$prefix"/*/cmake/tarnwick ]] || fail "find_package took $found"
    cmake --build "$work" >"$work.build.log" 2>&1 ||
        { cat "$work.build.log" >&2; fail "the consumer project does not build"; }
    "$work/records_from_c" || fail "records_from_c"
    "$work/records_from_cxx" || fail "records_from_cxx"

    # Without CMake, a C program links the library with the C compiler alone.
    local libraries=("$prefix"/lib*/libtarnwick_records.a)
    "$cc" -std=c11 -Wall -Wextra -Wpedantic -Werror -I"$prefix/include" \
        "$source/records_from_c.c" -L"${libraries[0]%/*}" -ltarnwick_records \
        -o "$work/records_from_c.plain" || fail "a C program does not link with cc alone"
    "$work/records_from_c.plain" || fail "records_from_c built with cc alone"
}

check_deb() {
    local build=$1 expected=$2 version=$3 work=$4 debs deb
    command -v dpkg-deb >/dev/null || {
        echo "dpkg-deb is not installed"
        exit $skip
    }
    rm -rf "$work" && mkdir -p "$work"
    cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
        { cat "$work/cpack.log" >&2; fail "cpack -G DEB"; }
    debs=("$work"/tarnwick_*.deb)
    ((${#debs[@]} == 1)) && [[ -f ${debs[0]} ]] || fail "cpack made no single tarnwick .deb"
    deb=${debs[0]}

    dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./usr/||' | LC_ALL=C sort \
        >"$work/deb.files"
    LC_ALL=C sort "$expected" >"$work/expected"
    expect_same "files of the .deb" "$work/expected" "$work/deb.files"

    dpkg-deb -f "$deb" Package Version Section Maintainer >"$work/control"
    printf '%s\n' "Package: tarnwick" "Version: $version" "Section: devel" \
        "Maintainer: The Tarnwick developers" >"$work/control.expected"
    expect_same "control fields of the .deb" "$work/control.expected" "$work/control"
    [[ $(dpkg-deb -f "$deb" Description | head -n 1) == *AVR* ]] ||
        fail "the .deb has no one-line summary"

    dpkg-deb -x "$deb" "$work/root"
    expect_program_runs "$work/root/usr/bin/tarnwick"
}

mode=${1:?usage: install_test.sh MODE ARGUMENTS...}
shift
case $mode in
manpage) check_manpage "$@" ;;
completion) check_completion "$@" ;;
options) check_options "$@" ;;
tree) check_tree "$@" ;;
consumer) check_consumer "$@" ;;
deb) check_deb "$@" ;;
*) fail "unknown mode $mode" ;;
esac
