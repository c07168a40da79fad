#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the build into a temporary prefix, under a DESTDIR as a packager
# does, and checks the tree: every file in its place, the desktop entry, the
# AppStream data and the manual pages valid, and the installed program
# finding its data there. Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=/opt/snapdeck-test
DESTDIR="$work/stage" cmake --install "$build" --prefix "$prefix" >"$work/install.log" || {
    cat "$work/install.log"; fail "cmake --install"; }
root="$work/stage$prefix"
id=org.snapdeck.Snapdeck

expected=(
  bin/snapdeck bin/snapdeck-cmd
  share/applications/$id.desktop
  share/metainfo/$id.metainfo.xml
  share/icons/hicolor/scalable/apps/$id.svg
  share/man/man1/snapdeck.1.gz share/man/man1/snapdeck-cmd.1.gz
  share/snapdeck/Snapdeck.png share/snapdeck/Docs/Snapdeck.html
  share/doc/snapdeck/copyright share/doc/snapdeck/changelog.gz share/doc/snapdeck/README.md
  share/bash-completion/completions/snapdeck-cmd
  lib/udev/rules.d/70-snapdeck.rules
  libexec/snapdeck/snapdeck-headless lib/systemd/user/snapdeck.service
)
for size in 16 22 24 32 48 64 128 256; do expected+=(share/icons/hicolor/${size}x$size/apps/$id.png); done
for f in "${expected[@]}"; do [ -f "$root/$f" ] || fail "missing $f"; done
for f in bin/snapdeck bin/snapdeck-cmd libexec/snapdeck/snapdeck-headless; do [ -x "$root/$f" ] || fail "$f is not executable"; done
# Every picture the help document shows is installed with it.
grep -o 'src="[^"]*"' "$root/share/snapdeck/Docs/Snapdeck.html" | sed 's/src="//;s/"$//' | while read -r img; do
    [ -f "$root/share/snapdeck/Docs/$img" ] || fail "help picture $img missing"
done
for size in 16 48 256; do
    file "$root/share/icons/hicolor/${size}x$size/apps/$id.png" | grep -q "$size x $size" || fail "icon ${size}px has the wrong size"
done

desktop-file-validate "$root/share/applications/$id.desktop" || fail "desktop-file-validate"
grep -qx 'StartupWMClass=Snapdeck' "$root/share/applications/$id.desktop" || fail "StartupWMClass"
grep -qx 'Exec=snapdeck --wait-for-camera' "$root/share/applications/$id.desktop" || fail "the menu entry does not wait for a camera"
grep -qx 'Exec=snapdeck --virtual' "$root/share/applications/$id.desktop" || fail "no action for the virtual camera"
appstreamcli validate --no-net "$root/share/metainfo/$id.metainfo.xml" || fail "appstreamcli validate"

for page in snapdeck snapdeck-cmd; do
    MANWIDTH=80 man --warnings -l "$root/share/man/man1/$page.1.gz" >"$work/$page.txt" 2>"$work/$page.err" ||
        fail "man $page"
    [ ! -s "$work/$page.err" ] || { cat "$work/$page.err"; fail "man $page warns"; }
    grep -q 'EXIT STATUS' "$work/$page.txt" || fail "$page(1) has no exit status"
done
# The pages name the places of this install.
for page in snapdeck snapdeck-cmd; do
    grep -q "$prefix/share/snapdeck/Docs/Snapdeck.html" "$work/$page.txt" || fail "$page(1) names another help file"
    grep -q "$prefix/share/doc/snapdeck/README.md" "$work/$page.txt" || fail "$page(1) does not name the README"
done
# What the pages send readers to the help document for is there.
for anchor in virtual-settings virtual-faults; do
    grep -q "id=\"$anchor\"" "$root/share/snapdeck/Docs/Snapdeck.html" || fail "the help document lacks $anchor"
done

# The completion offers the commands and the options.
words=$(bash -c 'source "$1"; COMP_WORDS=(snapdeck-cmd ""); COMP_CWORD=1; _snapdeck_cmd; echo "${COMPREPLY[*]}"
                 COMP_WORDS=(snapdeck-cmd --e); COMP_CWORD=1; _snapdeck_cmd; echo "${COMPREPLY[*]}"' _ \
        "$root/share/bash-completion/completions/snapdeck-cmd")
[ "$words" = $'get set settings frame status record TakeShoot Hold Bracket GetSetting SetSetting Settings SaveFrame Status StartRecord StopRecord QUIT HIDE SHOW\n--every' ] ||
    fail "completion offers: $words"

# The installed program, without a display, finds its data in the prefix.
out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/bin/snapdeck" --help) || fail "snapdeck --help"
grep -q "Help document: $root/share/snapdeck/Docs/Snapdeck.html" <<<"$out" || fail "PROGDIR: is not the installed data: $out"
env -u DISPLAY "$root/bin/snapdeck" --version | grep -q '^Snapdeck 1\.3 \[' || fail "snapdeck --version"
# The user unit starts the installed program without a display, which
# finds the headless one in its libexec folder.
grep -qx "ExecStart=$prefix/bin/snapdeck --headless" "$root/lib/systemd/user/snapdeck.service" || fail "the unit's ExecStart"
if command -v systemd-analyze >/dev/null; then
    sed "s|$prefix|$root|" "$root/lib/systemd/user/snapdeck.service" >"$work/snapdeck.service"
    # The pages are not where man looks; the rest must be clean.
    systemd-analyze verify "$work/snapdeck.service" 2>&1 | grep -v "Command 'man " >"$work/unit.err" || true
    [ ! -s "$work/unit.err" ] || { cat "$work/unit.err"; fail "systemd-analyze verify"; }
fi
env -u DISPLAY -u WAYLAND_DISPLAY "$root/bin/snapdeck" --headless --help | grep -q '^Usage: snapdeck --headless' ||
    fail "snapdeck --headless does not start the installed headless program"
echo "installed tree is complete"
