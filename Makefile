# The two commands of the README, over CMake's presets, and the clang build of the CI.
#   make run [FILE=image]   build the release binary and list the example (or FILE)
#   make test               build both presets and run every test under each
#   make test-clang         build and test the release build with clang 14

FILE ?= examples/blink.hex
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

# Only the test suites need GoogleTest. A configure without it skips them, which suits make run;
# make test fails at the configure instead of passing on part of the suites.
REQUIRE_GTEST = OFF
test test-clang: REQUIRE_GTEST = ON

.PHONY: all release debug clang run test test-clang clean

all: release

release debug clang:
	cmake --preset $@ -DTARNWICK_REQUIRE_GTEST=$(REQUIRE_GTEST) >/dev/null
	cmake --build --preset $@ -j $(JOBS)

run:
	cmake --preset release -DTARNWICK_REQUIRE_GTEST=$(REQUIRE_GTEST) >/dev/null
	cmake --build --preset release -j $(JOBS) --target tarnwick
	./build/release/tarnwick $(FILE)

test: release debug
	ctest --preset release -j $(JOBS)
	ctest --preset debug -j $(JOBS)

test-clang: clang
	ctest --preset clang -j $(JOBS)

clean:
	rm -rf build
