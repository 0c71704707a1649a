#!/usr/bin/env bash
# Installs the Debian/Ubuntu packages needed to build, run and test the program,
# and only those that are missing, so a second run changes nothing and is quick.
set -euo pipefail

# The list is shared with the Debian 13 test root (test-debian13.sh).
packages=()
while read -r line || [ -n "$line" ]; do
  read -ra words <<< "${line%%#*}"
  packages+=("${words[@]}")
done < "$(dirname "$0")/debian-packages.txt"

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
