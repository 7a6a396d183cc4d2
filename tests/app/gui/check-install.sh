#!/bin/sh
# Installs the build into a scratch prefix and checks that the window's program, its desktop
# entry and its icon land where desktops look for them, and that the entry names both.
set -eu
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/trelvane"
desktop="$prefix/share/applications/trelvane.desktop"
grep -qx 'Exec=trelvane %f' "$desktop"
grep -qx 'Icon=trelvane' "$desktop"
grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/trelvane.svg"
"$prefix/bin/trelvane" --version | grep -q '^trelvane '
echo "installed: $(cd "$prefix" && find . -type f | sort | tr '\n' ' ')"
