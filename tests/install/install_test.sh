#!/usr/bin/env bash
# Checks of what a user installs, one per mode (the tests of tests/install/CMakeLists.txt):
#
#   manpage  PAGE SECTION...               renders at 80 columns without a groff warning, with
#                                           these sections, the standard ones in the order of
#                                           man-pages(7)
#   functions PAGE HEADER...               every function of the headers is named and declared
#                                           in the page
#   completion  SCRIPT WORK                 the bash completion: options, file types, file names
#   zsh-completion SCRIPT WORK              the same of the zsh completion, loaded in zsh
#   options  TARNWICK DOCS                  every option of --help is in the page and completions
#   excerpts TARNWICK README PAGE WORK      every listing shown in the README and the manual
#                                           page is the program's output for its command
#   tree     BUILD EXPECTED LIBDIR CONFIG WORK
#                                           cmake --install with --prefix and with DESTDIR
#   consumer SOURCE PREFIX WORK GENERATOR CC CXX
#                                           a C and a C and C++ CMake project build and run
#                                           against the installed copy
#   names    PREFIX LIBDIR WORK             the installed archive defines the names of the
#                                           headers alone, in ordinary objects ($NM and
#                                           $READELF, where set, read it)
#   pkgconfig CONSUMER EXAMPLES PAGE TREE LIBDIR VERSION WORK CC
#                                           cc $(pkg-config --cflags --libs tarnwick) builds and
#                                           runs the consumer, the manual page's example and the
#                                           converter against the installed copy
#   deb      EXPECTED VERSION WORK CONSUMER GENERATOR CC CXX
#                                           the packages of dpkg-buildpackage in the directory
#                                           $TARNWICK_DEB_DIR: their files and control fields,
#                                           each unpacked alone and used
#
# EXPECTED lists the installed files, one a line after the package that holds it; {libdir}
# stands for the library directory under the prefix and {config} for the build configuration.
# Exit status 0 passes, 1 fails, 77 skips (a tool the check needs is missing).
set -euo pipefail

readonly skip=77

# shellcheck source=SCRIPTDIR/../support/emulated.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/emulated.sh"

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
    out=$(printf '%s' "$image" | emulated "$1" -) || fail "$1 failed on a one-word image"
    [[ $out == "$listing" ]] || fail "$1 listed '$out' where '$listing' was expected"
}

check_manpage() {
    local page=$1 warnings rendered section
    shift
    command -v man >/dev/null && command -v nroff >/dev/null || {
        echo "man or nroff is not installed (Debian: man-db, groff-base)"
        exit $skip
    }
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [[ -z $warnings ]] || fail "man --warnings: $warnings"
    rendered=$(MANWIDTH=80 man -E ascii -l "$page" 2>/dev/null)
    for section in "$@"; do
        grep -qx -- "$section" <<<"$rendered" || fail "the page has no $section section"
    done
    # The page's headings, in order, that man-pages(7) lists, and where it lists them; a page's
    # own headings (INPUT FORMATS) may stand between them.
    local standard=(NAME LIBRARY SYNOPSIS CONFIGURATION DESCRIPTION OPTIONS "EXIT STATUS"
                    "RETURN VALUE" ERRORS ENVIRONMENT FILES VERSIONS ATTRIBUTES STANDARDS
                    NOTES CAVEATS BUGS EXAMPLES AUTHORS "REPORTING BUGS" COPYRIGHT
                    "SEE ALSO")
    local ordered
    ordered=$(grep -xE '[A-Z][A-Z ]*' <<<"$rendered" |
        grep -Fx -f <(printf '%s\n' "${standard[@]}") || true)
    [[ $ordered == "$(grep -Fx -f <(printf '%s\n' "$ordered") <(printf '%s\n' "${standard[@]}"))" ]] ||
        fail "the sections are not in the order of man-pages(7): $(paste -sd ',' <<<"$ordered")"
    if awk 'length > 80 { exit 1 }' <<<"$rendered"; then :; else
        fail "a rendered line is wider than 80 columns"
    fi
}

# The functions that the record headers declare, one a line, sorted: the library names each by
# a verb, an underscore and a noun (Read_IHexRecord, Describe_RecordStatus).
record_functions() { # header...
    grep -ohE '\<[A-Z][a-z]+_[A-Z][A-Za-z]*\(' "$@" | tr -d '(' | LC_ALL=C sort -u
}

# The lines of the declaration of FUNCTION, from its return type (of one or more words, as in
# const char *) to the semicolon.
declaration() { # function file...
    awk -v function_name="$1" '
        $0 ~ "^\"?([a-z][a-z0-9_]* +)+\\**" function_name "\\(" { within = 1 }
        within { print; if (/;/) within = 0 }' "${@:2}"
}

# One declaration on one line, its blanks made single spaces.
normalise_declaration() {
    tr -s ' \t\n' ' ' | sed -e 's/( /(/g' -e 's/ )/)/g' -e 's/ *$//'
}

check_functions() {
    local page=$1 functions function names declared documented
    shift
    functions=$(record_functions "$@")
    [[ -n $functions ]] || fail "no function found in $*"
    names=$(sed -n '/^\.SH NAME/,/^\.SH [^N]/p' "$page")
    for function in $functions; do
        grep -qw -- "$function" <<<"$names" || fail "$function is not in the NAME section"
        # The declaration as the header has it, and as the page writes it: .BI lines whose
        # quoted and unquoted words run together.
        declared=$(declaration "$function" "$@" | normalise_declaration)
        documented=$(sed -n 's/^\.BI "/"/p' "$page" | declaration "$function" |
            awk '{ out = ""; quoted = 0
                   for (i = 1; i <= length($0); i++) {
                       c = substr($0, i, 1)
                       if (c == "\"") quoted = !quoted
                       else if (quoted || c != " ") out = out c
                   }
                   print out }' | normalise_declaration)
        [[ -n $documented ]] || fail "$function is not declared in the SYNOPSIS"
        [[ $documented == "$declared" ]] ||
            fail "$function: the page declares '$documented', the header '$declared'"
    done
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

check_zsh_completion() {
    local script work=$2
    command -v zsh >/dev/null && zsh -fc 'zmodload zsh/zpty' 2>/dev/null || {
        echo "zsh is not installed (Debian: zsh)"
        exit $skip
    }
    script=$(realpath "$1")
    [[ $(head -n 1 "$script") == '#compdef tarnwick' ]] || fail "the file does not begin #compdef"
    rm -rf "$work" && mkdir -p "$work/functions" "$work/files"
    cp "$script" "$work/functions/_tarnwick"
    # An interactive zsh on a pseudo-terminal completes the line after a Tab; every candidate
    # that the completion adds is printed, and the shell exits once the completion is over.
    # The markers are split in the commands so that their echo does not match.
    cat >"$work/complete.zsh" <<'ZSH'
zmodload zsh/zpty
zpty shell zsh -f -i
zpty -w shell 'PS1= RPS1=; unsetopt zle_bracketed_paste 2>/dev/null'
zpty -w shell "fpath=(${(q)1} \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w shell 'compadd() { local -a hits; builtin compadd -A hits "$@"; print -rl -- "" "<can""didate>"${^hits}; builtin compadd "$@" }'
zpty -w shell 'finished() { print -r -- "<fin""ished>"; exit }; comppostfuncs=(finished)'
zpty -n -w shell "$2"$'\t'
zpty -r shell output '*<finished>*'
print -r -- "$output"
ZSH
    touch "$work/files/"{blink.hex,blink.srec,other.gen}
    cd "$work/files"

    # A command line, the cursor at its end, and the sorted candidates, separated by "|".
    local cases=(
        'tarnwick -t |generic ihex srecord'
        'tarnwick -ts|srecord'
        'tarnwick --file-type=|generic ihex srecord'
        'tarnwick --file-type i|ihex'
        'tarnwick --data-base-|--data-base-bin --data-base-dec --data-base-hex'
        'tarnwick --no|--no-addresses --no-destination-comments'
        'tarnwick -|--address-label --data-base-bin --data-base-dec --data-base-hex --file-type --help --no-addresses --no-destination-comments --original --out-file --version -h -l -o -t -v'
        'tarnwick -l |'
        'tarnwick -h |'
        'tarnwick bl|blink.hex blink.srec'
        'tarnwick -o bl|blink.hex blink.srec'
        'tarnwick --out-file=o|other.gen'
        'tarnwick -t ihex --original |blink.hex blink.srec other.gen'
    )
    local case line expected output got
    for case in "${cases[@]}"; do
        line=${case%%|*}
        expected=${case#*|}
        # The bound only stops a shell that hangs; a completion takes a fraction of a second.
        output=$(timeout 60 zsh -f "$work/complete.zsh" "$work/functions" "$line") ||
            fail "'$line': zsh did not finish the completion"
        got=$(tr -d '\r' <<<"$output" | sed -n 's/^<candidate>//p' | LC_ALL=C sort -u |
            paste -sd ' ')
        [[ $got == "$expected" ]] || fail "'$line': got '$got', expected '$expected'"
    done
}

check_options() {
    local program=$1 docs=$2 help options option
    # The usage text goes to standard error.
    help=$(emulated "$program" --help 2>&1 >/dev/null)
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
        grep -qwF -e "$option" "$docs/_tarnwick" || fail "$option is not in the zsh completion"
    done
}

# The files of EXPECTED, of every package or of one, sorted.
# The files of EXPECTED, of every package or of one, sorted, for the library directory (relative
# to the prefix) and the build configuration of the tree.
expected_files() { # expected libdir config [package]
    awk -v package="${4-}" 'package == "" || $1 == package { print $2 }' "$1" |
        sed -e "s|{libdir}|$2|g" -e "s|{config}|$3|g" | LC_ALL=C sort
}

# Under the manual tree MANDIR, "man <function>" opens the library's page, without a warning,
# for every function that the installed headers declare.
expect_library_pages() { # mandir include-dir
    local mandir=$1 function warnings
    command -v man >/dev/null || {
        echo "man is not installed: the library's pages are not opened"
        return
    }
    for function in $(record_functions "$2"/*.h); do
        warnings=$(MANPATH=$mandir MANWIDTH=80 man --warnings 3 "$function" 2>&1 >/dev/null)
        [[ -z $warnings ]] || fail "man $function: $warnings"
        [[ $(MANPATH=$mandir MANWIDTH=80 man -E ascii 3 "$function" 2>/dev/null) == *$'\nSYNOPSIS\n'* ]] ||
            fail "man $function opens no page"
    done
}

# The names that the headers under INCLUDE-DIR declare: the functions and the extern data.
declared_names() { # include-dir
    {
        record_functions "$1"/*.h
        sed -n 's/^extern [^(]*[ *]\([A-Za-z_][A-Za-z0-9_]*\)\(\[[^]]*\]\)\{0,1\};$/\1/p' "$1"/*.h
    } | LC_ALL=C sort -u
}

# The archive defines the declared names and no other global name (the library's C++ helpers
# stay inside it), none of them weak, and holds ordinary objects: no link-time optimisation
# bytecode, which would tie it to one compiler version.
expect_library_names() { # archive include-dir work
    local archive=$1 work=$3 nm=${NM:-nm} readelf=${READELF:-readelf}
    command -v "$nm" >/dev/null && command -v "$readelf" >/dev/null || {
        echo "$nm or $readelf is not installed (Debian: binutils): the library's names are not checked"
        return
    }
    declared_names "$2" >"$work/names.expected"
    [[ -s $work/names.expected ]] || fail "no name declared in $2"
    "$nm" -g --defined-only "$archive" >"$work/nm" || fail "$nm $archive"
    awk 'NF == 3 { print $3 }' "$work/nm" | LC_ALL=C sort >"$work/names"
    expect_same "the global names of $archive" "$work/names.expected" "$work/names"
    ! awk 'NF == 3 && $2 !~ /^[TDRB]$/ { print; found = 1 } END { exit !found }' "$work/nm" >&2 ||
        fail "$archive defines names that are not plain functions or data"
    "$readelf" -SW "$archive" >"$work/sections" 2>&1 || fail "$archive holds a member that is no object"
    ! grep -E '\.gnu\.lto_|\.llvmbc' "$work/sections" >&2 ||
        fail "$archive holds link-time optimisation bytecode"
}

# Builds the C consumer with the flags of the pkg-config file in PCDIR, and runs it; the
# caller's PKG_CONFIG_SYSROOT_DIR applies.
expect_pkg_config_builds() { # consumer pcdir cc work
    local consumer=$1 pcdir=$2 cc=$3 work=$4 flags
    # Only this copy: no other .pc file of the machine may answer.
    flags=$(PKG_CONFIG_LIBDIR=$pcdir PKG_CONFIG_PATH='' pkg-config --cflags --libs tarnwick) ||
        fail "pkg-config finds no tarnwick in $pcdir"
    # shellcheck disable=SC2086 # the flags are words
    "$cc" -std=c11 -Wall -Wextra -Wpedantic -Werror "$consumer/records_from_c.c" $flags \
        -o "$work/records_from_c" || fail "records_from_c does not build with: $flags"
    emulated "$work/records_from_c" || fail "records_from_c built with pkg-config"
}

# The flags of the pkg-config file in PCDIR, as one line of single blanks.
pkg_config_flags() { # pcdir
    local flags
    flags=$(PKG_CONFIG_LIBDIR=$1 PKG_CONFIG_PATH='' pkg-config --cflags --libs tarnwick) ||
        fail "pkg-config finds no tarnwick in $1"
    # shellcheck disable=SC2086 # the flags are words
    echo $flags
}

check_tree() {
    local build=$1 expected=$2 libdir=$3 config=$4 work=$5
    rm -rf "$work" && mkdir -p "$work"
    expected_files "$expected" "$libdir" "$config" >"$work/expected"

    cmake --install "$build" --prefix "$work/prefix" >"$work/prefix.log"
    list_tree "$work/prefix" >"$work/prefix.files"
    expect_same "installed files under --prefix" "$work/expected" "$work/prefix.files"
    (cd "$work/prefix" && find . -type f -perm /111 | sed 's|^\./||') >"$work/executables"
    [[ $(<"$work/executables") == bin/tarnwick ]] ||
        fail "executable files: $(paste -sd ' ' "$work/executables")"
    expect_program_runs "$work/prefix/bin/tarnwick"
    expect_library_pages "$work/prefix/share/man" "$work/prefix/include/tarnwick"

    DESTDIR=$work/staged cmake --install "$build" --prefix /opt/tarnwick >"$work/staged.log"
    list_tree "$work/staged" >"$work/staged.files"
    sed 's|^|opt/tarnwick/|' "$work/expected" >"$work/staged.expected"
    expect_same "installed files under DESTDIR" "$work/staged.expected" "$work/staged.files"
}

# The consumer project built against the copy under PREFIX, twice: as a C project, which must
# link the library with the C compiler alone, and with C++ as well.
check_consumer() {
    local source=$1 prefix=$2 work=$3 generator=$4 cc=$5 cxx=$6 languages build found
    rm -rf "$work" && mkdir -p "$work"
    for languages in C CXX; do
        build=$work/$languages
        # Only the installed copy may satisfy find_package: no package registry, no build tree.
        cmake -S "$source" -B "$build" -G "$generator" -DCMAKE_BUILD_TYPE=Release \
            -DCONSUMER_CXX="$([[ $languages == CXX ]] && echo ON || echo OFF)" \
            -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" \
            -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$build.configure.log" 2>&1 ||
            { cat "$build.configure.log" >&2; fail "the consumer project ($languages) does not configure"; }
        found=$(sed -n 's/^tarnwick_DIR:PATH=//p' "$build/CMakeCache.txt")
        [[ $found == "$prefix"/*/cmake/tarnwick ]] || fail "find_package took $found"
        cmake --build "$build" >"$build.build.log" 2>&1 ||
            { cat "$build.build.log" >&2; fail "the consumer project ($languages) does not build"; }
        emulated "$build/records_from_c" || fail "records_from_c ($languages)"
    done
    emulated "$work/CXX/records_from_cxx" || fail "records_from_cxx"
}

check_names() {
    local prefix=$1 libdir=$2 work=$3
    rm -rf "$work" && mkdir -p "$work"
    expect_library_names "$prefix/$libdir/libtarnwick_records.a" "$prefix/include/tarnwick" "$work"
}

check_pkgconfig() {
    local consumer=$1 examples=$2 page=$3 tree=$4 libdir=$5 version=$6 work=$7 cc=$8 prefix
    command -v pkg-config >/dev/null || {
        echo "pkg-config is not installed (Debian: pkgconf)"
        exit $skip
    }
    rm -rf "$work" && mkdir -p "$work"
    prefix=$tree/prefix
    export PKG_CONFIG_LIBDIR=$prefix/$libdir/pkgconfig PKG_CONFIG_PATH=''

    [[ $(pkg-config --modversion tarnwick) == "$version" ]] ||
        fail "pkg-config gives version $(pkg-config --modversion tarnwick)"
    # The file names the prefix given to cmake --install, not the one configured, as it is.
    [[ $(pkg-config --variable=prefix tarnwick) == "$prefix" ]] ||
        fail "the prefix is $(pkg-config --variable=prefix tarnwick), not $prefix"
    [[ $(pkg_config_flags "$PKG_CONFIG_LIBDIR") == "-I$prefix/include -L$prefix/$libdir -ltarnwick_records" ]] ||
        fail "pkg-config gives $(pkg_config_flags "$PKG_CONFIG_LIBDIR")"
    expect_pkg_config_builds "$consumer" "$PKG_CONFIG_LIBDIR" "$cc" "$work"

    # The converter of the examples builds as its comment says, and converts.
    local flags
    flags=$(pkg-config --cflags --libs tarnwick)
    # shellcheck disable=SC2086
    "$cc" -std=c11 -Wall -Wextra -Wpedantic -Werror "$examples/ihex2srec.c" $flags \
        -o "$work/ihex2srec" || fail "the converter does not build with pkg-config"
    emulated "$work/ihex2srec" "$examples/blink.hex" >"$work/blink.srec" || fail "the converter"
    [[ $(head -c 2 "$work/blink.srec") == S0 && $(tail -n 1 "$work/blink.srec") == S9* ]] ||
        fail "the converter wrote no S0 ... S9 records"

    # The example of the library's page, as the page shows it, lists the data records.
    if command -v man >/dev/null; then
        MANWIDTH=80 man -E ascii -l "$page" 2>/dev/null |
            sed -n '/^ *#include <stdio.h>$/,/^           }$/p' | sed 's/^           //' \
            >"$work/list.c"
        # shellcheck disable=SC2086
        "$cc" -std=c11 -Wall -Wextra -Wpedantic -Werror "$work/list.c" $flags -o "$work/list" ||
            fail "the example of the page does not build"
        emulated "$work/list" <"$examples/blink.hex" >"$work/list.out" ||
            fail "the example of the page"
        sed -n 's/^:\(..\)\(....\)00.*/\1 \2/p' "$examples/blink.hex" |
            while read -r count address; do
                printf '%3d bytes at 0x%s\n' $((16#$count)) "$address"
            done >"$work/list.expected"
        expect_same "the page's example on blink.hex" "$work/list.expected" "$work/list.out"
    fi

    # Staged under DESTDIR, the file names the prefix that the tree is staged for; with the
    # staging directory as pkg-config's sysroot, the staged tree builds the consumer.
    PKG_CONFIG_LIBDIR=$tree/staged/opt/tarnwick/$libdir/pkgconfig
    [[ $(pkg-config --variable=prefix tarnwick) == /opt/tarnwick ]] ||
        fail "under DESTDIR, the prefix is $(pkg-config --variable=prefix tarnwick)"
    mkdir -p "$work/staged"
    PKG_CONFIG_SYSROOT_DIR=$tree/staged expect_pkg_config_builds "$consumer" "$PKG_CONFIG_LIBDIR" \
        "$cc" "$work/staged"
}

# What the Debian packages hold, from the files that an install puts under /usr: debhelper
# compresses the manual pages and the larger documents, each package has its copyright file and
# changelog in place of the LICENSE, and the examples of the source go with the package that
# they show.
package_files() { # expected multiarch package
    local -A examples=([tarnwick]="blink.c blink.generic blink.hex blink.srec"
                       [libtarnwick-records-dev]="ihex2srec.c")
    local example
    {
        expected_files "$1" "lib/$2" none "$3" | grep -v '^share/doc/[^/]*/LICENSE$' |
            sed -e 's|^share/man/.*|&.gz|' -e 's|^share/doc/tarnwick/README\.md$|&.gz|'
        printf '%s\n' "share/doc/$3/changelog.gz" "share/doc/$3/copyright"
        for example in ${examples[$3]}; do
            printf '%s\n' "share/doc/$3/examples/$example"
        done
    } | sed 's|^|usr/|' | LC_ALL=C sort
}

# The packages of dpkg-buildpackage in DEBS (or $TARNWICK_DEB_DIR): the three packages, their
# files and control fields, the debug symbols of the program, each unpacked alone and used.
check_deb() {
    local expected=$1 version=$2 work=$3 consumer=$4 generator=$5 cc=$6 cxx=$7
    local debs=${TARNWICK_DEB_DIR-} package deb arch multiarch root
    [[ -n $debs ]] || {
        echo "no packages to check: build them with dpkg-buildpackage (see the README) and give"
        echo "their directory in TARNWICK_DEB_DIR, in the environment of ctest or CMake's cache"
        exit $skip
    }
    command -v dpkg-deb >/dev/null && command -v dpkg-architecture >/dev/null || {
        echo "dpkg-deb or dpkg-architecture is not installed (Debian: dpkg-dev)"
        exit $skip
    }
    if emulating; then
        echo "no packages of a cross build: dpkg-shlibdeps looks for the target's C library" \
            "among the build machine's packages"
        exit $skip
    fi
    rm -rf "$work" && mkdir -p "$work"
    for deb in "$debs"/*.deb; do
        [[ -f $deb ]] || fail "no .deb file in $debs"
        deb=${deb##*/}
        printf '%s\n' "${deb%%_*}"
    done | LC_ALL=C sort >"$work/packages"
    printf '%s\n' libtarnwick-records-dev tarnwick tarnwick-dbgsym >"$work/packages.expected"
    expect_same "the packages in $debs" "$work/packages.expected" "$work/packages"
    local -A file
    for package in tarnwick libtarnwick-records-dev tarnwick-dbgsym; do
        file[$package]=$(echo "$debs/${package}_"*.deb)
    done
    arch=$(dpkg-deb -f "${file[tarnwick]}" Architecture)
    multiarch=$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null) ||
        fail "no multiarch triplet for $arch"

    local -A section=([tarnwick]=devel [libtarnwick-records-dev]=libdevel [tarnwick-dbgsym]=debug)
    # The debug symbols of a Multi-Arch: foreign program are not co-installable.
    local -A multi_arch=([tarnwick]=foreign [libtarnwick-records-dev]=same [tarnwick-dbgsym]=)
    for package in tarnwick libtarnwick-records-dev tarnwick-dbgsym; do
        deb=${file[$package]}
        dpkg-deb -f "$deb" Package Version Architecture Section Multi-Arch >"$work/$package.control"
        {
            printf '%s\n' "Package: $package" "Version: $version" "Architecture: $arch" \
                "Section: ${section[$package]}"
            [[ -z ${multi_arch[$package]} ]] || echo "Multi-Arch: ${multi_arch[$package]}"
        } >"$work/$package.control.expected"
        expect_same "control fields of $package" "$work/$package.control.expected" \
            "$work/$package.control"
        [[ $(dpkg-deb -f "$deb" Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] ||
            fail "$package: Maintainer $(dpkg-deb -f "$deb" Maintainer) is no name and address"
        dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||' |
            LC_ALL=C sort >"$work/$package.files"
        dpkg-deb -f "$deb" Description | head -n 1 >"$work/$package.summary"
        [[ $(<"$work/$package.summary") == *AVR* || $package == *-dbgsym ]] ||
            fail "$package has no one-line summary"
        root=$work/$package
        dpkg-deb -x "$deb" "$root"
    done
    [[ $(<"$work/tarnwick.summary") != $(<"$work/libtarnwick-records-dev.summary") ]] ||
        fail "both packages have the same summary"
    for package in tarnwick libtarnwick-records-dev; do
        package_files "$expected" "$multiarch" "$package" >"$work/$package.expected"
        expect_same "files of $package" "$work/$package.expected" "$work/$package.files"
    done

    # The program runs from its package alone, which depends on the C library; the development
    # package needs nothing at run time.
    [[ $(dpkg-deb -f "${file[tarnwick]}" Depends) == *libc6* ]] ||
        fail "tarnwick does not depend on the C library"
    [[ -z $(dpkg-deb -f "${file[libtarnwick-records-dev]}" Depends Pre-Depends Recommends) ]] ||
        fail "libtarnwick-records-dev has dependencies"
    expect_program_runs "$work/tarnwick/usr/bin/tarnwick"
    if command -v man >/dev/null; then
        [[ -z $(MANPATH=$work/tarnwick/usr/share/man MANWIDTH=80 man --warnings 1 tarnwick 2>&1 >/dev/null) ]] ||
            fail "the packaged page of tarnwick does not open without a warning"
    fi

    # The debug symbols are those of the packaged program: the file of its build ID.
    local build_id
    build_id=$(readelf -n "$work/tarnwick/usr/bin/tarnwick" | sed -n 's/^ *Build ID: //p')
    [[ -n $build_id ]] || fail "the packaged program has no build ID"
    printf '%s\n' "usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug" \
        usr/share/doc/tarnwick-dbgsym >"$work/tarnwick-dbgsym.expected"
    expect_same "files of tarnwick-dbgsym" "$work/tarnwick-dbgsym.expected" \
        "$work/tarnwick-dbgsym.files"
    [[ $(dpkg-deb -f "${file[tarnwick-dbgsym]}" Depends) == "tarnwick (= $version)" ]] ||
        fail "tarnwick-dbgsym depends on $(dpkg-deb -f "${file[tarnwick-dbgsym]}" Depends)"

    # The library, from its package alone: its names, its pages, pkg-config, CMake.
    root=$work/libtarnwick-records-dev
    expect_library_names "$root/usr/lib/$multiarch/libtarnwick_records.a" \
        "$root/usr/include/tarnwick" "$work"
    expect_library_pages "$root/usr/share/man" "$root/usr/include/tarnwick"
    if command -v pkg-config >/dev/null; then
        # Installed under /usr, the file gives the library alone: the directories are the system's.
        [[ $(pkg_config_flags "$root/usr/lib/$multiarch/pkgconfig") == -ltarnwick_records ]] ||
            fail "pkg-config gives $(pkg_config_flags "$root/usr/lib/$multiarch/pkgconfig") for /usr"
        mkdir -p "$work/pkg-config"
        PKG_CONFIG_SYSROOT_DIR=$root expect_pkg_config_builds "$consumer" \
            "$root/usr/lib/$multiarch/pkgconfig" "$cc" "$work/pkg-config"
    else
        echo "pkg-config is not installed: the package's .pc file is not used"
    fi
    check_consumer "$consumer" "$root/usr" "$work/consumer" "$generator" "$cc" "$cxx"
}

mode=${1:?usage: install_test.sh MODE ARGUMENTS...}
shift
# Whether EXCERPT is taken from OUTPUT: its pieces between lines of "..." are runs of lines of
# OUTPUT in their order, the first one at its start and the last one at its end unless "..."
# stands before or after them. Unmatched, a diff of the two on standard error.
expect_excerpt() { # description excerpt-file output-file
    awk '
        NR == FNR { output[++lines] = $0; next }
        { excerpt[++shown] = $0 }
        END {
            next_line = 1
            i = 1
            while (i <= shown) {
                if (excerpt[i] == "...") { skipped = 1; i++; continue }
                piece = i
                while (i <= shown && excerpt[i] != "...") i++
                length_of = i - piece
                for (at = next_line; at + length_of - 1 <= lines; at++) {
                    for (k = 0; k < length_of && output[at + k] == excerpt[piece + k]; k++) {}
                    if (k == length_of || !skipped) break
                }
                if (k != length_of || at + length_of - 1 > lines) exit 1
                next_line = at + length_of
                skipped = 0
            }
            if (!skipped && next_line != lines + 1) exit 1
        }
    ' "$3" "$2" || {
        diff -u --label shown --label listed "$2" "$3" >&2
        fail "$1"
    }
}

# The README shows a listing as a console block: "$ tarnwick ARGUMENTS" and then its output,
# run in the source tree. The manual page marks its listings with a comment: the .EX block after
# ".\" excerpt-input" is the image, each one after ".\" excerpt-of: ARGUMENTS" its listing with
# those arguments, with the tab stops of a terminal and without trailing blanks.
check_excerpts() { # tarnwick readme page work
    local tarnwick=$1 readme=$2 page=$3 work=$4 source line command=""
    local -a arguments
    source=$(dirname "$readme")
    rm -rf "$work" && mkdir -p "$work"
    local shown=$work/shown listed=$work/listed checked=0

    check_readme_command() {
        [[ -n $command ]] || return 0
        [[ $command =~ ^tarnwick(\ [-A-Za-z0-9_./]+)*$ ]] ||
            fail "README: a console block runs what this test cannot: $command"
        read -ra arguments <<<"${command#tarnwick}"
        (cd "$source" && emulated "$tarnwick" "${arguments[@]}") >"$listed" ||
            fail "README: $command failed"
        expect_excerpt "README: $command" "$shown" "$listed"
        checked=$((checked + 1))
        command=""
    }
    local in_console=0
    while IFS= read -r line; do
        if ((!in_console)); then
            [[ $line == '```console' ]] && in_console=1
            continue
        fi
        if [[ $line == '```' ]]; then
            check_readme_command
            in_console=0
        elif [[ $line == '$ '* ]]; then
            check_readme_command
            command=${line#\$ }
            : >"$shown"
        else
            printf '%s\n' "$line" >>"$shown"
        fi
    done <"$readme"
    ((checked > 0)) || fail "README: no listing found"

    local image_file=$work/image block="" options
    unescape() { sed -e 's/\\-/-/g' -e 's/\\&//g' -e 's/\\%//g' -e 's/\\(rs/\\/g'; }
    # The .EX block that follows line number $1 of the page, unescaped.
    ex_block_after() {
        awk -v from="$1" 'NR > from && /^\.EX/ { inside = 1; next }
                          inside && /^\.EE/ { exit } inside' "$page" | unescape
    }
    block=$(grep -n '^\.\\" excerpt-input$' "$page" | cut -d: -f1)
    [[ -n $block ]] || fail "$page: no excerpt-input"
    ex_block_after "$block" >"$image_file"
    checked=0
    while IFS=: read -r block options; do
        options=${options#*excerpt-of}
        options=${options#:}
        read -ra arguments <<<"$options"
        ex_block_after "$block" | sed 's/ *$//' >"$shown"
        emulated "$tarnwick" "${arguments[@]}" - <"$image_file" | expand | sed 's/ *$//' >"$listed" ||
            fail "$page: tarnwick$options failed"
        expect_excerpt "$page: tarnwick$options" "$shown" "$listed"
        checked=$((checked + 1))
    done < <(grep -n '^\.\\" excerpt-of:' "$page")
    ((checked > 0)) || fail "$page: no listing found"
}

case $mode in
manpage) check_manpage "$@" ;;
functions) check_functions "$@" ;;
completion) check_completion "$@" ;;
zsh-completion) check_zsh_completion "$@" ;;
options) check_options "$@" ;;
excerpts) check_excerpts "$@" ;;
tree) check_tree "$@" ;;
consumer) check_consumer "$@" ;;
names) check_names "$@" ;;
pkgconfig) check_pkgconfig "$@" ;;
deb) check_deb "$@" ;;
*) fail "unknown mode $mode" ;;
esac
