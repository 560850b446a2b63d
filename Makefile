# The two commands of the README, over CMake's presets.
#   make run [FILE=image]   build the release binary and list the example (or FILE)
#   make test               build both presets and run every test under each

FILE ?= examples/blink.hex
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all release debug run test clean

all: release

release:
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

debug:
	cmake --preset debug >/dev/null
	cmake --build --preset debug -j $(JOBS)

run:
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target tarnwick
	./build/release/tarnwick $(FILE)

test: release debug
	ctest --preset release -j $(JOBS)
	ctest --preset debug -j $(JOBS)

clean:
	rm -rf build
