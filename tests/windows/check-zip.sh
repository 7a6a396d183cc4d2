#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the Windows zip as a release does (cpack -G ZIP in the windows build), unpacks it, and
# runs the programs it holds under Wine.
#
# Usage: check-zip.sh CPACK BUILD-DIR
set -euo pipefail

cpack=$1
build=$2
export WINEDEBUG=${WINEDEBUG:--all}
work=$(mktemp -d "${TMPDIR:-/tmp}/trelvane-zip.XXXXXX")
trap 'rm -rf "$work"' EXIT

(cd "$build" && "$cpack" -G ZIP -B "$work/out" >/dev/null)
zip=$(ls "$work"/out/trelvane-*-windows-x86_64.zip)
mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$zip")
top=$(ls -d "$work"/unpacked/trelvane-*-windows-x86_64)
for file in README.md LICENSE bin/trelvane-cli.exe bin/trelvane-mkimage.exe; do
    [[ -f $top/$file ]] || { echo "the zip holds no $file"; exit 1; }
done
version=$(wine "$top/bin/trelvane-cli.exe" --version 2>/dev/null | tr -d '\r')
[[ $version == "trelvane-cli "* ]] || { echo "trelvane-cli.exe from the zip says: $version"; exit 1; }
version=$(wine "$top/bin/trelvane-mkimage.exe" --version 2>/dev/null | tr -d '\r')
[[ $version == "trelvane-mkimage "* ]] || {
    echo "trelvane-mkimage.exe from the zip says: $version"
    exit 1
}
grep -q '^### Windows' "$top/README.md" || { echo "the README has no Windows section"; exit 1; }
echo "the zip holds both programs, which run, and the README"
