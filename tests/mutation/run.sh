#!/usr/bin/env bash
# Plants the faults of tests/mutation/faults.txt one at a time in a copy of the tree and tells,
# for each, whether it builds, whether it changes the built code, whether it changes what the
# program gives a user (or only what a fuzz replay harness prints), and whether `make test`
# catches it. Not part of CI: a fault takes half a minute to two minutes with 6 jobs, the clean
# copy's make test several minutes. Needs python3 and a C compiler; the benchmark's workloads
# need what bench/make-workloads.sh needs.
#
#   tests/mutation/run.sh [options] [ID...]      the faults ID... (default: every fault)
#     --list            print the faults and stop
#     --listing-only    only decide whether each fault builds and changes code and outputs; no
#                       make test
#     --keep            keep the copy of the tree (its path is printed)
#     -o DIR            where the table and the logs go (default: build/mutation/<time>.XXXX)
#   JOBS=N              build, test and comparison parallelism (default: nproc)
#   BENCH=skip          leave out the benchmark's workloads (otherwise made if missing)
#   WORKLOADS=DIR       where they are (default: build/bench, as bench/make-workloads.sh
#                       makes them)
#   CASE_TIMEOUT=S      a program run that takes longer is cut off (default 30), on an input
#                       under 1 MiB after SMALL_TIMEOUT=S (default 5); after 20 runs of a fault
#                       that were cut off, its other runs are left out (it hangs)
#   TEST_TIMEOUT=S      a test of make test that takes longer fails (default 120; the copy's
#                       test presets get it, since a fault may make a test hang)
#
# The copy holds the working tree as it is (tracked and untracked files, nothing ignored), so
# that new tests count before they are committed; it must pass make test. Its presets build
# without -Werror, so that a fault that only draws a warning is still run and tested; the
# warning is reported. Then for each fault: its original text is replaced (it must occur
# exactly once), the release preset is built; its stripped executables are compared with the
# clean ones; the faulty program and replay harnesses whose code changed run on every input
# beside the clean ones (stdout, stderr and exit status compared); make test runs (not when no
# code changed, in the debug preset either); and the file gets its clean text back.
# The program runs from a file, from standard input, from a pipe whole and in small pieces, from
# a non-blocking pipe, on a terminal, with -o, to /dev/full, and on a directory, under several
# option sets, on the fixtures, the examples, the fuzz corpora's images, damaged copies of them,
# lines made to show particular faults, and the benchmark's workloads.
# Output: results.md (the table), results.tsv, and logs/<ID>.log (the planted change, the
# first difference, make test's output). Each run has directories of its own: runs may go side
# by side on different faults.
set -uo pipefail
export LC_ALL=C # the order of sort and join
# The whole script is read before it runs, so that it may be edited while a run goes on. (The
# trap and xargs call the functions that shellcheck takes for unreachable behind the exit.)
# shellcheck disable=SC2317
{

source_tree=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-mutation.XXXXXX")
# The list as it is now: it may be edited while the run goes on.
faults_file=$work/faults.txt
cp "$source_tree/tests/mutation/faults.txt" "$faults_file" || exit 1
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
case_timeout=${CASE_TIMEOUT:-30}
small_timeout=${SMALL_TIMEOUT:-5}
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
    if key == "id" and fault is not None:
        sys.exit(f"{path}:{number}: a blank line comes before the id of the next fault")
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
[[ ${BENCH:-} == skip ]] && bench=

# The copy's presets: a test that hangs is cut off by ctest (and make test by this at the
# latest); warnings are not errors, so that a fault that draws one is built, run and tested
# all the same, and the warning reported.
python3 - "$copy/CMakePresets.json" "$test_timeout" <<'PYTHON' || exit 1
import json, sys

path, timeout = sys.argv[1], int(sys.argv[2])
presets = json.load(open(path))
for preset in presets.get("configurePresets", []):
    if "TARNWICK_WERROR" in preset.get("cacheVariables", {}):
        preset["cacheVariables"]["TARNWICK_WERROR"] = "OFF"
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

# first_warning LOG: the first compiler warning of a build's output (make test's: before its
# tests run), without its path.
first_warning() {
    awk '/^Test project / { exit } /(^|: )warning: / { print; exit }' "$1" | sed -E \
        -e 's/^.*warning: //' -e 's/^(.{1,60}).*(\[-W[^]]*\])$/\2 \1.../' -e 's/^(.{100}).*/\1/'
}

echo "run.sh: make test on the clean copy" >&2
if ! make_test >"$out_dir/logs/clean.log" 2>&1; then
    echo "run.sh: the clean copy fails make test; see $out_dir/logs/clean.log" >&2
    exit 1
fi
if [[ -n $(first_warning "$out_dir/logs/clean.log") ]]; then
    echo "run.sh: the clean copy builds with a warning; see $out_dir/logs/clean.log" >&2
    exit 1
fi
cc -std=c11 -O2 -Wall -Wextra -o "$work/feed" "$copy/tests/mutation/feed.c" || exit 1
feed=$work/feed

programs=(tarnwick fuzz/block_reader_replay fuzz/roundtrip_replay fuzz/pipeline_replay
          fuzz/read_generic_replay fuzz/read_ihex_replay fuzz/read_srecord_replay)
# copy_programs DIR: the release build's programs, side by side in DIR.
copy_programs() {
    mkdir -p "$1"
    for program in "${programs[@]}"; do cp "$copy/build/release/$program" "$1/" || return 1; done
}
copy_programs "$work/clean" || exit 1

# The code of a build: its executables (the program, the harnesses, the tests) stripped of
# symbols and build ID, so that two builds of the same code compare equal.
# code_of PRESET DIR: the stripped executables of build/PRESET into DIR.
code_of() {
    local file
    rm -rf "$2" && mkdir -p "$2"
    (cd "$copy/build/$1" && find . -path ./tests/install/work -prune -o -path '*/CMakeFiles' -prune \
        -o -type f -perm -u+x -print) | while read -r file; do
        [[ $(head -c 4 "$copy/build/$1/$file") == $'\x7fELF' ]] || continue
        mkdir -p "$2/${file%/*}"
        objcopy --strip-all -R .note.gnu.build-id "$copy/build/$1/$file" "$2/$file" 2>/dev/null ||
            cp "$copy/build/$1/$file" "$2/$file"
    done
}
# changed_code PRESET: the executables of build/PRESET whose code differs from the clean ones,
# one a line (./tarnwick, ./fuzz/..., ./tests/...).
changed_code() {
    code_of "$1" "$work/code/faulty"
    (cd "$work/code/$1" && find . -type f) | while read -r file; do
        cmp -s "$work/code/$1/$file" "$work/code/faulty/$file" || echo "$file"
    done
    (cd "$work/code/faulty" && find . -type f) | while read -r file; do
        [[ -f $work/code/$1/$file ]] || echo "$file"
    done
}
# code_summary: which kinds of executable the lines of changed_code name.
code_summary() {
    awk '$0 == "./tarnwick" { p = 1; next } /^\.\/fuzz\// { h++; next } { t++ }
         END { s = p ? "program" : ""
               if (h) s = s (s ? ", " : "") h " harness" (h > 1 ? "es" : "")
               if (t) s = s (s ? ", " : "") t " test" (t > 1 ? "s" : "")
               print s == "" ? "none" : s }'
}
code_of release "$work/code/release"
code_of debug "$work/code/debug"

# --- The inputs and the runs --------------------------------------------------------------------
# Every run of a program, one a line, tab-separated: a number, a name, how it is run, the input
# that the way of running feeds it ("-" for none), the program, its arguments. The small inputs
# come first, so that the first difference names one of them.
inputs=$work/inputs
cases=$work/cases.tsv
stop_dir=$work/stop
mkdir -p "$inputs"
python3 - "$source_tree" "$inputs" "$bench" >"$cases" <<'PYTHON' || exit 1
import os, random, sys
from pathlib import Path

source, inputs, bench = Path(sys.argv[1]), Path(sys.argv[2]), sys.argv[3]

def ihex(address, data, kind=0):
    body = bytes([len(data), address >> 8 & 0xFF, address & 0xFF, kind]) + bytes(data)
    return b":" + body.hex().upper().encode() + b"%02X" % (-sum(body) & 0xFF)

def srec(kind, address, data):
    size = {0: 2, 1: 2, 2: 3, 3: 4, 5: 2, 7: 4, 8: 3, 9: 2}[kind]
    body = bytes([size + len(data) + 1]) + address.to_bytes(size, "big") + bytes(data)
    return b"S%d" % kind + body.hex().upper().encode() + b"%02X" % (~sum(body) & 0xFF)

# Lines that tell a fast path from its plain twin: each alone, with and without its line end,
# and between two good lines of its format.
lines = [
    b":" + b"F" * 766, b":" + b"F" * 765, b":" + b"F" * 767, b":" + b"F" * 768,
    b"S" + b"1" * 766, b"0" * 767, b":000000FF1", b":08000000:00000000000000058",
    b":080000000g00000000000000E8", b":08000000@00000000000000068",
    b":08000000/00000000000000008", b":0800000000000000x100000077",
    b":080000001221000000000000C5", b":08000000FFFF000000000000FA", b":020000001G00FE",
    b":0200000000 1FE", b":00000001FF\r\r", b":00000000AB00", b":020000000C94DE",
    b";020000000C945E", b":G0000000" + b"00" * 256 + b"00", b"S:0500000000FA", b"S10200FD",
    b"S10500000C94DA", b"S10", b"S1030000FC", b"00000G:0000", b"000000:94G0", b"000000:940",
    b"000000:940C", b"000000:940C0", b"0000000:940C", b"00000:940C", b"000000:940C   ",
    ihex(0, [0xA0] * 15 + [0xF0]), ihex(0, range(255)), ihex(0, range(32)), ihex(0, range(33)),
    ihex(0, [0x0E, 0x94, 0x34]), ihex(0x10, [0x0C, 0x94]), ihex(0, [], 1), ihex(0, [0x12, 0x34], 4),
    ihex(0, [0x10, 0x00], 2), ihex(0, [0x12], 4), srec(1, 0, range(32)), srec(1, 0, range(33)),
    srec(2, 0x12345, [0x0C, 0x94, 0x34, 0x00]), srec(3, 0xFFFFFFF0, range(16)),
    srec(1, 0, range(252)), srec(9, 0, []), srec(5, 3, []), b"S00600004844521B",
    # Good lines that are not in the plain form: the record readers' own parser takes them.
    b":020000000C945E ", b":020000000C945E\t", b":020000000C945E\r", b":020000000C945EFF",
    b":020000000c945e", b"000000:940C ", b"000000:940c", b"S10500000C945A ", b"S10500000c945a",
    # Good lines whose fields the exact conversion takes (a sign, a blank), followed by digits.
    b":+20000000C945E", b": 20000000C945E", b"00000 :940C", b"000000:+40C",
    # A relative jump back to address 0, whose destination has one digit.
    ihex(2, [0xFE, 0xCF]), b"000001:CFFE",
]
good = {b":": ihex(0x100, [0x0C, 0x94, 0x5E, 0x00, 0xFF, 0xCF]),
        b"S": srec(1, 0x100, [0x0C, 0x94, 0x5E, 0x00, 0xFF, 0xCF]), b"0": b"000080:CFFF"}
hand = inputs / "lines"
hand.mkdir()
made = []
shown = {} # the names of inputs in the table: the lines made here are shown as they are
def text_of(data):
    return repr(data[:48])[1:] + (f"... ({len(data)} bytes)" if len(data) > 48 else "")
def write(directory, name, data, label=None):
    path = directory / name
    path.write_bytes(data)
    made.append(path)
    shown[path] = label or (text_of(data) if directory == hand else f"input:{directory.name}/{name}")
# The lines alone come first, so that the first run that differs shows the line on its own.
for number, line in enumerate(lines):
    write(hand, f"{number:02}", line + b"\n")
for number, line in enumerate(lines):
    write(hand, f"{number:02}-no-line-end", line)
for number, line in enumerate(lines):
    around = good[b"S"] if line[:1] == b"S" else good[b"0"] if line[:1].isalnum() else good[b":"]
    write(hand, f"{number:02}-between", around + b"\n" + line + b"\r\n" + around + b"\n",
          text_of(line + b"\r\n") + " between two good lines")
# Records of odd lengths: a two-word instruction and words split between records, runs across
# sixteen, a jump back to 0.
write(hand, "odd-records.hex", b"\n".join([
    ihex(0, [0x0E, 0x94, 0x34]), ihex(3, [0x00, 0x0C]), ihex(5, [0x94, 0x00, 0x00]),
    ihex(8, [0xFF, 0xCF, 0x0D]), ihex(0x0B, [0xE0]), ihex(0x0C, range(20)),
    ihex(0x21, [0x01, 0x02, 0x03]), ihex(0, [0xFE, 0xCF]), ihex(0, [], 1)]) + b"\n",
    "input:odd-records.hex")
write(hand, "odd-records.srec", b"\n".join([
    srec(1, 0, [0x0E, 0x94, 0x34]), srec(1, 3, [0x00]), srec(2, 0x1FFFE, [0x0C, 0x94, 0x00]),
    srec(3, 0x20001, [0x00, 0x11, 0x22]), srec(1, 0x0F, range(19)), srec(9, 0, [])]) + b"\r\n",
    "input:odd-records.srec")
for name in ("empty", "newline", "crlf", "blanks"):
    write(hand, name, {"empty": b"", "newline": b"\n", "crlf": b"\r\n", "blanks": b" \t \n"}[name])

# Damaged copies of the fixtures and the examples: cut short at a few places, one byte changed
# near the start, the middle and the end, from a fixed seed; and every line end a CR LF.
rng = random.Random(16)
damaged = inputs / "damaged"
damaged.mkdir()
whole = sorted(p for d in ("tests/fixtures", "examples") for p in (source / d).iterdir()
               if p.suffix in (".hex", ".srec", ".generic"))
for path in whole:
    data = path.read_bytes()
    for cut in (len(data) // 3, len(data) // 2 + 1, len(data) - 1):
        write(damaged, f"{path.name}.cut{cut}", data[:cut])
    for place in (5, len(data) // 2, len(data) - 3):
        for value in (rng.randrange(256), ord("G"), ord("\r"), 0):
            changed = bytearray(data)
            changed[place] = value
            write(damaged, f"{path.name}.at{place}-{value}", bytes(changed))
    write(damaged, f"{path.name}.crlf", data.replace(b"\n", b"\r\n"))

# The fuzz corpora's images, behind their settings bytes, with the format they pick and, for
# the block reader's, the sizes of its reads.
corpus = []
for path in sorted((source / "fuzz/corpus/block_reader").iterdir()):
    data = path.read_bytes()
    (inputs / path.name).write_bytes(data[8:])
    sizes = [b & 0x7F if not b & 0x80 else (b & 0x7F) * 512 for b in data[4:8]]
    corpus.append((inputs / path.name, ["generic", "ihex", "srecord", "generic"][data[0] & 3],
                   ",".join(str(s) for s in sizes if s) or None))
(inputs / "pipeline").mkdir()
for path in sorted((source / "fuzz/corpus/pipeline").iterdir()):
    data = path.read_bytes()
    (inputs / "pipeline" / path.name).write_bytes(data[2:])
    corpus.append((inputs / "pipeline" / path.name,
                   [None, "generic", "ihex", "srecord"][data[0] >> 6], None))

option_sets = ["", "--original --data-base-bin", "-l L_", "--no-addresses --data-base-dec",
               "-l LongPfx --no-destination-comments --original",
               "--no-addresses --original --no-destination-comments"]
# The other ways of running, each under the option sets named by their place in option_sets.
ways = {"stdin": [0], "pipe": [0], "pieces": [0, 2], "nonblock": [0, 2], "tty": [0, 1],
        "ttyin": [0], "out": [0, 1], "full": [0, 2]}

def name_of(path):
    path = Path(path)
    if path in shown:
        return shown[path]
    for base, prefix in ((inputs, "input:"), (source, "")):
        if path.is_relative_to(base):
            return prefix + str(path.relative_to(base))
    return str(path)

def case(name, how, fed, program, *arguments):
    print("\t".join([name, how, fed, program, *arguments]))

def program_runs(path, kind=None, sizes=None, every_way=True, sets=range(len(option_sets))):
    typed = ["-t", kind] if kind else []
    for number in sets:
        options = option_sets[number].split()
        label = name_of(path) + (" " + option_sets[number] if options else "")
        case(label, "file", "-", "tarnwick", *typed, *options, str(path))
        if not every_way:
            continue
        for how, numbers in ways.items():
            if number not in numbers:
                continue
            if how in ("stdin", "pipe", "pieces", "nonblock", "ttyin"):
                if how == "pieces" and sizes:
                    how = "pieces=" + sizes
                case(f"{label} ({how})", how, str(path), "tarnwick", *typed, *options, "-")
            else:
                case(f"{label} ({how})", how, "-", "tarnwick", *typed, *options, str(path))

for path in made:
    program_runs(path)
for path in sorted((source / "tests/fixtures").iterdir()) + sorted((source / "examples").iterdir()):
    if path.suffix in (".hex", ".srec", ".generic"):
        program_runs(path)
program_runs(source / "examples/blink.c", sets=[0])
for path in sorted((source / "fuzz/corpus/records").iterdir()):
    program_runs(path)
for path, kind, sizes in corpus:
    program_runs(path, kind, sizes)
# The command line's own failures, and reads that fail.
for arguments in (["--help"], ["-v"], ["--bogus"], [], ["-t", "elf", "examples/blink.hex"],
                  ["missing.hex"], ["-o", "no/such/directory/listing", "examples/blink.hex"],
                  ["-l", "TooLongAPrefix", "-t", "IHEX", "examples/blink.hex"]):
    arguments = [str(source / a) if a.startswith("examples/") else a for a in arguments]
    case("tarnwick " + " ".join(a.replace(str(source) + "/", "") for a in arguments), "file", "-",
         "tarnwick", *arguments)
for kind in (None, "generic", "ihex", "srecord"):
    typed = ["-t", kind] if kind else []
    case(f"a directory as the input {' '.join(typed)}", "file", "-", "tarnwick", *typed, "/")
    case(f"a directory as standard input {' '.join(typed)}", "stdin", "/", "tarnwick", *typed, "-")
# Every corpus file through its replay harness.
for target in ("block_reader", "roundtrip", "pipeline", "read_generic", "read_ihex",
               "read_srecord"):
    directory = "records" if target.startswith("read_") else target
    for path in sorted((source / "fuzz/corpus" / directory).iterdir()):
        case(f"{target}_replay {name_of(path)}", "file", "-", f"{target}_replay", str(path))
# The benchmark's workloads: from a file under every option set, and the other ways whole.
if bench:
    for stem in ("image-256k", "image-4m", "libcode", "random-2m", "image-64m"):
        for suffix in (".hex", ".srec", ".generic"):
            path = Path(bench) / (stem + suffix)
            if not path.exists():
                continue
            sets = [0, 2] if stem == "image-64m" else range(len(option_sets))
            program_runs(path, every_way=False, sets=sets)
            if stem != "image-64m":
                for how in ("stdin", "pipe", "out", "full"):
                    fed = str(path) if how in ("stdin", "pipe") else "-"
                    case(f"{name_of(path)} ({how})", how, fed, "tarnwick",
                         "-" if fed != "-" else str(path))
PYTHON
awk '{ printf "%05d\t%s\n", NR, $0 }' "$cases" >"$cases.numbered" && mv "$cases.numbered" "$cases"

# run_command DIR HOW FED PROGRAM ARGUMENT...: one run of ./PROGRAM in DIR (both builds run as
# ./program, since usage messages show the name), its standard output and error and its exit
# status as the program gave them.
run_command() (
    dir=$1 how=$2 fed=$3 program=./$4
    shift 4
    input=$fed
    [[ $input == - ]] && (($#)) && input=${!#}
    limit=$case_timeout
    if [[ -f $input ]] && (($(stat -c %s "$input") < 1048576)); then limit=$small_timeout; fi
    cd "$dir" || exit 125
    case $how in
    file) timeout "$limit" "$program" "$@" </dev/null ;;
    stdin) timeout "$limit" "$program" "$@" <"$fed" ;;
    pipe)
        # shellcheck disable=SC2002 # a pipe, not the file
        cat "$fed" 2>/dev/null | timeout "$limit" "$program" "$@"
        exit "${PIPESTATUS[1]}"
        ;;
    pieces* | nonblock | ttyin) timeout "$limit" "$feed" "$how" "$fed" "$program" "$@" </dev/null ;;
    tty) timeout "$limit" "$feed" tty - "$program" "$@" </dev/null ;;
    full) timeout "$limit" "$program" "$@" </dev/null >/dev/full ;;
    out)
        listing=$(mktemp)
        timeout "$limit" "$program" -o "$listing" "$@" </dev/null
        status=$?
        echo "--- the -o file:" && cat "$listing" && rm -f "$listing"
        exit "$status"
        ;;
    *) exit 125 ;;
    esac
)

# run_case DIR CASE: one case with the programs in DIR: its number, exit status, and checksums
# of its stdout and stderr. Nothing once 20 runs of this round were cut off.
run_case() {
    [[ -e $stop_dir/stop ]] && return 0
    local -a field
    IFS=$'\t' read -r -a field <<<"$2"
    local errors sums
    errors=$(mktemp)
    # Two lines: the checksum of stdout, then the program's exit status.
    sums=$(run_command "$1" "${field[@]:2}" 2>"$errors" | cksum
        echo "${PIPESTATUS[0]}")
    printf '%s\t%s\t%s\t%s\n' "${field[0]}" "${sums##*$'\n'}" "${sums%$'\n'*}" "$(cksum <"$errors")"
    rm -f "$errors"
    if [[ ${sums##*$'\n'} == 124 ]]; then
        echo >>"$stop_dir/cut-off"
        (($(wc -l <"$stop_dir/cut-off") < 20)) || : >"$stop_dir/stop"
    fi
}
export -f run_command run_case
export case_timeout small_timeout feed stop_dir

# run_cases DIR RESULTS [PROGRAM...]: the cases of these programs (default: all) with the
# programs in DIR, in parallel, into RESULTS sorted. Sets cut_off to the number of runs that were
# cut off, and stopped when that left the others out.
run_cases() {
    local dir=$1 results=$2
    shift 2
    rm -rf "$stop_dir" && mkdir -p "$stop_dir"
    # shellcheck disable=SC2016 # the inner shell's arguments
    awk -F '\t' -v chosen="$*" 'BEGIN { n = split(chosen, p, " "); for (i = 1; i <= n; ++i) want[p[i]] }
        n == 0 || $5 in want' "$cases" | tr '\n' '\0' |
        xargs -0 -P "$jobs" -n 1 bash -c 'run_case "$0" "$1"' "$dir" | sort >"$results"
    cut_off=0
    [[ -f $stop_dir/cut-off ]] && cut_off=$(wc -l <"$stop_dir/cut-off")
    stopped=$([[ -e $stop_dir/stop ]] && echo 1 || echo 0)
}

# show_difference NUMBER: where the clean and the faulty program's output first differ.
show_difference() {
    local -a field
    IFS=$'\t' read -r -a field < <(grep "^$1	" "$cases")
    echo "--- first difference: ${field[1]}"
    echo "    run as: ${field[2]}$([[ ${field[3]} != - ]] && echo ", fed ${field[3]}"): ./${field[*]:4}"
    local side
    for side in clean faulty; do
        (run_command "$work/$side" "${field[@]:2}" 2>"$work/$side.stderr" |
            head -c 50000000 >"$work/$side.stdout"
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

# build_refusal LOG: how a failed build refused the fault.
build_refusal() {
    if grep -q 'error: static assertion failed' "$1"; then
        echo "refused by static_assert"
    else
        echo "does not build"
    fi
}

# A run whose clean results differ from one time to the next (a timing that decides) cannot tell
# a fault: such runs are left out, and named in the table.
run_cases "$work/clean" "$work/clean.results"
run_cases "$work/clean" "$work/clean.again"
if ((stopped)); then
    echo "run.sh: the clean program was cut off on 20 runs; a slower machine needs more time" \
        "(CASE_TIMEOUT, SMALL_TIMEOUT)" >&2
    exit 1
fi
unstable=$( (diff "$work/clean.results" "$work/clean.again" | awk '/^>/ { print $2 }'
    awk -F '\t' '$2 == 124 { print $1 }' "$work/clean.results") | sort -u)
if [[ -n $unstable ]]; then
    # shellcheck disable=SC2016 # awk's fields
    split_off='NR == FNR { gone[$1]; next } ($1 in gone) == keep'
    awk -F '\t' -v keep=1 "$split_off" <(printf '%s\n' "$unstable") "$cases" | cut -f 2 \
        >"$out_dir/unstable.txt"
    awk -F '\t' -v keep=0 "$split_off" <(printf '%s\n' "$unstable") "$cases" >"$cases.stable"
    mv "$cases.stable" "$cases"
    awk -F '\t' -v keep=0 "$split_off" <(printf '%s\n' "$unstable") "$work/clean.results" \
        >"$work/clean.stable" && mv "$work/clean.stable" "$work/clean.results"
    echo "run.sh: $(wc -l <"$out_dir/unstable.txt") runs give other results each time; left out" \
        "(see $out_dir/unstable.txt)" >&2
fi
echo "run.sh: $(wc -l <"$cases") program runs a fault, ${#chosen[@]} faults" >&2

# --- The faults ------------------------------------------------------------------------------------
results=$out_dir/results.tsv
printf 'id\tfile\tpath\tkind\tbuild\tcode changed\tprogram output\tharness output\tcaught by\tverdict\tfaults.txt verdict\tseconds\n' >"$results"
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

    build=builds code=- program_output=- harness_output=- caught_by=- verdict=
    if ! (cd "$copy" && cmake --build --preset release -j "$jobs") >"$work/build.log" 2>&1; then
        verdict=$(build_refusal "$work/build.log")
        build="$verdict: $(grep -m 1 -o 'error: .*' "$work/build.log" | cut -c 1-90)"
        cat "$work/build.log" >>"$log"
    else
        warning=$(first_warning "$work/build.log")
        [[ -n $warning ]] && build="only without -Werror: $warning"
        changed_code release >"$work/changed"
        code=$(code_summary <"$work/changed")
        echo "--- code changed: $code" >>"$log"
        sed 's/^/    /' "$work/changed" >>"$log"
        # Only the programs whose code changed can give other output.
        copy_programs "$work/faulty"
        mapfile -t changed_programs < <(sed -n 's|^\./\(fuzz/\)\{0,1\}\([^/]*\)$|\2|p' "$work/changed" |
            grep -x -F -f <(printf '%s\n' "${programs[@]##*/}"))
        if ((${#changed_programs[@]})); then
            run_cases "$work/faulty" "$work/faulty.results" "${changed_programs[@]}"
            differing=$(join -t $'\t' "$work/clean.results" "$work/faulty.results" |
                awk -F '\t' '$2 != $5 || $3 != $6 || $4 != $7 { print $1 }')
        else
            differing=
        fi
        # The runs that differ, of the program and of the harnesses, and the first of each.
        # shellcheck disable=SC2034 # the counts are read, the names used
        read -r listings first_listing replays first_replay < <(awk -F '\t' '
            NR == FNR { differs[$1]; next }
            $1 in differs { if ($5 == "tarnwick") { if (!l++) fl = $1 } else if (!r++) fr = $1 }
            END { print l + 0, (fl == "" ? "-" : fl), r + 0, (fr == "" ? "-" : fr) }' \
            <(printf '%s\n' "$differing") "$cases")
        program_output="no (same code)" harness_output="no (same code)"
        for program in "${changed_programs[@]}"; do
            if [[ $program == tarnwick ]]; then program_output=no; else harness_output=no; fi
        done
        if ((stopped)); then
            program_output="yes, $cut_off runs hang (the others left out)"
            ((listings)) && program_output+="; first: $(grep "^$first_listing	" "$cases" | cut -f2)"
        elif ((listings)); then
            program_output="yes, $listings runs; first: $(grep "^$first_listing	" "$cases" | cut -f2)"
            show_difference "$first_listing" >>"$log"
        fi
        if ((stopped && !replays)) && [[ $harness_output == no ]]; then
            harness_output="left out (the program hangs)"
        fi
        if ((replays)); then
            harness_output="yes, $replays runs; first: $(grep "^$first_replay	" "$cases" | cut -f2)"
            show_difference "$first_replay" >>"$log"
        fi
        if [[ $code == none ]] && ((run_tests)); then
            # The debug preset may still differ (code under NDEBUG, the sanitizers' checks).
            if (cd "$copy" && cmake --build --preset debug -j "$jobs") >"$work/build.log" 2>&1; then
                changed_code debug >"$work/changed"
                [[ -s $work/changed ]] && code="debug preset: $(code_summary <"$work/changed")"
            else
                code="debug preset does not build"
                verdict="$(build_refusal "$work/build.log") (debug preset)"
                build="$verdict: $(grep -m 1 -o 'error: .*' "$work/build.log" | cut -c 1-80)"
                cat "$work/build.log" >>"$log"
            fi
        fi
        if [[ -n $verdict ]]; then
            : # the debug preset refused it
        elif [[ $code == none ]]; then
            verdict="changes no code"
        elif ((run_tests)); then
            echo "--- make test" >>"$log"
            make_test >"$work/test.log" 2>&1
            case $? in
            0) caught_by=none ;;
            124) caught_by="make test timed out" ;;
            *) caught_by=$(first_failure "$work/test.log") ;;
            esac
            cat "$work/test.log" >>"$log"
            if [[ $build == builds && -n $(first_warning "$work/test.log") ]]; then
                build="only without -Werror: $(first_warning "$work/test.log")"
            fi
            if [[ $caught_by == build:* ]]; then
                verdict="$(build_refusal "$work/test.log") (${caught_by#build: })"
                caught_by=-
            fi
        fi
        recorded=$(faults get "$id" verdict)
        if [[ -n $verdict ]]; then
            :
        elif ((!run_tests)); then
            verdict="(not tested)"
        elif [[ $caught_by != none ]]; then
            verdict=caught
            ((listings)) || verdict="caught; no program run differs"
        elif ((listings)); then
            verdict="SURVIVED, changes the program's output"
        elif ((replays)); then
            verdict="SURVIVED, changes only a harness's output"
        elif [[ ${recorded#refused by -Werror only; without it, } =~ ^(equivalent|unreachable|dead) ]]; then
            verdict=${BASH_REMATCH[1]}
        else
            verdict="SURVIVED, no change seen: equivalent, unreachable, or an input is missing"
        fi
        [[ $build == "only without -Werror"* ]] && verdict="refused by -Werror only; without it, $verdict"
    fi
    cp "$work/clean-file" "$copy/$file"
    planted=
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$id" "$file" \
        "$(faults get "$id" path)" "$(faults get "$id" kind)" "$build" "$code" "$program_output" \
        "$harness_output" "$caught_by" "$verdict" "$(faults get "$id" verdict)" \
        $((SECONDS - started)) >>"$results"
    printf '%-4s %3ss  %-30s %s\n' "$id" $((SECONDS - started)) "${verdict:0:30}" \
        "${caught_by:0:60}" >&2
done

# The table, the faults whose verdict is not the one faults.txt records, and the reasons of
# those that no test catches.
{
    awk -F '\t' '{ gsub(/\|/, "\\|"); row = "|"; for (i = 1; i <= NF; ++i) if (i != 3) row = row " " $i " |"
                   print row }
                 NR == 1 { print "|---|---|---|---|---|---|---|---|---|---|--:|" }' "$results"
    echo
    # The kind of a verdict: its first words, up to a comma, semicolon or colon.
    ((run_tests)) && awk -F '\t' 'function kind(v) { sub(/^refused by -Werror only; without it, /, "werror+", v)
                                     sub(/[,;:(].*$/, "", v); sub(/ +$/, "", v); return v }
                 NR > 1 { run = kind($10); was = kind($11)
                          if (run == was || (run == "SURVIVED" && was ~ /^(equivalent|unreachable|dead)/) ||
                              (run == "caught" && was ~ /^unreachable/)) next
                          if (!n++) print "Verdicts other than faults.txt records:\n"
                          print "- " $1 ": " $10 " (faults.txt: " ($11 == "" ? "none" : $11) ")" }' "$results"
    echo
    for id in "${chosen[@]}"; do
        verdict=$(faults get "$id" verdict)
        if [[ -n $verdict && $verdict != caught ]]; then
            echo "- $id ($verdict): $(faults get "$id" why)"
        fi
    done
} >"$out_dir/results.md"
echo "run.sh: $(awk -F '\t' '$10 ~ /SURVIVED/' "$results" | wc -l) of ${#chosen[@]} faults survived without a reason;" \
    "see $out_dir/results.md" >&2
exit
}
