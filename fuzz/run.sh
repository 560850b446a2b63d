#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# into build/fuzz and runs each for at most SECONDS. Further arguments go to libFuzzer, e.g.
# -seed=1 -runs=100000 for a reproducible run. New inputs collect in build/fuzz/corpus/<target>;
# with --seeds-only a run starts from the seed corpus alone. A crash, a sanitizer report, a
# timeout or a leak stops that target with its input in build/fuzz/artifacts/, and the script
# fails once all targets have run. So does a target that SECONDS stopped before the -runs it was
# given: what a run with -runs checks must not depend on the speed of the machine.
#   fuzz/run.sh [--seeds-only] SECONDS [libFuzzer options...]
#   FUZZ_TARGETS="pipeline roundtrip" fuzz/run.sh 600     only these targets
set -uo pipefail
cd "$(dirname "$0")/.."

seeds_only=0
if [[ ${1-} == --seeds-only ]]; then
    seeds_only=1
    shift
fi
if [[ $# -lt 1 || ! $1 =~ ^[0-9]+$ ]]; then
    echo "usage: $0 [--seeds-only] SECONDS [libFuzzer options...]" >&2
    exit 2
fi
seconds=$1
shift

build=build/fuzz
clang_version=${CLANG_VERSION:-14}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER="clang-$clang_version" -DCMAKE_CXX_COMPILER="clang++-$clang_version" \
    -DTARNWICK_FUZZ=ON -DTARNWICK_BUILD_TESTS=OFF >/dev/null || exit 1
cmake --build "$build" >/dev/null || exit 1

# The seed corpus of each target (a directory under fuzz/corpus) and its own options: the text
# targets mutate with the dictionary of record starts; the round trip reads binary field values,
# and every record it can build fits in a few hundred bytes.
declare -A seeds=([read_generic]=records [read_ihex]=records [read_srecord]=records
                  [pipeline]=pipeline [roundtrip]=roundtrip [block_reader]=block_reader)
declare -A own_options=([read_generic]=-dict=fuzz/tarnwick.dict
                        [read_ihex]=-dict=fuzz/tarnwick.dict
                        [read_srecord]=-dict=fuzz/tarnwick.dict
                        [pipeline]=-dict=fuzz/tarnwick.dict [roundtrip]=-max_len=600
                        [block_reader]=-dict=fuzz/tarnwick.dict)
# The runs asked for, the last -runs given (libFuzzer takes the last); none with -fork, whose
# workers count their own.
runs=
for option in "$@"; do
    case $option in
    -runs=*) runs=${option#-runs=} ;;
    -fork=*) runs= && break ;;
    esac
done
failed=()
for target in ${FUZZ_TARGETS:-read_generic read_ihex read_srecord pipeline roundtrip block_reader}; do
    corpus=$build/corpus/$target
    ((seeds_only)) && rm -rf "$corpus"
    mkdir -p "$corpus" "$build/artifacts" "$build/logs"
    log=$build/logs/$target.log
    started=$SECONDS
    # The target's own messages on standard error are closed off; libFuzzer's own stay.
    "$build/fuzz/${target}_fuzzer" -max_total_time="$seconds" -timeout=10 -close_fd_mask=2 \
        "${own_options[$target]}" -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
        "$@" "$corpus" "fuzz/corpus/${seeds[$target]}" >"$log" 2>&1
    status=$?
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    # With -fork=N the parent prints no final stats; its last progress line counts all workers.
    executions=${executions:-$(grep -oE '^#[0-9]+:' "$log" | tail -n 1 | tr -d '#:')}
    coverage=$(grep -E '^#[0-9]+' "$log" | tail -n 1 | grep -oE 'cov: [0-9]+ ft: [0-9]+')
    echo "$target: status $status, ${executions:-?} executions in $((SECONDS - started)) s, ${coverage:-no coverage line}"
    if ((status != 0)); then
        failed+=("$target")
        grep -E 'ERROR|SUMMARY|Test unit written' "$log" | head -n 5
    elif [[ $runs =~ ^[0-9]+$ && ${executions:-0} -lt $runs ]]; then
        failed+=("$target")
        echo "$target: stopped by the bound of $seconds s before its $runs runs"
    fi
done
if ((${#failed[@]})); then
    echo "fuzzing failed: ${failed[*]} (logs in $build/logs)" >&2
    exit 1
fi
