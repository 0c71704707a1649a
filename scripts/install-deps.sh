#!/usr/bin/env bash
# Installs the Debian/Ubuntu packages needed to build, run and test the program,
# and only those that are missing, so a second run changes nothing and is quick.
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  qt6-base-dev qt6-qpa-plugins qt6-translations-l10n
  ffmpeg vlc
  libopencv-videoio-dev libopencv-imgproc-dev
  xvfb xdotool imagemagick python3 python3-xlib desktop-file-utils
  g++-mingw-w64-x86-64-posix  # the Windows compile check (windows_syntax)
  fonts-ipafont-gothic
  lintian appstream dpkg-dev file
)

if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
  echo "install-deps: this system has no dpkg/apt-get; install these packages by hand: ${packages[*]}" >&2
  exit 1
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "install-deps: missing packages (${missing[*]}) and no sudo to install them as $(id -un)" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
