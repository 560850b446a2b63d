# Cross build for 64-bit IBM Z (s390x), a big-endian machine, with Debian's cross compilers
# (g++-s390x-linux-gnu), the tests run under qemu-user (qemu-s390x) on the build machine:
#
#   cmake --preset release -B build/s390x \
#         --toolchain cmake/toolchains/s390x-linux-gnu.cmake -DGTest_DIR=<GoogleTest for s390x>
#
# .ci/big-endian.sh builds GoogleTest for s390x and runs the whole suite so.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)

set(tarnwickTarget s390x-linux-gnu)
set(CMAKE_C_COMPILER ${tarnwickTarget}-gcc)
set(CMAKE_CXX_COMPILER ${tarnwickTarget}-g++)

# Libraries, headers and packages of the target only, never the build machine's; programs of the
# build machine only.
set(CMAKE_FIND_ROOT_PATH /usr/${tarnwickTarget})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CTest runs the test executables under the emulator, which loads the target's C library from
# its directory; -L names it, so that the runs depend on no binfmt_misc registration. Without
# qemu-s390x the program still builds, but the tests cannot run.
find_program(TARNWICK_QEMU_S390X qemu-s390x)
if(TARNWICK_QEMU_S390X)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TARNWICK_QEMU_S390X} -L /usr/${tarnwickTarget})
endif()
