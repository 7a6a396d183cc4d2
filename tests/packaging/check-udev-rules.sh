#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks packaging/70-trelvane.rules.
#
# Usage: check-udev-rules.sh devices RULES TRELVANE-CLI DEVICE-TABLES-HEADER
#   Every device the tool knows is granted, on both its hidraw and its USB device node: each
#   simulated chip family's USB IDs (as trelvane-cli lists them) and the library's forced-type
#   pair (kForced441xIds in devlib/DeviceTables.h) match the rules' vendor and product patterns,
#   and no other vendor does.
# Usage: check-udev-rules.sh syntax RULES
#   udev itself reads the file without a complaint: `udevadm test` loads every rules file, with
#   RULES placed in /run/udev/rules.d inside a mount namespace of its own, so the machine's
#   udev never sees it. Needs udevadm and the right to make a mount namespace (root); without
#   them the check is skipped (exit status 77).
set -eu

fail() {
    echo "check-udev-rules: $*" >&2
    exit 1
}

mode=$1
rules=$2

if [ "$mode" = devices ]; then
    cli=$3
    tables=$4
    # The patterns of the two rules: ATTRS{...} on the hidraw node, ATTR{...} on the USB device.
    pattern() {
        value=$(sed -n "/^SUBSYSTEM==\"$1\"/s/.*$2{$3}==\"\([^\"]*\)\".*/\1/p" "$rules")
        [ -n "$value" ] || fail "no $2{$3} match in the $1 rule"
        printf '%s\n' "$value"
    }
    hid_vendor=$(pattern hidraw ATTRS idVendor)
    hid_product=$(pattern hidraw ATTRS idProduct)
    usb_vendor=$(pattern usb ATTR idVendor)
    usb_product=$(pattern usb ATTR idProduct)
    grep -q '^SUBSYSTEM=="hidraw".*TAG+="uaccess"' "$rules" || fail "the hidraw rule sets no uaccess tag"
    grep -q '^SUBSYSTEM=="usb", ENV{DEVTYPE}=="usb_device".*TAG+="uaccess"' "$rules" ||
        fail "the usb rule is not for usb_device or sets no uaccess tag"

    # Whether the rules grant VENDOR PRODUCT (hexadecimal). udev's sysfs attributes are
    # lower-case hexadecimal without 0x, and the rules' values are glob patterns, as in case.
    # shellcheck disable=SC2254
    grants() {
        vendor=$(printf '%s' "$1" | tr 'A-F' 'a-f')
        product=$(printf '%s' "$2" | tr 'A-F' 'a-f')
        case $vendor in $hid_vendor) ;; *) return 1 ;; esac
        case $product in $hid_product) ;; *) return 1 ;; esac
        case $vendor in $usb_vendor) ;; *) return 1 ;; esac
        case $product in $usb_product) ;; *) return 1 ;; esac
    }

    families=$("$cli" help simulate | sed -n 's/^ *vx[0-9a-z, ]*vx[0-9a-z]*,$/&/p' | tr -d ' ' | tr ',' ' ')
    [ -n "$families" ] || fail "trelvane-cli help simulate names no families"
    devices=$(printf '%s+' $families)
    ids=$("$cli" --simulate "${devices%+}" list |
        awk '/ sim:/ { for (i = 1; i <= NF; i++) if ($i ~ /^[0-9A-F]+:[0-9A-F]+$/) { print $i; break } }')
    [ "$(printf '%s\n' "$ids" | wc -l)" -eq "$(printf '%s\n' $families | wc -l)" ] ||
        fail "trelvane-cli list shows $ids for the families $families"
    forced=$(sed -n 's/.*kForced441xIds{0x\([0-9A-Fa-f]*\), 0x\([0-9A-Fa-f]*\)}.*/\1:\2/p' "$tables")
    [ -n "$forced" ] || fail "no kForced441xIds in $tables"
    for id in $ids $forced; do
        grants "${id%:*}" "${id#*:}" || fail "the rules do not grant $id"
    done
    grants 1d6b 0002 && fail "the rules grant a foreign device (1d6b:0002)"
    grants 1209 0008 && fail "the rules grant 1209:0008, which no family uses"
    echo "granted:" $ids $forced
    exit 0
fi

[ "$mode" = syntax ] || fail "unknown mode $mode"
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
