#!/bin/sh
# SPDX-License-Identifier: MIT
# Makes the Debian package with cpack into a scratch folder and checks its shape: the control
# fields (name, version, section, maintainer, description, and a Depends that dpkg-shlibdeps
# computed, naming the package of every shared library the programs load), its files under
# /usr, its maintainer scripts, its changelog, the programs run from the unpacked tree, and
# what lintian, Debian's package checker, finds: no error and no warning, and for a build with
# Debian's hardening flags none of lintian's hardening tags either.
#
# Usage: check-deb.sh BUILD-DIR VERSION HARDENED
#   HARDENED is 1 when the build was given the hardening flags (the release preset's), else 0:
#   the sanitizer build is not optimised, and fortified functions need optimisation.
set -eu
build=$1
version=$2
hardened=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "check-deb: $*" >&2
    exit 1
}

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" > "$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack failed"; }
arch=$(dpkg --print-architecture)
deb="$work/out/trelvane_${version}_$arch.deb"
[ -f "$deb" ] || fail "no $deb (cpack made: $(ls "$work/out"))"

# Control fields.
field() {
    dpkg-deb --field "$deb" "$1"
}
[ "$(field Package)" = trelvane ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = electronics ] || fail "Section: $(field Section)"
field Maintainer | grep -q '<.*@.*>' || fail "Maintainer: $(field Maintainer)"
field Description | head -1 | grep -qx 'firmware tool for USB audio devices' ||
    fail "Description: $(field Description | head -1)"
[ "$(field Description | wc -l)" -gt 3 ] || fail "Description has no long text"

# Depends: each shared library a program needs belongs to a package that Depends names, with
# a version bound as dpkg-shlibdeps writes it. The Qt widgets library is always among them.
depends=$(field Depends)
[ -n "$depends" ] || fail "no Depends"
printf '%s\n' "$depends" | tr ',' '\n' | sed 's/^ *//; s/ .*//' | sort -u > "$work/depends"
grep -qx 'libqt6widgets6' "$work/depends" || fail "Depends lacks libqt6widgets6: $depends"
grep -qx 'libc6' "$work/depends" || fail "Depends lacks libc6: $depends"
# Loaded at run time, not named by the programs themselves.
grep -qx 'libusb-1.0-0' "$work/depends" || fail "Depends lacks libusb-1.0-0: $depends"
printf '%s\n' "$depends" | grep -q 'libc6 (>= ' || fail "Depends has no version bounds: $depends"

dpkg-deb -x "$deb" "$work/root"
: > "$work/libraries"
for binary in "$work"/root/usr/bin/* "$work/root/usr/lib/udev/trelvane-udev-probe"; do
    program=$(basename "$binary")
    ldd "$binary" > "$work/ldd"
    for library in $(objdump -p "$binary" | awk '$1 == "NEEDED" { print $2 }'); do
        path=$(awk -v lib="$library" '$1 == lib && $2 == "=>" { print $3 }' "$work/ldd")
        [ -n "$path" ] || fail "$program needs $library, which the loader does not find"
        echo "$path" >> "$work/libraries"
    done
done
# dpkg knows a library by the path its package installed; with merged /usr that may be the
# loader's path or the one the symbolic links lead to.
for path in $(sort -u "$work/libraries"); do
    owner=$(dpkg -S "$path" 2>/dev/null || dpkg -S "$(readlink -f "$path")" 2>/dev/null) ||
        fail "no package holds $path"
    owner=${owner%%:*}
    grep -qx "$owner" "$work/depends" ||
        fail "$path is needed and comes from $owner, which Depends does not name: $depends"
done

# Files, as dpkg-deb lists them.
dpkg-deb --contents "$deb" > "$work/listing"
awk '$1 !~ /^d/ { print $NF }' "$work/listing" | LC_ALL=C sort > "$work/contents"
cat > "$work/expected" <<'END'
./usr/bin/trelvane
./usr/bin/trelvane-cli
./usr/bin/trelvane-mkimage
./usr/lib/udev/rules.d/70-trelvane.rules
./usr/lib/udev/trelvane-udev-probe
./usr/share/applications/trelvane.desktop
./usr/share/bash-completion/completions/trelvane-cli
./usr/share/doc/trelvane/changelog.gz
./usr/share/doc/trelvane/copyright
./usr/share/fish/vendor_completions.d/trelvane-cli.fish
./usr/share/icons/hicolor/scalable/apps/trelvane.svg
./usr/share/man/man1/trelvane-cli.1.gz
./usr/share/man/man1/trelvane-mkimage.1.gz
./usr/share/man/man1/trelvane.1.gz
./usr/share/zsh/vendor-completions/_trelvane-cli
END
diff -u "$work/expected" "$work/contents" >&2 || fail "the package's files are not the expected ones"
for program in bin/trelvane bin/trelvane-cli bin/trelvane-mkimage lib/udev/trelvane-udev-probe; do
    grep -q "^-rwxr-xr-x root/root .* \./usr/$program\$" "$work/listing" ||
        fail "usr/$program is not an executable owned by root"
done
for file in lib/udev/rules.d/70-trelvane.rules share/doc/trelvane/copyright; do
    grep -q "^-rw-r--r-- root/root .* \./usr/$file\$" "$work/listing" ||
        fail "usr/$file is not a plain file owned by root"
done

# The maintainer scripts, executable: postinst applies the rules to the hidraw nodes already
# plugged in (and so to their USB devices), postrm runs udev's rules again on the nodes that
# the package's rules had marked.
mkdir "$work/control"
dpkg-deb --control "$deb" "$work/control"
for script in postinst postrm; do
    [ -x "$work/control/$script" ] || fail "no executable $script"
    sh -n "$work/control/$script" || fail "$script is not a valid shell script"
done
grep -q 'udevadm trigger --action=change --subsystem-match=hidraw' "$work/control/postinst" ||
    fail "postinst does not trigger the hidraw nodes"
grep -q 'udevadm trigger --action=change --property-match=TRELVANE_DEVICE=1' \
    "$work/control/postrm" || fail "postrm does not trigger the nodes the rules marked"

# The changelog's newest entry is this version.
gzip -dc "$work/root/usr/share/doc/trelvane/changelog.gz" | head -1 |
    grep -q "^trelvane ($version) " ||
    fail "packaging/deb/changelog has no entry for $version at its top"

# lintian: every tag it shows (with the informational ones), and a failure for each error or
# warning, and for a hardened build for each hardening tag.
command -v lintian >/dev/null || fail "no lintian (scripts/setup-deps installs it)"
lintian --display-info "$deb" > "$work/lintian" 2>&1 || true
if [ "$hardened" = 1 ]; then
    faults='^[EW]: |^I: [^ ]* hardening-'
else
    faults='^[EW]: '
fi
if grep -E "$faults" "$work/lintian" >&2; then
    fail "lintian finds the faults above"
fi

# The programs, run from the unpacked tree.
"$work/root/usr/bin/trelvane-cli" --version | grep -qx "trelvane-cli $version" ||
    fail "usr/bin/trelvane-cli --version"
"$work/root/usr/bin/trelvane" --version | grep -qx "trelvane $version" ||
    fail "usr/bin/trelvane --version"
"$work/root/usr/bin/trelvane-mkimage" --help >/dev/null || fail "usr/bin/trelvane-mkimage --help"

echo "$(basename "$deb"): $(du -k "$deb" | cut -f1) KiB; Depends: $depends"
echo "lintian $(lintian --version | sed 's/^Lintian v//'): $(wc -l < "$work/lintian") tags"
cat "$work/lintian"
