#!/usr/bin/env bash
# Checks of the example converter examples/ihex2srec.c, one per mode:
#
#   listing CONVERTER TARNWICK WORK INPUT   INPUT converted lists exactly as INPUT does, and
#                                           the S-records are of one type, the narrowest
#   cases   CONVERTER TARNWICK WORK         small images converted to the exact records, bad
#                                           lines refused, records split to what a type holds
#
# Exit status 0 passes, 1 fails.
set -euo pipefail

# shellcheck source=SCRIPTDIR/../support/emulated.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/emulated.sh"

fail() {
    printf 'FAIL: %s\n' "$*" >&2
    exit 1
}

expect_same() { # description expected-file actual-file
    diff -u --label expected --label actual "$2" "$3" >&2 || fail "$1"
}

# The S-records of FILE are a header, data records of one type that is the narrowest for the
# highest data address, and the termination record of that type, each line ended by CR LF.
check_records() { # file
    local file=$1 line type count address_digits bytes address last highest=-1 data_type=
    local -a lines
    mapfile -t lines <"$file"
    ((${#lines[@]} >= 2)) || fail "$file: fewer than two records"
    for line in "${lines[@]}"; do
        [[ $line == *$'\r' ]] || fail "$file: a line without CR LF: $line"
    done
    [[ ${lines[0]} == S0* ]] || fail "$file: the first record is no S0 header: ${lines[0]}"
    for line in "${lines[@]:1:${#lines[@]}-2}"; do
        line=${line%$'\r'}
        type=${line:1:1}
        [[ $type == [123] ]] || fail "$file: a record that is no data record: $line"
        [[ -z $data_type || $type == "$data_type" ]] || fail "$file: S$data_type and S$type data"
        data_type=$type
        address_digits=$((2 * type + 2))
        count=$((16#${line:2:2}))
        bytes=$((count - address_digits / 2 - 1))
        address=$((16#${line:4:address_digits}))
        last=$((address + bytes - 1))
        ((last > highest)) && highest=$last
    done
    local narrowest=1
    ((highest > 0xFFFF)) && narrowest=2
    ((highest > 0xFFFFFF)) && narrowest=3
    [[ -z $data_type || $data_type == "$narrowest" ]] ||
        fail "$file: S$data_type records for a highest address of $(printf '0x%X' "$highest")"
    line=${lines[-1]%$'\r'}
    [[ ${line:0:2} == "S$((10 - ${data_type:-1}))" ]] ||
        fail "$file: S${data_type:-1} data closed by ${line:0:2}"
}

# INPUT and its conversion list byte for byte alike, with addresses and with labels (whose
# .org lines show every jump in the addresses).
check_listing() { # converter tarnwick work input
    local converter=$1 tarnwick=$2 work=$3 input=$4 name options
    name=$(basename "$input")
    emulated "$converter" "$input" "$work/$name.srec" 2>"$work/$name.err" ||
        fail "$name: the converter failed: $(<"$work/$name.err")"
    check_records "$work/$name.srec"
    for options in '' '-l L_' '--original'; do
        # shellcheck disable=SC2086 # the options are words
        emulated "$tarnwick" $options "$input" >"$work/$name.expected" ||
            fail "tarnwick $options $input"
        # shellcheck disable=SC2086
        emulated "$tarnwick" $options "$work/$name.srec" >"$work/$name.listing" ||
            fail "tarnwick $options $work/$name.srec"
        [[ -s $work/$name.expected ]] || fail "$name lists as nothing"
        expect_same "$name converted lists differently ($options)" "$work/$name.expected" \
            "$work/$name.listing"
    done
}

# An Intel HEX8 data record of N bytes from 0 up, at ADDRESS.
data_record() { # address n
    local address=$1 n=$2 sum i line
    sum=$((n + (address >> 8) + (address & 0xFF)))
    printf -v line ':%02X%04X00' "$n" "$address"
    for ((i = 0; i < n; i++)); do
        printf -v line '%s%02X' "$line" "$i"
        sum=$((sum + i))
    done
    printf '%s%02X\n' "$line" $(((256 - sum % 256) % 256))
}

check_cases() {
    local converter=$1 tarnwick=$2 work=$3
    local header=S0090000696E2E686578AC # "in.hex"
    cd "$work"

    # Intel HEX8 lines ("|" for line ends) => the S-records that they become.
    local cases=(
        'one data record|:020000000C945E|:00000001FF => '"$header"'|S10500000C945A|S9030000FC'
        'extended linear address|:020000040001F9|:020000000C945E|:00000001FF => '"$header"'|S2060100000C9458|S804000000FB'
        'extended segment address|:020000021234B6|:020010000C944E|:00000001FF => '"$header"'|S2060123500C94E5|S804000000FB'
        'a segment replaces a linear base|:020000040001F9|:020000000C945E|:020000020000FC|:020010000C944E => '"$header"'|S2060100000C9458|S2060000100C9449|S804000000FB'
        'above 16 MiB|:020000040100F9|:020010000C944E => '"$header"'|S307010000100C9447|S70500000000FA'
        'start linear address|:0400000500000100F6|:020000000C945E => '"$header"'|S10500000C945A|S9030100FB'
        'start segment address above 64 KiB|:0400000310000020C9|:020000000C945E => '"$header"'|S2060000000C9459|S804010020DA'
        'empty lines, data after the end-of-file record||:020000000C945E|'$'\r''|:00000001FF|:0300200081E08FED|:01002300BF1D => '"$header"'|S10500000C945A|S106002081E08FE9|S1040023BF19|S9030000FC'
        'no data|:00000001FF => '"$header"'|S9030000FC'
    )
    local case description input output
    for case in "${cases[@]}"; do
        description=${case%%|*}
        input=${case#*|}
        output=${input#* => }
        input=${input%% => *}
        tr '|' '\n' <<<"$input" >in.hex
        tr '|' '\n' <<<"$output" | sed 's/$/\r/' >expected.srec
        emulated "$converter" in.hex >got.srec 2>err || fail "$description: status $?: $(<err)"
        expect_same "$description" expected.srec got.srec
        [[ ! -s err ]] || fail "$description: $(<err)"
    done

    # Standard input, read twice by way of a temporary file, gives an empty header.
    printf ':020000000C945E\n' | emulated "$converter" - >got.srec || fail "standard input"
    printf 'S0030000FC\r\nS10500000C945A\r\nS9030000FC\r\n' >expected.srec
    expect_same "standard input" expected.srec got.srec

    # Lines that are refused, and the message for each; the output file is not created.
    local refused=(
        ':020000000C945F|line 1: not a valid Intel HEX8 record'
        ':020000000C945E|:0100000210ED|line 2: an extended address record needs 2 data bytes'
        ':03000004000102F6|line 1: an extended address record needs 2 data bytes'
        ':020000000C945E|:0000000|line 2: not a valid Intel HEX8 record'
        ':02000004FFFFFC|:02FFFE000102FE|:02FFFF000102FD|line 3: data beyond address 0xFFFFFFFF'
    )
    local message status
    for case in "${refused[@]}"; do
        message=${case##*|}
        input=${case%|*}
        tr '|' '\n' <<<"$input" >in.hex
        rm -f out.srec
        status=0
        emulated "$converter" in.hex out.srec 2>err || status=$?
        ((status == 1)) || fail "'$input': status $status"
        [[ $(<err) == "ihex2srec: in.hex: $message" ]] || fail "'$input': message '$(<err)'"
        [[ ! -e out.srec ]] || fail "'$input': an output file was written"
    done
    status=0
    emulated "$converter" missing.hex 2>err || status=$?
    ((status == 1)) && [[ $(<err) == 'ihex2srec: missing.hex: No such file or directory' ]] ||
        fail "a missing input: status $status, '$(<err)'"

    # Records of the most bytes that Intel HEX8 holds are split to what an S1 record holds;
    # the odd lengths leave a byte for the next record, which the listing shows as one word.
    {
        data_record 0x0000 255
        data_record 0x00FF 255
        data_record 0x01FE 3
        printf ':00000001FF\n'
    } >long.hex
    check_listing "$converter" "$tarnwick" "$work" long.hex
    local -a long_records
    mapfile -t long_records <long.hex.srec
    ((${#long_records[@]} > 5)) || fail "records of 255 bytes were not split"
}

mode=${1:?usage: ihex2srec_test.sh MODE ARGUMENTS...}
shift
mkdir -p "$3"
case $mode in
listing) check_listing "$@" ;;
cases) check_cases "$@" ;;
*) fail "unknown mode $mode" ;;
esac
