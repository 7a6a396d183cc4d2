#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Opens a recording made through the simulated devices with Wireshark's reader (tshark) and
# checks that it reads without complaint and shows USB HID traffic: the enumeration, interrupt
# transfers both ways, GET_REPORT and the recording's comments. Exits 77 (skipped) without
# tshark.
set -euo pipefail
example=$1
if ! command -v tshark >/dev/null 2>&1; then
  echo "tshark is not installed; skipping"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
file=$work/recording.pcapng
"$example" "$file"
export HOME=$work  # no user profile of Wireshark's

fail() { echo "check-tshark: $*" >&2; exit 1; }

tshark -r "$file" >"$work/list" 2>"$work/stderr" || fail "tshark cannot read the file: $(cat "$work/stderr")"
# Anything on stderr but the warning tshark gives every root user is a complaint about the file.
grep -v '^Running as user "root"' "$work/stderr" >"$work/errors" || true
[ ! -s "$work/errors" ] || fail "tshark complains: $(cat "$work/errors")"

# count FILTER: the packets the display filter matches
count() { tshark -r "$file" -Y "$1" 2>/dev/null | wc -l; }
expect_some() {
  local n
  n=$(count "$1")
  [ "$n" -gt 0 ] || fail "no packet matches '$1'"
  echo "$n packets match '$1'"
}
expect_some 'usb.transfer_type == 0x01 && usb.endpoint_address.direction == 0'
expect_some 'usb.transfer_type == 0x01 && usb.endpoint_address.direction == 1 && usb.urb_status == 0'
expect_some 'usb.bDescriptorType == 0x01 && usb.idVendor == 0x1209'
expect_some 'usb.bInterfaceClass == 0x03'
expect_some 'usb.bNumInterfaces == 2'  # the two interfaces of one device grouped together
expect_some 'usbhid.setup.bRequest == 0x01'
expect_some 'usb.urb_status == -19'
expect_some 'frame.comment contains "trelvane: describe interface=0"'
tshark -r "$file" -V >"$work/details" 2>/dev/null
grep -q '^HID Data: [0-9a-f]' "$work/details" || fail "no input report in 'HID Data' in the dissection"
grep -q '^HID Report' "$work/details" || fail "no report descriptor ('HID Report') in the dissection"
echo "check-tshark: the recording reads as USB HID traffic"
