#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# trelvane-cli.exe and trelvane-mkimage.exe under Wine, as a user runs them: files made by the
# one are checked, upgraded and verified by the other on simulated devices of two families, under
# names that the ANSI code page cannot spell; a failure is reported as one; and without
# --simulate the programs look at the system's own HID devices.
#
# Usage: cli-under-wine.sh TRELVANE-CLI.EXE TRELVANE-MKIMAGE.EXE
set -uo pipefail

cli=$1
mkimage=$2
export WINEDEBUG=${WINEDEBUG:--all}
# Wine passes the arguments on in the terminal's encoding: UTF-8 here.
export LC_ALL=C.UTF-8
unset TRELVANE_SIMULATE

work=$(mktemp -d "${TMPDIR:-/tmp}/trelvane-wine.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

failures=0
count=0
# expect STATUS TEXT COMMAND...: the command's exit status is STATUS and its output (standard
# output and error) holds TEXT.
expect() {
    local status=$1 text=$2
    shift 2
    count=$((count + 1))
    local out rc
    out=$(wine "$@" 2>&1 </dev/null)
    rc=$?
    if [[ $rc -ne $status || $out != *"$text"* ]]; then
        failures=$((failures + 1))
        echo "not ok $count - $*"
        echo "  wanted exit $status and \"$text\"; got exit $rc:"
        sed 's/^/    /' <<<"$out" | tail -n 20
    else
        echo "ok $count - $*"
    fi
}

patch="Prüfung-ü€.ptc"
eeprom="Éeprom-ü€.bin"
image="Bild-ß.sfs"
flash="Flash-ø.bin"

expect 0 "" "$mkimage" firmware --family vx441x --kind patch -o "$patch"
expect 0 "" "$mkimage" eeprom --family vx441x -o "$eeprom"
expect 0 "" "$mkimage" sfs -o "$image"
expect 0 "" "$mkimage" flash -o "$flash"
expect 0 "Firmware file syntax is OK" "$cli" check "$patch"

# The EEPROM family: upgrade, verify, and a verify of another device that the file does not
# match.
simulated="vx441x,eeprom-file=$eeprom"
expect 0 "Patch upgrade succeeded." "$cli" --simulate "$simulated" upgrade "$patch" --yes
expect 0 "Patch verification succeeded" "$cli" --simulate "$simulated" verify "$patch"
expect 1 "Patch verification FAILED" "$cli" --simulate vx441x verify "$patch"

# The flash family: an SFS image written into a flash kept in a file.
simulated="vx6620,flash=$flash"
expect 0 "" "$cli" --simulate "$simulated" upgrade "$image" --yes
expect 0 "" "$cli" --simulate "$simulated" verify "$image"

# What cannot be done says why, under the name the user gave.
expect 1 "Nö-such.ptc: " "$cli" check "Nö-such.ptc"
expect 2 "" "$cli" upgrade

# The system's own devices, through SetupAPI and HID.DLL: none of Wine's is one of ours.
expect 0 "No " "$cli" list
expect 1 "Device not found (status 3)" "$cli" info

echo "1..$count"
if [[ $failures -ne 0 ]]; then
    echo "$failures of $count failed"
    exit 1
fi
echo "all $count passed"
