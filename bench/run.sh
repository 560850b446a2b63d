#!/usr/bin/env bash
# Measures tarnwick against GNU avr-objdump, the I/O floor and the start of a one-line C program
# (bench/one_line.c, built with the program's compiler and flags) on the workloads of
# bench/make-workloads.sh, and prints one table of the figures, their goals and
# whether each is met, then the instructions per word that callgrind counts.
#   bench/run.sh [--quick]    --quick: fewer runs, for a fast check (rougher figures)
# Needs Debian's hyperfine, time, valgrind, binutils-avr and python3, and for the workloads
# gcc-avr, avr-libc and srecord. Timings are medians from hyperfine; the listing goes to
# /dev/null. The machine is shared: the ratios of one run are the figures, not the times.
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
case "${1:-}" in
--quick) quick=1 ;;
"") ;;
*)
    echo "usage: bench/run.sh [--quick]" >&2
    exit 2
    ;;
esac

missing=()
for tool in hyperfine:hyperfine /usr/bin/time:time valgrind:valgrind avr-objdump:binutils-avr \
    python3:python3 cmake:cmake ninja:ninja-build dpkg-buildflags:dpkg-dev; do
    command -v "${tool%%:*}" >/dev/null || missing+=("${tool#*:}")
done
if ((${#missing[@]})); then
    echo "run.sh: missing tools; install them with" >&2
    echo "  apt-get install ${missing[*]}" >&2
    exit 1
fi

# Only the program and the C program beside it: the tests are not needed to measure it.
cmake --preset release >/dev/null
cmake --build --preset release -j "${JOBS:-4}" --target tarnwick one_line_c >/dev/null
tarnwick=build/release/tarnwick
one_line_c=build/release/bench/one_line_c
bench=build/bench
results=$bench/results
mkdir -p "$results"

# The other builds users get, whose instructions a word count as the preset's: a plain
# `cmake -S . -B build` (its default build type, no link-time optimisation) and the Debian
# package's (dpkg-buildflags' flags with every hardening option, build type None, no link-time
# optimisation, warnings left warnings), the program alone.
plain_build=$bench/plain-build
debian_build=$bench/debian-build
cmake -S . -B "$plain_build" -G Ninja -DTARNWICK_BUILD_TESTS=OFF >/dev/null
debian_flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
cmake -S . -B "$debian_build" -G Ninja -DCMAKE_BUILD_TYPE=None -DTARNWICK_LTO=OFF \
    -DTARNWICK_WERROR=OFF -DTARNWICK_BUILD_TESTS=OFF \
    -DCMAKE_C_FLAGS="$(debian_flags CFLAGS) $(debian_flags CPPFLAGS)" \
    -DCMAKE_CXX_FLAGS="$(debian_flags CXXFLAGS) $(debian_flags CPPFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(debian_flags LDFLAGS)" >/dev/null
for build in "$plain_build" "$debian_build"; do
    cmake --build "$build" -j "${JOBS:-4}" --target tarnwick >/dev/null
done

# The images are made again when one is missing or the workload or its generator changed
# since the last time.
stamp=$bench/workloads.stamp
workloads=()
for image in image-4m image-256k; do
    workloads+=("$bench/$image".{bin,hex,srec,generic})
done
workloads+=("$bench/image-64m.srec" "$bench"/{libcode,random-2m}.{bin,hex} "$bench/code.hex")
stale=0
for file in "$stamp" "${workloads[@]}"; do
    [[ -f $file ]] || stale=1
done
if ((stale)) || [[ -n $(find bench/workload bench/make-workloads.sh -newer "$stamp") ]]; then
    bench/make-workloads.sh
fi

if ((quick)); then
    runs=(--warmup 1 --runs 5)
    # avr-objdump takes one to three seconds a run on these inputs.
    objdump_runs=(--runs 1)
    scaling_runs=(--warmup 1 --runs 2)
    small_runs=(--warmup 10 --runs 50)
else
    runs=(--warmup 2 --min-runs 10)
    objdump_runs=(--runs 3)
    # The ratio's goal leaves little room: more runs of the 64 MiB image steady its median.
    scaling_runs=(--warmup 1 --runs 5)
    small_runs=(--warmup 20 --min-runs 200)
fi
# No shell between hyperfine and the program: the small image is measured in milliseconds.
hyperfine=(hyperfine -N --style basic --output null)
objdump=(avr-objdump -D -b ihex -m avr:6)

# 1. The 4 MiB image: the default options on every format, each beside its floor (cat reading
# the input and the listing that tarnwick writes from it), and the other option sets on
# Intel HEX8. avr-objdump right after, on the Intel HEX8 form.
commands=()
for format in hex srec generic; do
    image=$bench/image-4m.$format
    listing=$results/listing-4m.$format.txt
    $tarnwick "$image" >"$listing"
    commands+=(-n "tarnwick default $format" "$tarnwick $image")
    commands+=(-n "floor $format" "cat $image $listing")
done
commands+=(-n "tarnwick original-bin hex"
    "$tarnwick --original --data-base-bin $bench/image-4m.hex")
commands+=(-n "tarnwick labels hex" "$tarnwick -l L_ $bench/image-4m.hex")
echo "== 4 MiB image: tarnwick and the cat floor"
"${hyperfine[@]}" "${runs[@]}" --export-json "$results/image-4m.json" "${commands[@]}"
echo "== 4 MiB image: avr-objdump"
"${hyperfine[@]}" "${objdump_runs[@]}" --export-json "$results/objdump-4m.json" \
    -n "avr-objdump 4m" "${objdump[*]} $bench/image-4m.hex"

# 2. The untiled inputs, each against avr-objdump on the same file.
for input in libcode random-2m; do
    echo "== $input: tarnwick and avr-objdump"
    "${hyperfine[@]}" "${runs[@]}" --export-json "$results/$input.json" \
        -n "tarnwick $input" "$tarnwick $bench/$input.hex"
    "${hyperfine[@]}" "${objdump_runs[@]}" --export-json "$results/objdump-$input.json" \
        -n "avr-objdump $input" "${objdump[*]} $bench/$input.hex"
done

# 3. Linear cost: 64 MiB against 4 MiB, the same format and options, side by side.
echo "== 64 MiB against 4 MiB"
"${hyperfine[@]}" "${scaling_runs[@]}" --export-json "$results/scaling.json" \
    -n "tarnwick srec 4m" "$tarnwick $bench/image-4m.srec" \
    -n "tarnwick srec 64m" "$tarnwick $bench/image-64m.srec"

# 4. The largest flash of a classic AVR, and the workload's own firmware, against the start of
# a C program that writes one line.
echo "== 256 KiB image and firmware against process start"
"${hyperfine[@]}" "${small_runs[@]}" --export-json "$results/small.json" \
    -n "tarnwick 256k hex" "$tarnwick $bench/image-256k.hex" \
    -n "tarnwick firmware hex" "$tarnwick $bench/code.hex" \
    -n "one-line C program" "$one_line_c" \
    -n "tarnwick --version" "$tarnwick --version" \
    -n "true" "true"

# 5. Peak resident memory, from the kernel's account of the finished process.
peak_rss_kb() {
    /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ { print $2 }'
}
{
    echo "tarnwick-4m $(peak_rss_kb "$tarnwick" "$bench/image-4m.srec")"
    echo "tarnwick-64m $(peak_rss_kb "$tarnwick" "$bench/image-64m.srec")"
    echo "avr-objdump-4m $(peak_rss_kb "${objdump[@]}" "$bench/image-4m.hex")"
} >"$results/rss.txt"

# Page faults (minor: the kernel maps a page at its first touch), the fewest of five runs.
page_faults() {
    for _ in 1 2 3 4 5; do
        /usr/bin/time -f %R "$@" 2>&1 >/dev/null | tail -1
    done | sort -n | head -1
}
{
    echo "tarnwick-256k $(page_faults "$tarnwick" "$bench/image-256k.hex")"
    echo "tarnwick-firmware $(page_faults "$tarnwick" "$bench/code.hex")"
    echo "one-line-c $(page_faults "$one_line_c")"
} >"$results/faults.txt"

# 6. Instructions, which callgrind counts the same from run to run, unlike time on a shared
# machine. The profiles stay for callgrind_annotate.
echo "== callgrind"
# One line a run: the profile's name, the image whose words it lists, the instructions, and
# what it lists. The program run is tarnwick unless $program names another.
callgrind() {
    local name=$1 image=$2 figure=$3
    shift 3
    valgrind --tool=callgrind --callgrind-out-file="$results/callgrind-$name.out" \
        "${program:-$tarnwick}" "$@" >/dev/null 2>"$results/callgrind-$name.log"
    printf '%s\t%s\t%s\t%s\n' "$name" "$image" \
        "$(awk '/^summary:/ { print $2 }' "$results/callgrind-$name.out")" "$figure"
}
declare -A format_names=([hex]="Intel HEX8" [srec]=S-Record [generic]="Atmel Generic")
{
    callgrind version - "tarnwick --version" --version
    program=$one_line_c callgrind one-line-c - "one-line C program"
    for format in hex srec generic; do
        callgrind "4m-$format" image-4m "4 MiB, ${format_names[$format]}" \
            "$bench/image-4m.$format"
    done
    callgrind 4m-hex-original-bin image-4m "4 MiB, Intel HEX8, --original --data-base-bin" \
        --original --data-base-bin "$bench/image-4m.hex"
    callgrind 4m-hex-labels image-4m "4 MiB, Intel HEX8, -l L_" -l L_ "$bench/image-4m.hex"
    for format in hex srec generic; do
        callgrind "256k-$format" image-256k "256 KiB, ${format_names[$format]}" \
            "$bench/image-256k.$format"
    done
    callgrind libcode-hex libcode "untiled real code, Intel HEX8" "$bench/libcode.hex"
    callgrind random-2m-hex random-2m "random words, 2 MiB, Intel HEX8" "$bench/random-2m.hex"
} >"$results/callgrind.txt"
# The workloads with a goal, on the other two builds.
for build in plain debian; do
    dir=${build}_build
    program=${!dir}/tarnwick
    {
        for format in hex srec generic; do
            callgrind "$build-4m-$format" image-4m "4 MiB, ${format_names[$format]}" \
                "$bench/image-4m.$format"
        done
        callgrind "$build-libcode-hex" libcode "untiled real code, Intel HEX8" \
            "$bench/libcode.hex"
        callgrind "$build-random-2m-hex" random-2m "random words, 2 MiB, Intel HEX8" \
            "$bench/random-2m.hex"
    } >"$results/callgrind-$build.txt"
done
unset program

{
    echo
    echo "Tarnwick $(git describe --always --dirty), binary $(stat -c %s "$tarnwick") bytes," \
        "on $(nproc) cores ($(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo))," \
        "load $(cut -d' ' -f1-3 /proc/loadavg) at the end," \
        "$([[ $quick == 1 ]] && echo "bench/run.sh --quick" || echo "bench/run.sh"):"
    echo
    python3 - "$bench" <<'EOF'
import json, sys
from pathlib import Path

bench = Path(sys.argv[1])
results = bench / "results"
median = {}
for name in ("image-4m", "objdump-4m", "libcode", "objdump-libcode", "random-2m",
             "objdump-random-2m", "scaling", "small"):
    for result in json.loads((results / f"{name}.json").read_text())["results"]:
        median[result["command"]] = result["median"]
rss = dict(line.split() for line in (results / "rss.txt").read_text().splitlines())
rss = {name: int(kb) for name, kb in rss.items()}
faults = dict(line.split() for line in (results / "faults.txt").read_text().splitlines())
faults = {name: int(count) for name, count in faults.items()}
def read_profiles(name):
    return [line.split("\t") for line in (results / name).read_text().splitlines()]
profiles = read_profiles("callgrind.txt")
build_profiles = {"release preset": profiles, "plain build": read_profiles("callgrind-plain.txt"),
                  "Debian build": read_profiles("callgrind-debian.txt")}

def words(name):
    return (bench / f"{name}.bin").stat().st_size // 2

def seconds(s):
    return f"{s * 1000:.1f} ms" if s < 1 else f"{s:.2f} s"

def result(passed):
    return "pass" if passed else "miss"

rows = []
summary = []

def row(figure, measured, goal, ratio, passed=None):
    rows.append((figure, measured, goal, ratio, "" if passed is None else result(passed)))

format_names = {"hex": "Intel HEX8", "srec": "S-Record", "generic": "Atmel Generic"}

def against_objdump(figure, command, objdump, name, goal):
    t, base = median[command], median[objdump]
    speedup = base / t
    row(figure, f"{seconds(t)}, {words(name) / t / 1e6:.1f} M words/s; avr-objdump {seconds(base)}",
        f">= {goal}x", f"{speedup:.1f}x", speedup >= goal)
    return speedup, speedup >= goal

def summarise(figure, values, goals, passes):
    summary.append((figure, " / ".join(values), goals, " / ".join(map(result, passes))))

# The 4 MiB image against avr-objdump on its Intel HEX8 form.
measured = [against_objdump(f"4 MiB, default, {format_names[fmt]}", f"tarnwick default {fmt}",
                            "avr-objdump 4m", "image-4m", goal)
            for fmt, goal in (("hex", 100), ("srec", 50), ("generic", 30))]
summarise("default options, Intel HEX8 / S-Record / Atmel Generic, vs `avr-objdump -D -b ihex "
          "-m avr:6`", [f"{s:.1f}x" for s, _ in measured], ">= 100x / 50x / 30x",
          [p for _, p in measured])
measured = [against_objdump(f"4 MiB, {label}, Intel HEX8", f"tarnwick {option} hex",
                            "avr-objdump 4m", "image-4m", 40)
            for option, label in (("original-bin", "--original --data-base-bin"),
                                  ("labels", "-l L_"))]
summarise("`--original --data-base-bin`, `-l L_` (Intel HEX8) vs avr-objdump",
          [f"{s:.1f}x" for s, _ in measured], ">= 40x each", [p for _, p in measured])

# Against the floor of the same input format.
measured = []
for fmt in ("hex", "srec", "generic"):
    t, floor = median[f"tarnwick default {fmt}"], median[f"floor {fmt}"]
    ratio = t / floor
    row(f"4 MiB, default, {format_names[fmt]}, vs cat image listing",
        f"{seconds(t)}; cat {seconds(floor)}", "<= 1.5x", f"{ratio:.1f}x", ratio <= 1.5)
    measured.append((ratio, ratio <= 1.5))
summarise("vs the floor `cat image listing >/dev/null` of the same input format",
          [f"{r:.1f}x" for r, _ in measured], "<= 1.5x each", [p for _, p in measured])

# The largest flash of a classic AVR against the start of a C program that writes one line.
small, firmware, c_start, start, true = (
    median[c] for c in ("tarnwick 256k hex", "tarnwick firmware hex", "one-line C program",
                        "tarnwick --version", "true"))
ratio = small / c_start
row("256 KiB Intel HEX8 vs one-line C program", f"{seconds(small)}; C {seconds(c_start)}",
    "<= 2.5x", f"{ratio:.2f}x", ratio <= 2.5)
row("256 KiB Intel HEX8 vs tarnwick --version", f"{seconds(small)}; --version {seconds(start)}",
    "(for comparison)", f"{small / start:.2f}x")
row("256 KiB Intel HEX8 vs true", f"{seconds(small)}; true {seconds(true)}", "(for comparison)",
    f"{small / true:.2f}x")
more_faults = faults["tarnwick-256k"] - faults["one-line-c"]
row("256 KiB Intel HEX8, page faults vs one-line C program",
    f"{faults['tarnwick-256k']}; C {faults['one-line-c']}", "<= 40 more", f"{more_faults:+d}",
    more_faults <= 40)
firmware_ratio = firmware / c_start
row("firmware (18 KB of code), Intel HEX8, vs one-line C program",
    f"{seconds(firmware)}; C {seconds(c_start)}; {faults['tarnwick-firmware']} page faults",
    "<= 1.4x", f"{firmware_ratio:.2f}x", firmware_ratio <= 1.4)
summarise("256 KiB Intel HEX8 image vs the one-line C program: time; page faults more",
          [f"{ratio:.1f}x", f"{more_faults:+d}"], "<= 2.5x; <= 40", [ratio <= 2.5, more_faults <= 40])
summarise("the benchmark's firmware, Intel HEX8, vs the one-line C program",
          [f"{firmware_ratio:.2f}x"], "<= 1.4x", [firmware_ratio <= 1.4])

# The start itself, in instructions: each library loaded and each function imported costs its
# relocation before main.
instructions = {name: int(count) for name, _, count, _ in profiles}
version, c_version = instructions["version"], instructions["one-line-c"]
ratio = version / c_version
row("start, tarnwick --version vs one-line C program (callgrind)",
    f"{version:,} instructions; C {c_version:,}", "<= 1.25x", f"{ratio:.2f}x", ratio <= 1.25)
summarise("instructions of `tarnwick --version` vs the one-line C program", [f"{ratio:.2f}x"],
          "<= 1.25x", [ratio <= 1.25])

# Memory stays flat: the peak of the same run moves by some tens of KiB from one run to the
# next, while an input held in memory would add megabytes.
mib = 1024
rss4, rss64 = rss["tarnwick-4m"], rss["tarnwick-64m"]
row("peak RSS, 4 MiB S-Record", f"{rss4 / mib:.2f} MiB", "<= 4 MiB", "", rss4 <= 4 * mib)
flat = rss64 - rss4 <= 256
row("peak RSS, 64 MiB S-Record", f"{rss64 / mib:.2f} MiB ({rss64 - rss4:+d} KiB)",
    "<= 4 MiB, flat (within 256 KiB)", f"{rss64 / rss4:.2f}x", rss64 <= 4 * mib and flat)
row("peak RSS, avr-objdump, 4 MiB Intel HEX8", f"{rss['avr-objdump-4m'] / mib:.1f} MiB",
    "(for comparison)", "")
t4, t64 = median["tarnwick srec 4m"], median["tarnwick srec 64m"]
scaling = t64 / t4
row("time, 64 MiB / 4 MiB S-Record", f"{seconds(t64)} / {seconds(t4)}", "<= 17x",
    f"{scaling:.1f}x", scaling <= 17)
summary.append(("peak RSS at 4 and 64 MiB (S-Record); time 64 MiB / 4 MiB",
                f"{rss4 / mib:.1f} MiB, {'flat' if flat else 'grows'}; {scaling:.1f}",
                "<= 4 MiB, flat; <= 17",
                f"{result(max(rss4, rss64) <= 4 * mib and flat)}; {result(scaling <= 17)}"))

# The untiled inputs, each against avr-objdump on the same file.
speedup, passed = against_objdump("untiled real code, Intel HEX8", "tarnwick libcode",
                                  "avr-objdump libcode", "libcode", 50)
summarise("untiled real code, Intel HEX8, vs avr-objdump", [f"{speedup:.1f}x"], ">= 50x",
          [passed])
speedup, passed = against_objdump("random words, 2 MiB, Intel HEX8", "tarnwick random-2m",
                                  "avr-objdump random-2m", "random-2m", 25)
summarise("random words, 2 MiB, Intel HEX8, vs avr-objdump", [f"{speedup:.1f}x"], ">= 25x",
          [passed])

def table(header, lines):
    widths = [max(len(str(r[i])) for r in lines + [header]) for i in range(len(header))]
    def line(cells):
        return "| " + " | ".join(str(c).ljust(w) for c, w in zip(cells, widths)) + " |"
    print(line(header))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in lines:
        print(line(r))

table(("figure", "median", "goal", "ratio", "result"), rows)
misses = sum(r[4] == "miss" for r in rows)
passes = sum(r[4] == "pass" for r in rows)
print(f"\n{passes} pass, {misses} miss\n")
table(("figure", "now", "goal", "result"), summary)

# Instructions per word; the last column takes out the start of the process (what --version
# costs), which matters only for the small image.
start = instructions["version"]
lines = []
for name, image, count, figure in profiles:
    if image != "-":
        n, count = words(image), int(count)
        lines.append((figure, f"{n:,}", f"{count:,}", f"{count / n:.1f}",
                      f"{(count - start) / n:.1f}"))
print(f"\nInstructions per word (callgrind; the default options unless named; "
      f"tarnwick --version takes {start:,}):\n")
table(("input", "words", "instructions", "per word", "per word less start-up"), lines)

# The goals of instructions a word, on each build users get.
word_goals = {"4 MiB, Intel HEX8": 50, "4 MiB, S-Record": 45, "4 MiB, Atmel Generic": 60,
              "untiled real code, Intel HEX8": 55, "random words, 2 MiB, Intel HEX8": 90}
per_word = {build: {figure: int(count) / words(image)
                    for _, image, count, figure in runs if figure in word_goals}
            for build, runs in build_profiles.items()}
lines = []
for figure, goal in word_goals.items():
    counts = [per_word[build][figure] for build in build_profiles]
    lines.append((figure, *(f"{c:.1f}" for c in counts), f"<= {goal}",
                  result(max(counts) <= goal)))
print("\nInstructions per word on the three builds:\n")
table(("input", *build_profiles, "goal", "result"), lines)
EOF
} | tee "$results/summary.txt"
