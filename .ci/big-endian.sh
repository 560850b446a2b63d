#!/usr/bin/env bash
# The whole test suite on a big-endian machine: the program, its tests and GoogleTest
# cross-built for s390x with Debian's cross compiler, the suite run under qemu-user on this
# machine. The tests start every s390x program through the emulator themselves; nothing here
# needs binfmt_misc. Any failing test fails the run, and so does a skipped test other than those
# that cannot run on a foreign architecture.
#
#   .ci/big-endian.sh [JOBS]     JOBS defaults to the number of processors
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=.ci/install-missing.sh
source .ci/install-missing.sh

jobs=${1:-$(nproc 2>/dev/null || echo 2)}
build=build/s390x
googletest=build/s390x-googletest
toolchain=$PWD/cmake/toolchains/s390x-linux-gnu.cmake

# googletest holds GoogleTest's sources, which are built for s390x here. The tools of the install
# and documentation tests are those of .ci/run. qemu-user's recommended binfmt_misc registration
# is left out: the tests do not use it.
packages=(cmake ninja-build g++-s390x-linux-gnu qemu-user googletest man-db groff-base zsh pkgconf)
install_missing --without-recommends "${packages[@]}"

# GoogleTest as a package of the target, which the project's find_package(GTest) takes.
cmake -S /usr/src/googletest -B "$googletest/build" -G Ninja --toolchain "$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$PWD/$googletest/prefix" \
    >/dev/null
cmake --build "$googletest/build" -j "$jobs"
cmake --install "$googletest/build" >/dev/null

# The release preset's build, the one users get; the sanitizers of the debug preset do not run
# under qemu-user.
cmake --preset release -B "$build" --toolchain "$toolchain" -DTARNWICK_REQUIRE_GTEST=ON \
    -DGTest_DIR="$PWD/$googletest/prefix/lib/cmake/GTest" >/dev/null
cmake --build "$build" -j "$jobs"
readelf -h "$build/tarnwick" | grep -E 'Machine|Data'

log=$build/big-endian-ctest.log
status=0
ctest --test-dir "$build" -j "$jobs" --output-on-failure | tee "$log" || status=$?
((status == 0)) || exit "$status"

# Only the tests that cannot run for another architecture may skip: valgrind checks programs of
# its own machine, and CPack's dependency scan looks among the build machine's packages.
unexpected=$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$log" |
    grep -vE '^(valgrind_blink_[a-z]+_[a-z]+|install\.deb)$' || true)
if [[ -n $unexpected ]]; then
    printf 'Skipped on s390x, though they should run:\n%s\n' "$unexpected" >&2
    exit 1
fi
