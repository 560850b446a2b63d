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
	cmake --build --preset $@ -j $(JOBS) -- --quiet

run:
	cmake --preset release -DTARNWICK_REQUIRE_GTEST=$(REQUIRE_GTEST) >/dev/null
	cmake --build --preset release -j $(JOBS) --target tarnwick
	./build/release/tarnwick $(FILE)

# Each failing test with its output, each skipped one with its reason, and a count; ctest's own
# log of every test stays in build/<preset>/Testing/ctest.log.
test: release debug
	tests/run-suite.sh release $(JOBS)
	tests/run-suite.sh debug $(JOBS)

test-clang: clang
	tests/run-suite.sh clang $(JOBS)

clean:
	rm -rf build
