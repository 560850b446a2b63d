# shellcheck shell=bash
# Sourced by the shell drivers of the tests. emulated PROGRAM ARGUMENT... runs a program built
# here: in a cross build under the emulator whose words TARNWICK_EMULATOR holds, separated by
# blanks; in a native build, where it is empty, directly.
read -ra tarnwick_emulator <<<"${TARNWICK_EMULATOR-}"
emulated() {
    "${tarnwick_emulator[@]}" "$@"
}
# Whether this is a cross build, whose programs run under the emulator.
emulating() {
    ((${#tarnwick_emulator[@]} > 0))
}
