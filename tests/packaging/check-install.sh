#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the build into a scratch prefix with `cmake --install` and checks the whole product:
# exactly the expected files, in the standard places; the programs run from there; the desktop
# entry names the program and its icon; the udev rules are the source's; each program's manual
# page renders without a warning and covers each of its options and commands.
#
# Usage: check-install.sh BUILD-DIR SOURCE-DIR
set -eu
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() {
    echo "check-install: $*" >&2
    exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null

# Every installed file, and nothing else (no test helper, library or header).
cat > "$work/expected" <<'END'
./bin/trelvane
./bin/trelvane-cli
./bin/trelvane-mkimage
./lib/udev/rules.d/70-trelvane.rules
./lib/udev/trelvane-udev-probe
./share/applications/trelvane.desktop
./share/bash-completion/completions/trelvane-cli
./share/doc/trelvane/changelog.gz
./share/doc/trelvane/copyright
./share/fish/vendor_completions.d/trelvane-cli.fish
./share/icons/hicolor/scalable/apps/trelvane.svg
./share/man/man1/trelvane-cli.1.gz
./share/man/man1/trelvane-mkimage.1.gz
./share/man/man1/trelvane.1.gz
./share/zsh/vendor-completions/_trelvane-cli
END
(cd "$prefix" && find . ! -type d | LC_ALL=C sort) > "$work/installed"
diff -u "$work/expected" "$work/installed" >&2 || fail "the installed files are not the expected ones"

# The programs, run from the prefix; the udev probe from udev's folder, on a recorded hidraw node.
for program in bin/trelvane bin/trelvane-cli bin/trelvane-mkimage lib/udev/trelvane-udev-probe; do
    test -x "$prefix/$program" || fail "$program is not executable"
done
"$prefix/bin/trelvane" --version | grep -qx 'trelvane [0-9.]*' || fail "trelvane --version"
"$prefix/bin/trelvane-cli" --version | grep -qx 'trelvane-cli [0-9.]*' ||
    fail "trelvane-cli --version"
"$prefix/bin/trelvane-mkimage" --help >/dev/null || fail "trelvane-mkimage --help"
"$prefix/bin/trelvane-cli" --simulate vx441x info | grep -q '^Product:' ||
    fail "trelvane-cli info on a simulated device"
"$prefix/lib/udev/trelvane-udev-probe" "$source/tests/udevprobe/sysfs/class/hidraw/hidraw8" |
    grep -qx 'TRELVANE_DEVICE=1' || fail "trelvane-udev-probe on a recorded hidraw node"

# The copyright file: Debian's machine-readable format, with LICENSE's copyright line and text.
copyright="$prefix/share/doc/trelvane/copyright"
format=https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
head -1 "$copyright" | grep -qx "Format: $format" || fail "copyright: no Format line"
grep -qx "Copyright: $(sed -n 's/^Copyright (c) //p' "$source/LICENSE")" "$copyright" ||
    fail "copyright: not LICENSE's copyright line"
# The text of the last License paragraph, its lines without their indent and " ." as empty lines.
awk '/^License: Expat$/ { text = ""; on = 1; next } on { text = text $0 "\n" }
     END { printf "%s", text }' "$copyright" | sed 's/^ //; s/^\.$//' > "$work/license"
sed -n '/^Permission/,$p' "$source/LICENSE" | cmp -s - "$work/license" ||
    fail "copyright: the licence text is not LICENSE's"

# Desktop entry and icon.
desktop="$prefix/share/applications/trelvane.desktop"
grep -qx 'Exec=trelvane %f' "$desktop" || fail "desktop entry: Exec"
grep -qx 'Icon=trelvane' "$desktop" || fail "desktop entry: Icon"
grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/trelvane.svg" || fail "icon"

# udev rules, as written in the source.
cmp -s "$source/packaging/70-trelvane.rules" "$prefix/lib/udev/rules.d/70-trelvane.rules" ||
    fail "the udev rules differ from packaging/70-trelvane.rules"

# Manual pages: neither groff with every warning on nor man's own check finds anything to say,
# and the text holds its sections, each option of the program's help and each command.
pages="$prefix/share/man/man1"
for program in trelvane trelvane-cli trelvane-mkimage; do
    page="$pages/$program.1.gz"
    warnings=$(gzip -dc "$page" | groff -man -Tutf8 -ww -z 2>&1)
    [ -z "$warnings" ] || fail "$program.1: groff warns: $warnings"
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$program.1: man warns: $warnings"
    LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$page" 2>/dev/null | col -b > "$work/$program.txt"
    case $program in
    trelvane) sections="OPTIONS HOT_KEYS ENVIRONMENT FILES" ;;
    trelvane-cli) sections="OPTIONS SUBCOMMANDS ENVIRONMENT FILES" ;;
    trelvane-mkimage) sections="OPTIONS SUBCOMMANDS" ;;
    esac
    # (An underscore in a name stands for its space.)
    for section in NAME SYNOPSIS DESCRIPTION $sections SEE_ALSO; do
        section=$(printf '%s' "$section" | tr _ ' ')
        grep -qx "$section" "$work/$program.txt" || fail "$program.1: no section $section"
    done
    "$prefix/bin/$program" --help > "$work/$program.help"
    if grep -q '^Simulated devices:' "$work/$program.help"; then
        grep -qx 'SIMULATED DEVICES' "$work/$program.txt" ||
            fail "$program.1: no section SIMULATED DEVICES"
        grep -q 'vx441x,serial=ABC+vx3140' "$work/$program.txt" ||
            fail "$program.1: SIMULATED DEVICES lacks its example"
        grep -qx 'EXIT STATUS' "$work/$program.txt" || fail "$program.1: no section EXIT STATUS"
        grep -q '/usr/lib/udev/rules.d/70-trelvane.rules' "$work/$program.txt" ||
            fail "$program.1: FILES does not name the udev rules"
    fi
    for option in $(sed -n 's/^ *\(-[a-z],\)\{0,1\} *\(--[a-z-]*\).*/\2/p' "$work/$program.help"); do
        grep -Eq -- "^ *(-[a-z], )?$option\b" "$work/$program.txt" ||
            fail "$program.1: no option $option"
    done
    # Each command the help lists has its own subsection, and so does each nested command.
    for command in $(sed -n '/^\(Sub\)\{0,1\}[Cc]ommands:$/,/^$/s/^  \([a-z0-9]*\) .*/\1/p' "$work/$program.help"); do
        grep -qx "   $program $command" "$work/$program.txt" || fail "$program.1: no command $command"
    done
done
grep -q 'Trelvane\.log' "$work/trelvane.txt" || fail "trelvane.1: no Trelvane.log"
for command in "eeprom save" "sfs info" "flash erase"; do
    grep -qx "   trelvane-cli $command" "$work/trelvane-cli.txt" ||
        fail "trelvane-cli.1: no command $command"
done

echo "installed: $(tr '\n' ' ' < "$work/installed")"
