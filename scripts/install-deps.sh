#!/usr/bin/env bash
# Installs the Debian/Ubuntu packages of the named sections of
# debian-packages.txt (build, check; without a name, every section), and
# only those that are missing, so a second run changes nothing and is quick.
#   scripts/install-deps.sh build          # building and running the program
#   scripts/install-deps.sh build check    # and the checks
set -euo pipefail

list="$(dirname "$0")/debian-packages.txt"
wanted=("$@")
known=$(sed -n 's/^\[\(.*\)\][[:space:]]*$/\1/p' "$list")
for section in "${wanted[@]}"; do
  grep -qx "$section" <<< "$known" || { echo "install-deps: no section [$section] in $list" >&2; exit 2; }
done

# The list is shared with the Debian 13 test root (test-debian13.sh).
packages=()
section=
while read -r line || [ -n "$line" ]; do
  line=${line%%#*}
  if [[ $line =~ ^\[(.*)\][[:space:]]*$ ]]; then
    section=${BASH_REMATCH[1]}
    continue
  fi
  if [ ${#wanted[@]} -gt 0 ] && ! printf '%s\n' "${wanted[@]}" | grep -qx "$section"; then
    continue
  fi
  read -ra words <<< "$line"
  packages+=("${words[@]}")
done < "$list"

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
