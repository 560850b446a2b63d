#!/usr/bin/env bash
# Builds the Debian packages of one commit twice, in two clones that differ in the length of
# their path, the umask (022, 002) and the time zone (UTC, Pacific/Auckland), one after the
# other, and compares every .deb, the debug symbols included. Prints which packages differ and,
# for each, which of its files; exits 0 when all are byte for byte the same, 1 otherwise.
#
#   tests/install/check_reproducible.sh [--keep] [COMMIT]      COMMIT defaults to HEAD
#
# The builds run with DEB_BUILD_OPTIONS=nocheck unless DEB_BUILD_OPTIONS is set; the test suite
# builds no part of the packages. Needs dpkg-dev, debhelper and the Build-Depends of
# debian/control. The clones go in a temporary directory, removed at the end unless --keep is
# given or the packages differ (then diffoscope, where installed, tells more).
set -euo pipefail

keep=0
if [[ ${1-} == --keep ]]; then
    keep=1
    shift
fi
repository=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
commit=$(git -C "$repository" rev-parse --verify "${1:-HEAD}^{commit}")
for tool in dpkg-buildpackage dpkg-deb dh; do
    command -v "$tool" >/dev/null || {
        echo "$tool is not installed (Debian: dpkg-dev, debhelper)" >&2
        exit 2
    }
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-reproducible.XXXXXX")
cleanup() { ((keep)) || rm -rf "$scratch"; }
trap cleanup EXIT

# Clones the commit into DIR under the umask and time zone given, and builds its packages in
# the parent of DIR, as dpkg-buildpackage does.
build() { # dir umask timezone
    local dir=$1
    mkdir -p "$(dirname "$dir")"
    (
        umask "$2"
        export TZ=$3 DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS-nocheck}
        git clone -q --no-checkout "$repository" "$dir"
        git -C "$dir" checkout -q --detach "$commit"
        cd "$dir"
        dpkg-buildpackage -us -uc >"$dir.log" 2>&1 ||
            { tail -n 40 "$dir.log" >&2; echo "the build in $dir failed" >&2; exit 1; }
    )
}

first=$scratch/a/tarnwick
second=$scratch/a-much-longer-directory-for-the-second-build/of/the/same/commit/tarnwick
echo "building $commit in $first (umask 022, TZ=UTC)"
build "$first" 022 UTC
echo "building $commit in $second (umask 002, TZ=Pacific/Auckland)"
build "$second" 002 Pacific/Auckland

# The contents of a package as files: its control members, its data tree, and a listing of
# the data archive with the owners, modes and dates of every entry.
unpack() { # deb dir
    mkdir -p "$2/control" "$2/data"
    dpkg-deb -e "$1" "$2/control"
    dpkg-deb -x "$1" "$2/data"
    dpkg-deb --fsys-tarfile "$1" | tar -tv --full-time --numeric-owner >"$2/listing"
}

differing=0
for deb in "$(dirname "$first")"/*.deb; do
    name=${deb##*/}
    other=$(dirname "$second")/$name
    if [[ ! -f $other ]]; then
        echo "DIFFERS $name: made by the first build alone"
        differing=$((differing + 1))
    elif cmp -s "$deb" "$other"; then
        echo "same    $name ($(sha256sum <"$deb" | cut -c 1-16))"
    else
        echo "DIFFERS $name"
        differing=$((differing + 1))
        unpack "$deb" "$scratch/compare/first/$name"
        unpack "$other" "$scratch/compare/second/$name"
        (cd "$scratch/compare" && diff -rq "first/$name" "second/$name" | sed 's/^/    /') || true
        if ! cmp -s "$scratch/compare/first/$name/listing" "$scratch/compare/second/$name/listing"; then
            diff "$scratch/compare/first/$name/listing" "$scratch/compare/second/$name/listing" |
                grep '^[<>]' | head -n 20 | sed 's/^/    /' || true
        fi
    fi
done
[[ -n $(compgen -G "$(dirname "$first")/*.deb") ]] || { echo "no package was built" >&2; exit 1; }

if ((differing)); then
    keep=1
    echo "$differing package(s) differ; the builds are kept in $scratch"
    command -v diffoscope >/dev/null &&
        echo "diffoscope $(dirname "$first")/<package>.deb $(dirname "$second")/<package>.deb"
    exit 1
fi
echo "every package is the same in both builds"
