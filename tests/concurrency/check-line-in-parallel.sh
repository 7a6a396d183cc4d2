#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A production line of eight boards at once, run through the program: seven boards, and one
# pulled out part-way and plugged back in. Every board ends done, the pulled one after a failed
# first try, and the pulled board's EEPROM verifies. Under ThreadSanitizer a data race makes
# the program end with a report and a failing exit status, which fails the test.
set -euo pipefail
cli=$1
mkimage=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check-line-in-parallel: $*" >&2; exit 1; }

"$mkimage" firmware --family vx441x --serial PL0000 -o "$work/patch.ptc" >/dev/null
boards="vx441x,serial=PL0001,repeat=7,every=0"
boards+="+vx441x,serial=PL0009,unplug-after=200,back=2000,eeprom-file=$work/pulled.eeprom"
status=0
env -u TRELVANE_SIMULATE "$cli" --simulate "$boards" upgrade "$work/patch.ptc" --watch --yes \
    --parallel 8 --max 8 >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 0 ] || fail "the line exited $status: $(cat "$work/err")"
if grep -q "ThreadSanitizer" "$work/err"; then
    fail "$(cat "$work/err")"
fi
done=$(grep -c '"outcome":"done"' "$work/out" || true)
failed=$(grep -c '"outcome":"failed"' "$work/out" || true)
[ "$done" -eq 8 ] && [ "$failed" -eq 1 ] ||
    fail "$done done and $failed failed (8 and 1 expected): $(cat "$work/out")"
"$cli" --simulate "vx441x,eeprom-file=$work/pulled.eeprom" verify -q "$work/patch.ptc" ||
    fail "the pulled board does not verify"
echo "check-line-in-parallel: eight boards done side by side, the pulled one after its return"
