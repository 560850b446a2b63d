#!/usr/bin/env bash
# The Debian packages of the checked-out commit, as CI checks them: built with dpkg-buildpackage
# (source and binaries, without the test suite, which make test has run) in a copy of the
# commit outside the tree; lintian, failing on any error or warning; hardening-check of the
# packaged program; the packages unpacked into an empty directory, where the program lists the
# example as its golden listing has it; and the install test of the packages (install.deb).
#
#   .ci/packages.sh [BUILD]     BUILD: a configured build tree for the install test
#                               (default build/release; a scratch one where there is none)
#
# Uncommitted changes are not built. The scratch directory is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=.ci/install-missing.sh
source .ci/install-missing.sh
repository=$PWD
build_tree=${1:-build/release}
started=$SECONDS

step() { printf '== %s (%d s)\n' "$*" $((SECONDS - started)); }

# What building and checking the packages needs besides the build's own tools; dpkg-buildpackage
# checks the Build-Depends of debian/control itself.
packages=(build-essential debhelper dpkg-dev devscripts fakeroot lintian cmake ninja-build g++
          pkgconf man-db groff-base binutils git)
install_missing --without-recommends "${packages[@]}"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-packages.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# dpkg-buildpackage writes the packages beside the tree it builds: a clone of the commit alone.
source_tree=$scratch/build/tarnwick
debs=$scratch/build
git clone -q --no-checkout "$repository" "$source_tree"
git -C "$source_tree" checkout -q --detach "$(git rev-parse HEAD)"

step "dpkg-buildpackage of $(git rev-parse --short HEAD)"
# The nocheck profile as well, so that the test suite's Build-Depends are not asked for.
if ! (cd "$source_tree" && DEB_BUILD_OPTIONS=nocheck DEB_BUILD_PROFILES=nocheck \
    dpkg-buildpackage -us -uc >"$scratch/build.log" 2>&1); then
    tail -n 60 "$scratch/build.log"
    echo "dpkg-buildpackage failed" >&2
    exit 1
fi
(cd "$debs" && ls -l -- *.deb *.dsc *.tar.* *.changes)

step "lintian --pedantic --display-info"
changes=("$debs"/*.changes)
lintian_status=0
lintian --pedantic --display-info --fail-on error,warning "${changes[0]}" >"$scratch/lintian" 2>&1 ||
    lintian_status=$?
# lintian says so when it runs as root; that line is no finding.
grep -v '^running with root privileges is not recommended!$' "$scratch/lintian" || true
((lintian_status == 0)) || {
    echo "lintian reports an error or a warning (status $lintian_status)" >&2
    exit 1
}

root=$scratch/root
for deb in "$debs"/tarnwick_*.deb "$debs"/libtarnwick-records-dev_*.deb; do
    dpkg-deb -x "$deb" "$root"
done
program=$root/usr/bin/tarnwick

step "hardening-check of the packaged program"
# Debian 12's C start files carry no IBT or SHSTK notes, so the linked program's control-flow
# line reads no whatever its own objects hold: that line alone is not asked for.
hardening-check "$program" | tee "$scratch/hardening" || true
for feature in 'Position Independent Executable' 'Stack protected' 'Fortify Source functions' \
    'Read-only relocations' 'Immediate binding'; do
    grep -q "^ $feature: yes" "$scratch/hardening" || {
        echo "hardening-check: '$feature' is not yes" >&2
        exit 1
    }
done

step "the program from the unpacked packages"
readelf -d "$program" | grep NEEDED
"$program" examples/blink.hex >"$scratch/blink.lst"
diff -u tests/cli/golden/blink.lst "$scratch/blink.lst" >&2 || {
    echo "the packaged program does not list examples/blink.hex as tests/cli/golden/blink.lst" >&2
    exit 1
}

step "install.deb on the packages"
if [[ ! -f $build_tree/CTestTestfile.cmake ]]; then
    # Configured only: install.deb needs the tree's test list, not a build.
    build_tree=$scratch/ctest
    cmake -S . -B "$build_tree" -G Ninja >"$scratch/configure.log" 2>&1 ||
        { cat "$scratch/configure.log"; exit 1; }
fi
TARNWICK_DEB_DIR=$debs ctest --test-dir "$build_tree" -R '^install\.deb$' --no-tests=error \
    --output-on-failure | tee "$scratch/ctest.log"
if grep -q 'install\.deb.*Skipped' "$scratch/ctest.log"; then
    echo "install.deb skipped on the packages" >&2
    exit 1
fi
step "packages checked"
