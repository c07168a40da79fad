#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package from the build folder and checks it: the files
# it holds, dependencies found from the linked libraries and what the
# features want, the licence, no made-up address, hardened binaries, the
# maintainer scripts, and lintian clean. Usage: deb_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/snapdeck_*.deb)

dpkg-deb -c "$deb" | awk '{print $6}' >"$work/files"
for f in ./usr/bin/snapdeck ./usr/bin/snapdeck-cmd ./usr/lib/udev/rules.d/70-snapdeck.rules \
         ./usr/share/applications/org.snapdeck.Snapdeck.desktop \
         ./usr/share/metainfo/org.snapdeck.Snapdeck.metainfo.xml \
         ./usr/share/icons/hicolor/scalable/apps/org.snapdeck.Snapdeck.svg \
         ./usr/share/man/man1/snapdeck.1.gz ./usr/share/snapdeck/Docs/Snapdeck.html \
         ./usr/share/doc/snapdeck/copyright ./usr/share/doc/snapdeck/README.md \
         ./usr/share/bash-completion/completions/snapdeck-cmd \
         ./usr/libexec/snapdeck/snapdeck-headless ./usr/lib/systemd/user/snapdeck.service; do
    grep -qxF "$f" "$work/files" || fail "the package lacks $f"
done
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libusb-1.0-0 libjpeg62-turbo; do
    grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
[ "$(dpkg-deb -f "$deb" Recommends)" = xdg-utils ] || fail "Recommends: $(dpkg-deb -f "$deb" Recommends)"
[ "$(dpkg-deb -f "$deb" Suggests)" = "ffmpeg | mpv" ] || fail "Suggests: $(dpkg-deb -f "$deb" Suggests)"
dpkg-deb -e "$deb" "$work/control"
dpkg-deb -x "$deb" "$work/root"

# The licence, machine-readable, and the same in the AppStream data.
copyright="$work/root/usr/share/doc/snapdeck/copyright"
head -1 "$copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "copyright is not machine-readable"
grep -qx 'License: GPL-3.0-or-later' "$copyright" || fail "copyright names no GPL-3.0-or-later"
grep -q '<project_license>GPL-3.0-or-later</project_license>' \
    "$work/root/usr/share/metainfo/org.snapdeck.Snapdeck.metainfo.xml" || fail "AppStream data without project_license"

# No made-up address anywhere (the build is configured without a homepage).
if grep -rIl -E 'example\.(org|com|net)' "$work/root" "$work/control"; then fail "a placeholder address is shipped"; fi
if dpkg-deb -f "$deb" | grep -E 'example\.(org|com|net)'; then fail "a placeholder address in the control fields"; fi

# The binaries parse what USB devices send: stack protector, PIE, full RELRO.
for bin in "$work/root/usr/bin/snapdeck" "$work/root/usr/bin/snapdeck-cmd" "$work/root/usr/libexec/snapdeck/snapdeck-headless"; do
    name=$(basename "$bin")
    # Read whole first: grep -q ending a pipe early would fail it.
    syms=$(readelf -W --dyn-syms "$bin") header=$(readelf -h "$bin")
    dynamic=$(readelf -W -d "$bin") segments=$(readelf -W -l "$bin")
    grep -q '__stack_chk_fail' <<<"$syms" || fail "$name has no stack protector"
    grep -q 'Type:.*DYN' <<<"$header" || fail "$name is not position-independent"
    grep -q 'FLAGS_1.*PIE' <<<"$dynamic" || fail "$name is not a PIE"
    grep -q 'GNU_RELRO' <<<"$segments" || fail "$name has no RELRO"
    grep -E -q 'BIND_NOW|FLAGS_1.* NOW' <<<"$dynamic" || fail "$name is not BIND_NOW"
done
grep -qx 'ExecStart=/usr/bin/snapdeck --headless' "$work/root/usr/lib/systemd/user/snapdeck.service" ||
    fail "the user unit does not start /usr/bin/snapdeck --headless"
grep -q 'udevadm control --reload-rules' "$work/control/postinst" || fail "postinst does not reload udev"

lintian --pedantic --display-info --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1 || true
cat "$work/lintian.txt"
# Information tags are shown, not held against it.
if grep -q '^[EWP]:' "$work/lintian.txt"; then fail "lintian is not clean at pedantic level"; fi
echo "package $(basename "$deb") is sound"
