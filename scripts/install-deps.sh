#!/usr/bin/env bash
# Installs the Debian packages Snapdeck needs to build, run and test, when
# they are missing. Uses sudo when not root; fetches the package lists first
# on a machine that has never fetched them.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libgl-dev
  libusb-1.0-0-dev libjpeg62-turbo-dev libmjpegtools-dev
  libgtest-dev libgmock-dev libbenchmark-dev libturbojpeg0-dev mjpegtools
  umockdev libumockdev-dev usbutils
  librsvg2-bin
  desktop-file-utils appstream man-db lintian dpkg-dev file
  clang libclang-rt-14-dev clang-format
  xvfb openbox xdotool x11-utils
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
if [ -z "$(ls -A /var/lib/apt/lists 2>/dev/null | grep -v -e '^lock$' -e '^partial$' -e '^auxfiles$')" ]; then
  $sudo apt-get update
fi
echo "Installing: ${missing[*]}"
if ! $sudo apt-get install -y --no-install-recommends "${missing[@]}"; then
  # Lists that are too old to find a package: fetch them once and retry.
  $sudo apt-get update
  $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
