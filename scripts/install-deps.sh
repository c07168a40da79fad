#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages Snapdeck needs to build, run and test, when
# they are missing. Uses sudo when not root; fetches the package lists first
# on a machine that has never fetched them. While another apt or dpkg holds
# its lock (an unattended upgrade, a software centre) it waits for it, up to
# SNAPDECK_APT_LOCK_WAIT seconds (300 by default).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libgl-dev libxcb1-dev
  libusb-1.0-0-dev libjpeg62-turbo-dev libmjpegtools-dev
  libgtest-dev libgmock-dev libbenchmark-dev libturbojpeg0-dev mjpegtools
  umockdev libumockdev-dev usbutils
  librsvg2-bin
  desktop-file-utils appstream man-db lintian dpkg-dev file
  clang libclang-rt-14-dev clang-format
  xvfb openbox xdotool x11-utils imagemagick
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
lock_wait=${SNAPDECK_APT_LOCK_WAIT:-300}

# apt-get, waiting while another package manager holds a lock. dpkg's lock
# is waited for by apt itself; the package lists' lock is not, so a refusal
# for a lock is tried again until the time is up.
apt_get() {
  local deadline=$((SECONDS + lock_wait)) err told=""
  err=$(mktemp)
  while :; do
    if $sudo apt-get -o DPkg::Lock::Timeout="$lock_wait" "$@" 2>"$err"; then
      cat "$err" >&2; rm -f "$err"; return 0
    fi
    cat "$err" >&2
    if grep -q -e 'Could not get lock' -e 'Unable to lock' -e 'Unable to acquire' "$err" &&
       [ "$SECONDS" -lt "$deadline" ]; then
      [ -n "$told" ] || echo "Another package manager is at work; waiting up to ${lock_wait} s for it." >&2
      told=1
      sleep 5
      continue
    fi
    rm -f "$err"; return 1
  done
}

if [ -z "$(ls -A /var/lib/apt/lists 2>/dev/null | grep -v -e '^lock$' -e '^partial$' -e '^auxfiles$')" ]; then
  apt_get update
fi
echo "Installing: ${missing[*]}"
if ! apt_get install -y --no-install-recommends "${missing[@]}"; then
  # Lists that are too old to find a package: fetch them once and retry.
  apt_get update
  apt_get install -y --no-install-recommends "${missing[@]}"
fi
