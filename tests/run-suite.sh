#!/usr/bin/env bash
# run-suite.sh PRESET [JOBS]: runs every test of a CMake test preset and prints, instead of a
# line per test, each failing test with its output, each skipped test with its reason, and a
# count. ctest's own log stays in the build directory, for the whole story.
set -uo pipefail
preset=$1
jobs=${2:-$(nproc 2>/dev/null || echo 2)}
cd "$(dirname "$0")/.."
dir=build/$preset
log=$dir/Testing/ctest.log
junit=$dir/Testing/ctest-junit.xml
mkdir -p "$dir/Testing"
rm -f "$junit"

ctest --preset "$preset" -j "$jobs" --output-junit "$PWD/$junit" >"$log" 2>&1
status=$?
if [[ ! -s $junit ]]; then
    # ctest stopped before running anything (no preset, no build): its own words say why.
    cat "$log"
    exit "$status"
fi

# ctest's verdict for a failing test (***Failed, ***Timeout, ***Exception: SegFault) is in its
# log, not in the JUnit file.
awk -v preset="$preset" -v logFile="$log" '
    function unescape(s) {
        gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s)
        gsub(/&apos;/, "\047", s); gsub(/&amp;/, "\\&", s)
        return s
    }
    function attribute(line, key,    m) {
        if (match(line, key "=\"[^\"]*\"")) {
            return unescape(substr(line, RSTART + length(key) + 2, RLENGTH - length(key) - 3))
        }
        return ""
    }
    function shortName(name) {
        sub(/  # GetParam\(\) = .*/, "", name)
        return name
    }
    function verdictOf(name,    line, result) {
        result = "failed"
        while ((getline line < logFile) > 0) {
            if (index(line, " " name " ") && match(line, /\*\*\*[A-Za-z][^0-9]*/)) {
                result = substr(line, RSTART + 3, RLENGTH - 3)
                sub(/ +$/, "", result)
            }
        }
        close(logFile)
        return result
    }
    # What a skipped test says for itself, without the test framework'"'"'s frame.
    function reasonOf(text,    lines, n, i, out) {
        n = split(text, lines, "\n")
        out = ""
        for (i = 1; i <= n; i++) {
            if (lines[i] ~ /^(\[|Running main\(\)|Note: Google Test filter|$)/) continue
            if (lines[i] ~ /: Skipped$/) continue
            out = out (out == "" ? "" : " ") lines[i]
        }
        return out == "" ? "(no reason given)" : out
    }
    function finish() {
        if (name == "") return
        if (status == "fail") {
            failed++
            printf "FAILED  %s (%s)\n", shortName(name), verdictOf(name)
            n = split(output, lines, "\n")
            for (i = 1; i <= n; i++) if (i < n || lines[i] != "") printf "    %s\n", lines[i]
        } else if (status == "notrun" || status == "disabled") {
            skipped++
            printf "skipped %s: %s\n", shortName(name), reasonOf(output)
        } else {
            passed++
        }
        name = ""
    }
    /<testcase / { finish(); name = attribute($0, "name"); status = attribute($0, "status"); output = ""; inOutput = 0; next }
    /<system-out>/ {
        text = $0; sub(/.*<system-out>/, "", text)
        if (text ~ /<\/system-out>/) { sub(/<\/system-out>.*/, "", text); output = unescape(text); next }
        output = unescape(text) "\n"; inOutput = 1; next
    }
    inOutput && /<\/system-out>/ { text = $0; sub(/<\/system-out>.*/, "", text); output = output unescape(text); inOutput = 0; next }
    inOutput { output = output unescape($0) "\n"; next }
    /<\/testcase>/ { finish() }
    END {
        finish()
        printf "%s: %d passed, %d skipped, %d failed (ctest log: %s)\n", preset, passed, skipped, failed, logFile
    }
' "$junit"
exit "$status"
