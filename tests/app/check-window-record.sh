#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The window's --record and a plug schedule, checked from outside: trelvane starts on a display
# of its own before its simulated board arrives (1.5 s later), connects to it when it does and
# records that; the recording, read back by trelvane-cli's replay, is that board. The window is
# ended by a signal, as a killed program is, and its recording is still readable. A missing
# file name is a usage error.
set -euo pipefail
trelvane=$1
cli=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check-window-record: $*" >&2; exit 1; }

status=0
"$trelvane" --record >"$work/usage" 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "trelvane --record without a file exited $status"
grep -q -- "--record needs the file to record into" "$work/usage" || fail "$(cat "$work/usage")"

cd "$work"
status=0
xvfb-run -a timeout -s TERM 5 "$trelvane" --simulate "vx441x,arrive=1500,serial=LATE-1" \
  --record "$work/window.pcapng" >"$work/window.out" 2>&1 || status=$?
[ -s "$work/window.pcapng" ] || fail "no recording (exit $status): $(cat "$work/window.out")"
"$cli" --simulate "replay=$work/window.pcapng" info --json >"$work/info" 2>&1 ||
  fail "the replay does not start: $(cat "$work/info")"
grep -q '"serialNumber": "LATE-1"' "$work/info" || fail "the replayed board is not LATE-1: $(cat "$work/info")"
echo "check-window-record: the window recorded the board that arrived after it started"
