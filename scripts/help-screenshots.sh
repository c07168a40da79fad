#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes the help document's pictures (data/Docs/images/*.png) again from the
# program as it is now, on the virtual camera, on a light desktop under
# Xvfb and openbox, driven by xdotool.
# Usage: scripts/help-screenshots.sh [BUILD_DIR [OUTPUT_DIR]]
#   (defaults: build, data/Docs/images)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=${2:-data/Docs/images}
snapdeck=$build/src/main/snapdeck
cmd=$build/src/main/snapdeck-cmd
for tool in Xvfb openbox xdotool xprop import; do
    command -v "$tool" >/dev/null || { echo "needs $tool: run scripts/install-deps.sh" >&2; exit 1; }
done
[ -x "$snapdeck" ] && [ -x "$cmd" ] || { echo "build the programs first: make build" >&2; exit 1; }
mkdir -p "$out"

work=$(mktemp -d)
pids=()
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# A display of our own with a white desktop, and a window manager; tall
# enough for the whole remote window below the camera window.
screen_w=1400 screen_h=960
# Xvfb picks a free display number itself and tells it on a pipe.
exec 3> >(cat >"$work/display")
Xvfb -displayfd 3 -screen 0 ${screen_w}x${screen_h}x24 -wr -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -1 "$work/display")
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
# Windows mapped before the window manager runs get no frame.
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done

# A fresh user: no remembered window places or settings.
export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/run SNAPDECK_RAM=$work/ram
mkdir -p "$XDG_CONFIG_HOME" "$SNAPDECK_RAM" && mkdir -m 700 "$XDG_RUNTIME_DIR"
export SNAPDECK_USB=virtual SNAPDECK_VIRTUAL_BUTTON=0 QT_QPA_PLATFORM=xcb LANG=C.UTF-8
"$snapdeck" >"$work/snapdeck.log" 2>&1 &
pids+=($!)

# The window whose title is exactly $1, once it is shown.
window() {
    local id
    for _ in $(seq 150); do
        id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1) || true
        [ -n "$id" ] && { echo "$id"; return; }
        sleep 0.1
    done
    echo "no window \"$1\" appeared on $DISPLAY" >&2; xwininfo -root -tree | grep -i snapdeck >&2; cat "$work/openbox.log" "$work/xvfb.log" >&2
    cat "$work/snapdeck.log" >&2
    exit 1
}
gone() {
    for _ in $(seq 50); do xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0; sleep 0.1; done
}
# Puts a window's frame at x,y.
place() { xdotool windowmove --sync "$1" "$2" "$3" 2>/dev/null || xdotool windowmove "$1" "$2" "$3"; sleep 0.3; }
focus() { xdotool windowactivate --sync "$1" 2>/dev/null || xdotool windowfocus --sync "$1"; sleep 0.2; }
key() { xdotool key --clearmodifiers "$@"; sleep 0.4; }
# The frame of a window (its title bar and border included) as
# "x0 y0 x1 y1" on the screen.
frame_box() {
    local info x y w h l r t b
    info=$(xwininfo -id "$1")
    x=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info")
    y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")
    w=$(sed -n 's/.*Width: *//p' <<<"$info")
    h=$(sed -n 's/.*Height: *//p' <<<"$info")
    read -r l r t b < <(xprop -id "$1" _NET_FRAME_EXTENTS |
        sed -n 's/.*= \([0-9]*\), \([0-9]*\), \([0-9]*\), \([0-9]*\)/\1 \2 \3 \4/p'; echo 0 0 0 0)
    echo "$((x - l)) $((y - t)) $((x + w + r)) $((y + h + b))"
}
# The geometry around the frames of the windows given, with a margin of $margin.
margin=0
around() {
    local x0=100000 y0=100000 x1=0 y1=0 a b c d id
    for id in "$@"; do
        read -r a b c d < <(frame_box "$id")
        ((a < x0)) && x0=$a; ((b < y0)) && y0=$b; ((c > x1)) && x1=$c; ((d > y1)) && y1=$d
    done
    x0=$((x0 - margin < 0 ? 0 : x0 - margin)) y0=$((y0 - margin < 0 ? 0 : y0 - margin))
    x1=$((x1 + margin > screen_w ? screen_w : x1 + margin)) y1=$((y1 + margin > screen_h ? screen_h : y1 + margin))
    echo "$((x1 - x0))x$((y1 - y0))+$x0+$y0"
}
shot() {  # shot NAME GEOMETRY
    import -window root -crop "$2" +repage "$out/$1.png"
    echo "$out/$1.png: $2"
}
settle() { sleep "${1:-1}"; }

camera=$(window "Snapdeck · Camera")
place "$camera" 20 20
settle 2
shot camera "$(around "$camera")"

# The Help menu, open below the camera window's menu bar.
focus "$camera"
key alt+h
settle
shot menu "$(around "$camera")"
key Escape

# The remote window on its Picture page, with the last picture, which a
# script has just taken.
focus "$camera"
key alt+o
remote=$(window "Snapdeck · Remote")
place "$remote" 20 245
settle 2
"$cmd" -t 60 TakeShoot RAM:picture.jpg >/dev/null
settle 2
shot remote "$(around "$remote")"

# The Interval tab during a run of five pictures a second apart: its
# fields and buttons where a fresh window lays them out.
focus "$remote"
xdotool mousemove --window "$remote" 432 69 click 1
settle
xdotool mousemove --window "$remote" 434 102 click --repeat 3 1
key ctrl+a && xdotool type 1.0
xdotool mousemove --window "$remote" 604 102 click --repeat 3 1
key ctrl+a && xdotool type 5
xdotool mousemove --window "$remote" 541 131 click 1
settle 2.6
shot interval "$(around "$remote")"
settle 4
xdotool mousemove --window "$remote" 382 69 click 1
settle

# The Video page: the live viewfinder while recording, then with the
# histogram and the grid. The mode chooser is the first control below the
# menu bar; the Video page is its second item.
focus "$remote"
xdotool mousemove --window "$remote" 160 45 click 1
settle
key Down Return
settle 2
key r
settle 3
shot video "$(around "$remote")"
key r
settle
key ctrl+h ctrl+g
settle 2
shot framing "$(around "$remote")"

# The log window, to the right of the other two, and all three together.
key ctrl+l
log=$(window "Snapdeck · Log")
place "$log" 725 20
settle 2
shot log "$(around "$log")"
margin=20
shot snapdeck "$(around "$camera" "$remote" "$log")"
margin=0

# The properties window with the editor for ISO Speed (the 13th property
# of the virtual camera), over the log.
focus "$remote"
key p
props=$(window "Snapdeck · Properties")
place "$props" 600 20
settle 2
focus "$props"
key Home
for _ in $(seq 12); do xdotool key Down; done
key e
editor=$(window "Snapdeck · Edit Propertie")
place "$editor" 700 455
settle 2
shot properties "$(around "$props" "$editor")"
focus "$editor"
key c
gone "Snapdeck · Edit Propertie"
focus "$props"
key c

# The About window.
focus "$camera"
key ctrl+question
about=$(window "Snapdeck · About")
settle 2
shot about "$(around "$about")"
key o

"$cmd" -t 10 QUIT >/dev/null || true
