#!/usr/bin/env bash
# Rewrites the golden listings of the example from the current release build. Review the diff
# line by line before committing it: the tests trust these files.
set -euo pipefail
cd "$(dirname "$0")/../.."

make release >/dev/null
./build/release/tarnwick examples/blink.hex >tests/cli/golden/blink.lst
./build/release/tarnwick -l L_ examples/blink.hex >tests/cli/golden/blink-labels.lst
git diff --stat -- tests/cli/golden
