#!/usr/bin/env bash
# Plants the faults of tests/mutation/faults.txt one at a time in a copy of the tree and tells,
# for each, whether it changes what the program lists and whether `make test` catches it.
# Not part of CI: a fault takes 15 to 30 seconds with 15 jobs, and the clean copy's make test
# one minute. Needs python3; the benchmark's workloads need what bench/make-workloads.sh needs.
#
#   tests/mutation/run.sh [options] [ID...]      the faults ID... (default: every fault)
#     --list            print the faults and stop
#     --listing-only    only decide whether each fault changes a listing; no make test
#     --keep            keep the copy of the tree (its path is printed)
#     -o DIR            where the table and the logs go (default: build/mutation/<time>.XXXX)
#   JOBS=N              build, test and comparison parallelism (default: nproc)
#   BENCH=skip          leave out the benchmark's workloads (otherwise made if missing)
#   WORKLOADS=DIR       where they are (default: build/bench, as bench/make-workloads.sh
#                       makes them)
#   CASE_TIMEOUT=S      a program run that takes longer is cut off (default 30)
#   TEST_TIMEOUT=S      a test of make test that takes longer fails (default 120; the copy's
#                       test presets get it, since a fault may make a test hang)
#
# The copy holds the working tree as it is (tracked and untracked files, nothing ignored), so
# that new tests count before they are committed; it must pass make test. Then for each fault:
# its original text is replaced (it must occur exactly once), the release preset is built, the
# faulty program and the replay harnesses run on every input beside the clean ones (stdout,
# stderr and exit status compared), make test runs, and the file gets its clean text back.
# Output: results.md (the table), results.tsv, and logs/<ID>.log (the planted change, the
# first difference, make test's output). Each run has directories of its own: runs may go side
# by side on different faults.
set -uo pipefail

source_tree=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-mutation.XXXXXX")
# The list as it is now: it may be edited while the run goes on.
faults_file=$work/faults.txt
cp "$source_tree/tests/mutation/faults.txt" "$faults_file" || exit 1
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
case_timeout=${CASE_TIMEOUT:-30}
test_timeout=${TEST_TIMEOUT:-120}
keep=0 list_only=0 run_tests=1 out_dir=
ids=()
while (($#)); do
    case $1 in
    --list) list_only=1 ;;
    --listing-only) run_tests=0 ;;
    --keep) keep=1 ;;
    -o) out_dir=$2 && shift ;;
    -h | --help) sed -n '2,/^set /{/^set /d;s/^# \{0,1\}//;p}' "$0" && exit 0 ;;
    -*) echo "run.sh: unknown option $1" >&2 && exit 2 ;;
    *) ids+=("$1") ;;
    esac
    shift
done

# The fault list: blocks of "key: value" lines (see the head of faults.txt). `faults ids [ID...]`
# checks every block and prints the chosen ids; `faults get ID KEY` prints a field; `faults apply
# ID DIR` replaces each original text of the fault in its file under DIR, and refuses unless
# the text occurs there exactly once; `faults check ID... DIR` only tells whether they would.
faults() {
    python3 - "$faults_file" "$@" <<'PYTHON'
import sys

path, command, *args = sys.argv[1:]
faults, order, fault, key = {}, [], None, None
for number, line in enumerate(open(path, encoding="utf-8"), 1):
    line = line.rstrip("\n")
    if line.startswith("#"):
        continue
    if not line.strip():
        fault = key = None
        continue
    if line[0] == "|" and key in ("original", "replace"):
        fault["pairs"][-1][key == "replace"] += "\n" + line[1:]  # one more line of the text
        continue
    if line[0] in " \t" and fault is not None and key not in ("original", "replace"):
        fault[key] += " " + line.strip()  # a text continued on the next line
        continue
    key, colon, value = line.partition(":")
    if not colon or not key.isalpha():
        sys.exit(f"{path}:{number}: not a 'key: value' line")
    value = value[1:] if value.startswith(" ") else value
    if fault is None:
        if key != "id" or value in faults:
            sys.exit(f"{path}:{number}: a fault begins with an id of its own")
        fault = faults[value] = {"pairs": []}
        order.append(value)
    if key == "original":
        fault["pairs"].append([value, None])
    elif key == "replace":
        if not fault["pairs"] or fault["pairs"][-1][1] is not None:
            sys.exit(f"{path}:{number}: replace without its original")
        fault["pairs"][-1][1] = value
    else:
        fault[key] = value
for name in order:
    for needed in ("file", "path", "kind"):
        if needed not in faults[name]:
            sys.exit(f"{path}: fault {name} has no {needed}")
    if not faults[name]["pairs"] or faults[name]["pairs"][-1][1] is None:
        sys.exit(f"{path}: fault {name} needs an original and its replace")

if command == "ids":
    for name in args or order:
        if name not in faults:
            sys.exit(f"run.sh: no fault {name} in {path}")
        print(name)
elif command == "get":
    print(faults[args[0]].get(args[1], ""))
elif command in ("apply", "check"):
    *names, tree = args
    for name in names:
        target = f"{tree}/{faults[name]['file']}"
        text = open(target, encoding="utf-8").read()
        for old, new in faults[name]["pairs"]:
            if text.count(old) != 1:
                sys.exit(f"run.sh: fault {name}: this text occurs {text.count(old)} times in "
                         f"{faults[name]['file']}, not once:\n{old}")
            text = text.replace(old, new)
        if command == "apply":
            open(target, "w", encoding="utf-8").write(text)
PYTHON
}

mapfile -t chosen < <(faults ids "${ids[@]}")
if ! faults ids "${ids[@]}" >/dev/null || ! faults check "${chosen[@]}" "$source_tree"; then
    rm -rf "$work"
    exit 2
fi
if ((list_only)); then
    for id in "${chosen[@]}"; do
        printf '%-4s %-28s %s | %s\n' "$id" "$(faults get "$id" file)" "$(faults get "$id" path)" \
            "$(faults get "$id" kind)"
    done
    rm -rf "$work"
    exit 0
fi

# --- The copy, its clean build, the inputs -------------------------------------------------------
mkdir -p "$source_tree/build/mutation"
out_dir=${out_dir:-$(mktemp -d "$source_tree/build/mutation/$(date +%Y%m%d-%H%M%S).XXXX")}
mkdir -p "$out_dir/logs"
copy=$work/tree
planted= # the file that holds a planted fault; its clean text is in $work/clean-file
testing= # the process of a make test under way
cleanup() {
    [[ -n $testing ]] && kill "$testing" 2>/dev/null # timeout passes it on to make
    [[ -n $planted ]] && cp "$work/clean-file" "$copy/$planted"
    if ((keep)); then echo "run.sh: the copy is kept in $copy" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM
echo "run.sh: working in $work, results in $out_dir" >&2

# Every tracked or untracked file that is not ignored (a deleted one is left out); outside git,
# everything but build/.
mkdir -p "$copy"
if git -C "$source_tree" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    # shellcheck disable=SC2016 # the inner shell's variable
    (cd "$source_tree" && git ls-files -z --cached --others --exclude-standard |
        xargs -0 -r sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh |
        tar -c --null -T - -f -) | tar -x -C "$copy" || exit 1
else
    tar -c -C "$source_tree" --exclude=./build -f - . | tar -x -C "$copy" || exit 1
fi

bench=${WORKLOADS:-$source_tree/build/bench}
if [[ ${BENCH:-} != skip && ! -f $bench/workloads.stamp ]]; then
    echo "run.sh: making the benchmark's workloads in build/bench" >&2
    bench=$source_tree/build/bench
    (cd "$source_tree" && JOBS=$jobs bench/make-workloads.sh >/dev/null) || {
        echo "run.sh: no workloads; BENCH=skip runs without them" >&2
        exit 1
    }
fi

# make test: a test that hangs is cut off by ctest, and make test by this at the latest.
python3 - "$copy/CMakePresets.json" "$test_timeout" <<'PYTHON' || exit 1
import json, sys

path, timeout = sys.argv[1], int(sys.argv[2])
presets = json.load(open(path))
for preset in presets.get("testPresets", []):
    execution = preset.setdefault("execution", {})
    execution["timeout"] = min(execution.get("timeout", timeout), timeout)
json.dump(presets, open(path, "w"), indent=2)
PYTHON
make_test() {
    timeout $((20 * test_timeout + 600)) make -C "$copy" test JOBS="$jobs" &
    testing=$!
    wait "$testing"
    local status=$?
    testing=
    return "$status"
}

echo "run.sh: make test on the clean copy" >&2
if ! make_test >"$out_dir/logs/clean.log" 2>&1; then
    echo "run.sh: the clean copy fails make test; see $out_dir/logs/clean.log" >&2
    exit 1
fi
programs=(tarnwick fuzz/block_reader_replay fuzz/roundtrip_replay fuzz/pipeline_replay
          fuzz/read_generic_replay fuzz/read_ihex_replay fuzz/read_srecord_replay)
# copy_programs DIR: the release build's programs, side by side in DIR.
copy_programs() {
    mkdir -p "$1"
    for program in "${programs[@]}"; do cp "$copy/build/release/$program" "$1/" || return 1; done
}
copy_programs "$work/clean" || exit 1

# Every run of a program on an input, one a line, tab-separated: a number, a name, the program,
# its arguments. The small inputs come first, so that the first difference names one of them.
option_sets=("" "--original --data-base-bin" "-l L_" "--no-addresses --data-base-dec")
inputs=$work/inputs
mkdir -p "$inputs"
cases=$work/cases.tsv
: >"$cases"
# add_images PREFIX TYPE FILE...: each file through the program under every option set, with
# the option -t TYPE if TYPE is not empty.
add_images() {
    local prefix=$1 type=$2 file options name
    shift 2
    for file; do
        name=${file#"$source_tree"/}
        name=$prefix${name#"$inputs"/}
        for options in "${option_sets[@]}"; do
            # shellcheck disable=SC2086 # the options are words
            printf '%s\ttarnwick%s\n' "$name${options:+ $options}" \
                "$(printf '\t%s' ${type:+-t $type} $options "$file")" >>"$cases"
        done
    done
}
add_images "" "" "$source_tree"/tests/fixtures/* "$source_tree"/examples/* \
    "$source_tree"/fuzz/corpus/records/*
# Corpus files that are images behind settings bytes: the image alone, in the format they pick.
types=(generic ihex srecord generic)
for file in "$source_tree"/fuzz/corpus/block_reader/*; do
    tail -c +9 "$file" >"$inputs/${file##*/}"
    add_images "image of fuzz/corpus/block_reader/" "${types[$(od -An -tu1 -N1 "$file") & 3]}" \
        "$inputs/${file##*/}"
done
types=("" generic ihex srecord)
mkdir -p "$inputs/pipeline"
for file in "$source_tree"/fuzz/corpus/pipeline/*; do
    tail -c +3 "$file" >"$inputs/pipeline/${file##*/}"
    add_images "image of fuzz/corpus/" "${types[$(od -An -tu1 -N1 "$file") >> 6]}" \
        "$inputs/pipeline/${file##*/}"
done
# Every corpus file through its replay harness, one at a time.
for target in block_reader roundtrip pipeline read_generic read_ihex read_srecord; do
    corpus=$target
    [[ $target == read_* ]] && corpus=records
    for file in "$source_tree/fuzz/corpus/$corpus"/*; do
        printf '%s\t%s\t%s\n' "${target}_replay ${file#"$source_tree"/}" "${target}_replay" \
            "$file" >>"$cases"
    done
done
[[ ${BENCH:-} == skip ]] || add_images "" "" "$bench"/*.hex "$bench"/*.srec "$bench"/*.generic
awk '{ printf "%05d\t%s\n", NR, $0 }' "$cases" >"$cases.numbered" && mv "$cases.numbered" "$cases"

# run_case DIR CASE: one case with the programs in DIR: its number, exit status, and checksums
# of its stdout and stderr. Both builds run as ./program, since usage messages show the name.
run_case() {
    local -a field
    IFS=$'\t' read -r -a field <<<"$2"
    local errors sums
    errors=$(mktemp)
    # Two lines: the checksum of stdout, then the program's exit status.
    sums=$(cd "$1" && timeout "$case_timeout" "./${field[2]}" "${field[@]:3}" 2>"$errors" | cksum
        echo "${PIPESTATUS[0]}")
    printf '%s\t%s\t%s\t%s\n' "${field[0]}" "${sums##*$'\n'}" "${sums%$'\n'*}" "$(cksum <"$errors")"
    rm -f "$errors"
}
export -f run_case
export case_timeout

# run_cases DIR RESULTS: every case with the programs in DIR, in parallel, into RESULTS sorted.
run_cases() {
    # shellcheck disable=SC2016 # the inner shell's arguments
    tr '\n' '\0' <"$cases" | xargs -0 -P "$jobs" -n 1 bash -c 'run_case "$0" "$1"' "$1" |
        sort >"$2"
}

# show_difference NUMBER: where the clean and the faulty program's output first differ.
show_difference() {
    local -a field
    IFS=$'\t' read -r -a field < <(grep "^$1	" "$cases")
    echo "--- first difference: ${field[1]}"
    echo "    ./${field[*]:2}"
    local side
    for side in clean faulty; do
        (cd "$work/$side" && timeout "$case_timeout" "./${field[2]}" "${field[@]:3}" \
            2>"$work/$side.stderr" | head -c 50000000 >"$work/$side.stdout"
        echo "exit status ${PIPESTATUS[0]}" >>"$work/$side.stderr") 2>/dev/null # no crash notice
    done
    diff "$work/clean.stdout" "$work/faulty.stdout" | head -n 12 | sed 's/^/    stdout /'
    diff "$work/clean.stderr" "$work/faulty.stderr" | head -n 8 | sed 's/^/    stderr /'
    rm -f "$work"/{clean,faulty}.std{out,err}
}

# first_failure LOG: the test that failed first in make test's output (the preset whose ctest
# ran it, its name, how many more failed there), or the target whose build failed. ctest marks
# a skipped test with *** as well; it failed nothing.
first_failure() {
    awk '
        /^Test project / { preset = $3; sub(/.*\/build\//, "", preset) }
        /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / && /\*\*\*/ && !/\*\*\*Skipped/ {
            name = $0; sub(/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: /, "", name)
            sub(/ +# .*$/, "", name); sub(/ \.\.+.*$/, "", name)
            if (first == "") { first = name; where = preset } else if (preset == where) more++
        }
        /^FAILED: / && build == "" { build = $2 }
        END {
            if (first != "") printf "%s: %s%s", where, first, more ? " (+" more " more)" : ""
            else if (build != "") printf "build: %s", build
            else printf "make test failed (see the log)"
        }' "$1"
}

run_cases "$work/clean" "$work/clean.results"
echo "run.sh: $(wc -l <"$cases") program runs a fault, ${#chosen[@]} faults" >&2

# --- The faults ------------------------------------------------------------------------------------
results=$out_dir/results.tsv
printf 'id\tfile\tpath\tkind\tchanges the output\tcaught by\tverdict\tseconds\n' >"$results"
for id in "${chosen[@]}"; do
    started=$SECONDS
    file=$(faults get "$id" file)
    log=$out_dir/logs/$id.log
    cp "$copy/$file" "$work/clean-file"
    planted=$file
    if ! faults apply "$id" "$copy" 2>"$log"; then
        cat "$log" >&2
        exit 1
    fi
    diff -u "$work/clean-file" "$copy/$file" | tail -n +3 >>"$log"

    changes=- caught_by=-
    if ! (cd "$copy" && cmake --build --preset release -j "$jobs") >"$work/build.log" 2>&1; then
        # A static_assert that refuses the fault catches it; any other build error is the
        # fault's own (see the log).
        caught_by="build: $(grep -m 1 -o 'error: .*' "$work/build.log" | cut -c 1-80)"
        verdict=caught
        cat "$work/build.log" >>"$log"
    else
        copy_programs "$work/faulty"
        run_cases "$work/faulty" "$work/faulty.results"
        differing=$(diff "$work/clean.results" "$work/faulty.results" | awk '/^>/ { print $2 }')
        if [[ -n $differing ]]; then
            first=${differing%%$'\n'*}
            # How many of them were listings, how many replays of a harness.
            read -r listings replays < <(awk -F '\t' 'NR == FNR { differs[$1]; next }
                $1 in differs { if ($3 == "tarnwick") ++l; else ++r } END { print l + 0, r + 0 }' \
                <(printf '%s\n' "$differing") "$cases")
            changes="yes ($listings listings, $replays replays), first: $(grep "^$first	" "$cases" |
                cut -f2)"
            show_difference "$first" >>"$log"
        else
            changes=no
        fi
        if ((run_tests)); then
            echo "--- make test" >>"$log"
            make_test >"$work/test.log" 2>&1
            case $? in
            0) caught_by=none ;;
            124) caught_by="make test timed out" ;;
            *) caught_by=$(first_failure "$work/test.log") ;;
            esac
            cat "$work/test.log" >>"$log"
        fi
        recorded=$(faults get "$id" verdict)
        if ((!run_tests)); then
            verdict="(not tested)"
        elif [[ $caught_by != none ]]; then
            verdict=caught
        elif [[ $changes != no ]]; then
            verdict="SURVIVED but changes the output"
        elif [[ $recorded == equivalent* || $recorded == dead* ]]; then
            verdict=$recorded
        else
            verdict="SURVIVED, no change seen: equivalent, dead, or an input is missing"
        fi
    fi
    cp "$work/clean-file" "$copy/$file"
    planted=
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$id" "$file" "$(faults get "$id" path)" \
        "$(faults get "$id" kind)" "$changes" "$caught_by" "$verdict" $((SECONDS - started)) \
        >>"$results"
    printf '%-4s %3ss  %-14s %s\n' "$id" $((SECONDS - started)) "${verdict:0:14}" \
        "${caught_by:0:70}" >&2
done

# The table, and the reasons of the faults that survive by design.
{
    awk -F '\t' '{ gsub(/\|/, "\\|"); row = "|"; for (i = 1; i <= NF; ++i) row = row " " $i " |"
                   print row }
                 NR == 1 { print "|---|---|---|---|---|---|---|--:|" }' "$results"
    echo
    for id in "${chosen[@]}"; do
        verdict=$(faults get "$id" verdict)
        if [[ $verdict == equivalent* || $verdict == dead* ]]; then
            echo "- $id ($verdict): $(faults get "$id" why)"
        fi
    done
} >"$out_dir/results.md"
echo "run.sh: $(grep -c SURVIVED "$results") of ${#chosen[@]} faults survived without a reason;" \
    "see $out_dir/results.md" >&2
