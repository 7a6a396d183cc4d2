#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A second copy of the window, checked from outside. The first copy runs on Qt's offscreen
# platform (a display server whose windows no X11 client can find), recording into a file; a
# second copy started on an X display with the same --record asks the first, through its
# socket, to come forward and ends with status 1 without showing anything. It leaves no trace:
# the first copy's recording is as it was, and no log file appears where the second started.
set -euo pipefail
trelvane=$1
work=$(mktemp -d)
first=""
cleanup() {
    if [ -n "$first" ]; then
        kill "$first" 2>/dev/null || true
        wait "$first" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "check-second-copy: $*" >&2; exit 1; }

export XDG_RUNTIME_DIR=$work/run
mkdir -m 700 "$XDG_RUNTIME_DIR"
mkdir "$work/first" "$work/second"
socket=$XDG_RUNTIME_DIR/VlstTrelvane.socket

(cd "$work/first" && QT_QPA_PLATFORM=offscreen exec "$trelvane" --simulate vx441x \
    --record "$work/first.pcapng" >"$work/first.err" 2>&1) &
first=$!
for _ in $(seq 200); do
    [ -S "$socket" ] && break
    kill -0 "$first" 2>/dev/null || fail "the first copy ended: $(cat "$work/first.err")"
    sleep 0.1
done
[ -S "$socket" ] || fail "the first copy does not listen on $socket"
# The first copy listens before it connects to its board: let its recording settle.
previous=-1
for _ in $(seq 50); do
    size=$(stat -c %s "$work/first.pcapng" 2>/dev/null || echo 0)
    [ "$size" -gt 0 ] && [ "$size" -eq "$previous" ] && break
    previous=$size
    sleep 0.2
done
cp "$work/first.pcapng" "$work/recording-before"

status=0
(cd "$work/second" && QT_QPA_PLATFORM=xcb xvfb-run -a timeout 30 "$trelvane" --simulate vx441x \
    --record "$work/first.pcapng" >"$work/second.out" 2>&1) || status=$?
[ "$status" -eq 1 ] || fail "the second copy exited $status (1 expected): $(cat "$work/second.out")"
[ -z "$(ls -A "$work/second")" ] || fail "the second copy left $(ls -A "$work/second")"
# What the first copy recorded is still there (it may have recorded more since).
cmp -s -n "$(stat -c %s "$work/recording-before")" "$work/recording-before" "$work/first.pcapng" ||
    fail "the second copy changed the first copy's recording"
for _ in $(seq 50); do
    grep -q "this window was brought forward" "$work/first.err" && break
    sleep 0.1
done
grep -q "this window was brought forward" "$work/first.err" ||
    fail "the first copy was not asked to come forward: $(cat "$work/first.err")"
echo "check-second-copy: the second copy handed over to the first and left no trace"
