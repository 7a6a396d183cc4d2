#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks packaging/70-trelvane.rules: udev itself reads the file without a complaint. `udevadm
# test` loads every rules file, with RULES placed in /run/udev/rules.d inside a mount namespace of
# its own, so the machine's udev never sees it. Needs udevadm and the right to make a mount
# namespace (root); without them the check is skipped (exit status 77). What the rules grant is
# proven under a real kernel and udev daemon by scripts/kernel-hid-proof.
#
# Usage: check-udev-rules.sh RULES
set -eu

fail() {
    echo "check-udev-rules: $*" >&2
    exit 1
}

rules=$1

if ! command -v udevadm >/dev/null 2>&1; then
    echo "check-udev-rules: no udevadm (package udev); skipped"
    exit 77
fi
if ! unshare --mount true 2>/dev/null; then
    echo "check-udev-rules: no mount namespace allowed; skipped"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$rules" "$work/"
name=$(basename "$rules")
# A tmpfs over /run/udev (or /run where udev is not running) in the namespace holds the rules.
unshare --mount sh -c '
    set -e
    if [ -d /run/udev ]; then top=/run/udev; else top=/run; fi
    mount -t tmpfs none "$top"
    mkdir -p /run/udev/rules.d
    cp "$1" /run/udev/rules.d/
    udevadm test --action=add /sys/class/net/lo 2>&1
' sh "$work/$name" > "$work/log" || { cat "$work/log" >&2; fail "udevadm test failed"; }
grep -q "Reading rules file: /run/udev/rules.d/$name" "$work/log" ||
    { cat "$work/log" >&2; fail "udevadm did not read the rules"; }
if grep "/run/udev/rules.d/$name:" "$work/log" >&2; then
    fail "udevadm complains about the rules"
fi
echo "udevadm $(udevadm --version) reads $name without a complaint"
