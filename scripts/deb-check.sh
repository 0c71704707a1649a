#!/usr/bin/env bash
# Installs the three packages that `make deb` made with apt-get, runs the
# installed program under Xvfb (with both module packages, then without the
# libav one, then without either) and shows which module made its entries,
# starts it once from its desktop entry with the real VLC, purges them all
# and shows that nothing of theirs is left on the machine.
# Whatever fails, the exit trap purges what was installed.
# Usage: scripts/deb-check.sh [BUILD_DIR]   (needs root, or sudo)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
packages=(reeldeck reeldeck-libav reeldeck-opencv)
# Debian's own python3 has python3-xlib, whatever else comes first on PATH.
python=/usr/bin/python3

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "deb-check: installing packages needs root or sudo" >&2
  exit 1
fi

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
arch=$(dpkg --print-architecture)
debs=()
for p in "${packages[@]}"; do
  deb="$build/${p}_${version}_${arch}.deb"
  [ -f "$deb" ] || { echo "deb-check: $deb is missing; run make deb first" >&2; exit 1; }
  debs+=("$deb")
done

status() { dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null || true; }
# An installation of the user's own would be lost by the purge below: leave it alone.
for p in "${packages[@]}"; do
  s=$(status "$p")
  if [ -n "$s" ] && [ "$s" != "not-installed" ]; then
    echo "deb-check: $p is already on this machine ($s); remove it first, this check purges it" >&2
    exit 1
  fi
done

tmp=$(mktemp -d /tmp/reeldeck-deb-check.XXXXXX)
cleanup() {
  local rc=$? p s present=()
  for p in "${packages[@]}"; do
    s=$(status "$p")
    if [ -n "$s" ] && [ "$s" != "not-installed" ]; then present+=("$p"); fi
  done
  if [ ${#present[@]} -gt 0 ]; then
    echo "deb-check: purging ${present[*]} after a failed step"
    "${sudo[@]}" apt-get purge -y -qq "${present[@]}" >/dev/null || rc=1
  fi
  rm -rf "$tmp"
  if [ $rc -eq 0 ]; then echo "deb-check: passed"; else echo "deb-check: FAILED" >&2; fi
  exit $rc
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The folders a package installs into; dpkg's own records are checked by status.
snapshot() { find /usr /etc /opt -xdev 2>/dev/null | LC_ALL=C sort; }
snapshot > "$tmp/before"
dpkg-query -W -f='${Package}\n' | LC_ALL=C sort > "$tmp/packages-before"

# apt fetches local files as its own user: give it copies it may read.
chmod 755 "$tmp"
copies=()
for deb in "${debs[@]}"; do
  cp "$deb" "$tmp/" && chmod 644 "$tmp/${deb##*/}" && copies+=("$tmp/${deb##*/}")
done
apt=("${sudo[@]}" apt-get -y -qq -o DPkg::Lock::Timeout=300)
echo "-- apt-get install ${debs[*]##*/}"
DEBIAN_FRONTEND=noninteractive "${apt[@]}" install --no-install-recommends "${copies[@]}" >/dev/null
for p in "${packages[@]}"; do
  [ "$(status "$p")" = "installed" ] || { echo "deb-check: $p did not install" >&2; exit 1; }
done
dpkg-query -L "${packages[@]}" | LC_ALL=C sort -u > "$tmp/owned"
echo "-- installed $(wc -l < "$tmp/owned") paths; dpkg -L reeldeck-libav reeldeck-opencv:"
dpkg-query -L reeldeck-libav reeldeck-opencv | sed 's/^/   /'

echo "-- the installed /usr/bin/reeldeck with both module packages: the libav module makes the entries"
"$python" -B tests/package/package_check.py --installed /usr/bin/reeldeck --expect libav
echo "-- the desktop entry's command, as nobody under a window manager, plays in the real VLC"
"$python" -B tests/package/desktop_start.py
echo "-- apt-get purge reeldeck-libav: the same program, now with the OpenCV module"
"${apt[@]}" purge reeldeck-libav >/dev/null
"$python" -B tests/package/package_check.py --installed /usr/bin/reeldeck --expect opencv
echo "-- apt-get purge reeldeck-opencv: the same program, now with ffmpeg alone"
"${apt[@]}" purge reeldeck-opencv >/dev/null
"$python" -B tests/package/package_check.py --installed /usr/bin/reeldeck --expect ffmpeg
echo "-- apt-get purge reeldeck"
"${apt[@]}" purge reeldeck >/dev/null

for p in "${packages[@]}"; do
  [ "$(status "$p")" = "" ] || [ "$(status "$p")" = "not-installed" ] || {
    echo "deb-check: $p is still known to dpkg as $(status "$p")" >&2; exit 1; }
done
left=()
while IFS= read -r path; do
  if [ -e "$path" ] && [ ! -d "$path" ]; then left+=("$path"); fi
done < "$tmp/owned"
snapshot > "$tmp/after"
# Paths that came and stayed, unless another package owns them (installed meanwhile).
while IFS= read -r path; do
  dpkg-query -S "$path" >/dev/null 2>&1 || left+=("$path")
done < <(LC_ALL=C comm -13 "$tmp/before" "$tmp/after")
gone=$(LC_ALL=C comm -23 "$tmp/before" "$tmp/after" | head -20)
if [ ${#left[@]} -gt 0 ] || [ -n "$gone" ]; then
  printf 'deb-check: left behind: %s\n' "${left[@]}" >&2
  [ -z "$gone" ] || printf 'deb-check: gone since the start:\n%s\n' "$gone" >&2
  exit 1
fi
dpkg-query -W -f='${Package}\n' | LC_ALL=C sort > "$tmp/packages-after"
if ! cmp -s "$tmp/packages-before" "$tmp/packages-after"; then
  echo "-- note: the package list changed meanwhile (dependencies pulled in, or another install):"
  diff "$tmp/packages-before" "$tmp/packages-after" | sed -n 's/^[<>] /   /p'
fi
echo "-- after the purge: none of the $(wc -l < "$tmp/owned") paths is left, no new file under /usr /etc /opt"
