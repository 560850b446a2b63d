#!/usr/bin/env bash
# Measures tarnwick against GNU avr-objdump and the I/O floor on the workloads of
# bench/make-workloads.sh, and prints one table of the figures, their targets and ratios.
#   bench/run.sh [--quick]    --quick: fewer runs, for a fast check (rougher figures)
# Needs Debian's hyperfine, time, binutils-avr and python3, and for the workloads gcc-avr,
# avr-libc and srecord. Timings are medians from hyperfine; the output goes to /dev/null.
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
for tool in hyperfine:hyperfine /usr/bin/time:time avr-objdump:binutils-avr python3:python3 \
    cmake:cmake ninja:ninja-build; do
    command -v "${tool%%:*}" >/dev/null || missing+=("${tool#*:}")
done
if ((${#missing[@]})); then
    echo "run.sh: missing tools; install them with" >&2
    echo "  apt-get install ${missing[*]}" >&2
    exit 1
fi

make release >/dev/null
tarnwick=build/release/tarnwick
bench=build/bench
results=$bench/results
mkdir -p "$results"

# The images are made again when the workload or its generator changed since the last time.
stamp=$bench/workloads.stamp
if [[ ! -f $stamp || -n $(find bench/workload bench/make-workloads.sh -newer "$stamp") ]]; then
    bench/make-workloads.sh
fi

if ((quick)); then
    runs=(--warmup 1 --runs 3)
    slow_runs=(--runs 1)
    scaling_runs=(--runs 1)
else
    runs=(--warmup 2 --min-runs 10)
    slow_runs=(--runs 3)
    # The ratio's target leaves little room: more runs of the 64 MiB image steady its median.
    scaling_runs=(--runs 5)
fi
# No shell between hyperfine and the program: the small image is measured in microseconds.
hyperfine=(hyperfine -N --style basic --output null)

formats=(hex srec generic)
declare -A option_sets=([default]="" [original-bin]="--original --data-base-bin" [labels]="-l L_")
option_names=(default original-bin labels)

# 1. The 4 MiB image: every option set on every format, and for each the floor, cat reading the
# input and the listing that tarnwick writes from it.
commands=()
for options in "${option_names[@]}"; do
    for format in "${formats[@]}"; do
        image=$bench/image-4m.$format
        listing=$results/listing-$options.$format.txt
        # shellcheck disable=SC2086 # the option set is a list of words
        $tarnwick ${option_sets[$options]} "$image" >"$listing"
        commands+=(-n "tarnwick $options $format"
            "$tarnwick ${option_sets[$options]} $image")
        commands+=(-n "floor $options $format" "cat $image $listing")
    done
done
echo "== 4 MiB image: tarnwick and the cat floor"
"${hyperfine[@]}" "${runs[@]}" --export-json "$results/image-4m.json" "${commands[@]}"

# avr-objdump takes seconds a run: fewer runs, right after on the same image.
echo "== 4 MiB image: avr-objdump"
"${hyperfine[@]}" "${slow_runs[@]}" --export-json "$results/objdump-4m.json" \
    -n "avr-objdump hex" "avr-objdump -D -b ihex -m avr:6 $bench/image-4m.hex"

# 2. Linear cost: 64 MiB against 4 MiB, the same format and options, side by side.
echo "== 64 MiB against 4 MiB"
"${hyperfine[@]}" "${scaling_runs[@]}" --warmup 1 --export-json "$results/scaling.json" \
    -n "tarnwick default srec 4m" "$tarnwick $bench/image-4m.srec" \
    -n "tarnwick default srec 64m" "$tarnwick $bench/image-64m.srec"

# 3. A bootloader-sized image against the bare start of the process.
echo "== 2 KiB image against process start"
"${hyperfine[@]}" --warmup 20 --min-runs 200 --export-json "$results/small.json" \
    -n "tarnwick boot-2k hex" "$tarnwick $bench/boot-2k.hex" \
    -n "tarnwick --version" "$tarnwick --version" \
    -n "true" "true"

# 4. Peak resident memory, from the kernel's account of the finished process.
peak_rss_kb() {
    /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ { print $2 }'
}
{
    echo "tarnwick-4m $(peak_rss_kb "$tarnwick" "$bench/image-4m.srec")"
    echo "tarnwick-64m $(peak_rss_kb "$tarnwick" "$bench/image-64m.srec")"
    echo "avr-objdump-4m $(peak_rss_kb avr-objdump -D -b ihex -m avr:6 "$bench/image-4m.hex")"
} >"$results/rss.txt"

echo
echo "Tarnwick $(git describe --always --dirty) on $(nproc) cores" \
    "($(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo))," \
    "$([[ $quick == 1 ]] && echo "bench/run.sh --quick" || echo "bench/run.sh"):"
echo
python3 - "$bench" <<'EOF'
import json, sys
from pathlib import Path

bench = Path(sys.argv[1])
results = bench / "results"
median = {}
for name in ("image-4m", "objdump-4m", "scaling", "small"):
    for result in json.loads((results / f"{name}.json").read_text())["results"]:
        median[result["command"]] = result["median"]
rss = dict(line.split() for line in (results / "rss.txt").read_text().splitlines())
rss = {name: int(kb) for name, kb in rss.items()}

def seconds(s):
    return f"{s * 1000:.1f} ms" if s < 1 else f"{s:.2f} s"

rows = []
def row(figure, value, target, ratio, passed=None):
    result = "" if passed is None else "pass" if passed else "miss"
    rows.append((figure, value, target, ratio, result))

objdump = median["avr-objdump hex"]
words = (bench / "image-4m.bin").stat().st_size // 2
formats = ("hex", "srec", "generic")
options = ("default", "original-bin", "labels")
for option in options:
    for fmt in formats:
        t = median[f"tarnwick {option} {fmt}"]
        speedup = objdump / t
        row(f"throughput, {option}, {fmt}", f"{seconds(t)}, {words / t / 1e6:.1f} M words/s",
            f">= 50x avr-objdump ({seconds(objdump)})", f"{speedup:.1f}x", speedup >= 50)
for option in options:
    for fmt in formats:
        t = median[f"tarnwick {option} {fmt}"]
        floor = median[f"floor {option} {fmt}"]
        ratio = t / floor
        row(f"floor, {option}, {fmt}", seconds(t),
            f"<= 5x cat input+listing ({seconds(floor)})", f"{ratio:.1f}x", ratio <= 5)

kib = 1024
for size in ("4m", "64m"):
    kb = rss[f"tarnwick-{size}"]
    row(f"peak RSS, {size.upper().replace('M', ' MiB')} srec", f"{kb / kib:.2f} MiB",
        "<= 4 MiB", f"{kb / (4 * kib):.2f}x", kb <= 4 * kib)
# The peak of the same run moves by some tens of KiB from one run to the next; an input held
# in memory would add megabytes.
growth = rss["tarnwick-64m"] - rss["tarnwick-4m"]
row("peak RSS, 64 MiB - 4 MiB", f"{growth:+d} KiB", "the same (within 256 KiB)",
    f"{rss['tarnwick-64m'] / rss['tarnwick-4m']:.2f}x", growth <= 256)
row("peak RSS, avr-objdump 4 MiB hex", f"{rss['avr-objdump-4m'] / kib:.1f} MiB",
    "(for comparison)", "")

t4, t64 = median["tarnwick default srec 4m"], median["tarnwick default srec 64m"]
row("time, 64 MiB / 4 MiB srec", f"{seconds(t64)} / {seconds(t4)}", "<= 17x",
    f"{t64 / t4:.1f}x", t64 / t4 <= 17)

small, start, true = (median[c] for c in ("tarnwick boot-2k hex", "tarnwick --version", "true"))
row("2 KiB image", seconds(small), f"~ process start, <= 1.5x --version ({seconds(start)})",
    f"{small / start:.2f}x", small / start <= 1.5)
row("2 KiB image against `true`", seconds(small), f"(for comparison: {seconds(true)})",
    f"{small / true:.2f}x")

header = ("figure", "median", "target", "ratio", "result")
widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
def line(cells):
    return "| " + " | ".join(str(c).ljust(w) for c, w in zip(cells, widths)) + " |"
print(line(header))
print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
for r in rows:
    print(line(r))
misses = sum(r[4] == "miss" for r in rows)
print(f"\n{len(rows) - misses} pass, {misses} miss")
EOF
