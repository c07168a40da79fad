#!/usr/bin/env bash
# Builds the Debian package from the build folder and checks it: the files
# it holds, dependencies found from the linked libraries, the maintainer
# scripts, and no lintian errors. Usage: deb_test.sh BUILD_DIR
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
         ./usr/share/doc/snapdeck/copyright; do
    grep -qxF "$f" "$work/files" || fail "the package lacks $f"
done
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libusb-1.0-0 libjpeg62-turbo; do
    grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
dpkg-deb -e "$deb" "$work/control"
grep -q 'udevadm control --reload-rules' "$work/control/postinst" || fail "postinst does not reload udev"

lintian --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1 || true
cat "$work/lintian.txt"
if grep -q '^E:' "$work/lintian.txt"; then fail "lintian reports errors"; fi
echo "package $(basename "$deb") is sound"
