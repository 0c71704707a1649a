#!/usr/bin/env bash
# Prints which layer of src/ includes headers of which other layer, and with
# --check fails when an edge runs upward. The layers, lowest first:
#   core < thumbs, playback < grid < app    (main.cpp stands above them all)
set -euo pipefail
cd "$(dirname "$0")/../src"

rank() {
  case "$1" in
    core) echo 0 ;; thumbs|playback) echo 1 ;; grid) echo 2 ;; app) echo 3 ;; main) echo 4 ;;
    *) echo "include-graph: unknown layer $1" >&2; exit 2 ;;
  esac
}

# header file name -> its layer (names are unique across src/)
declare -A layer_of
while IFS= read -r header; do
  layer_of[$(basename "$header")]=$(echo "$header" | cut -d/ -f2)
done < <(find . -name '*.h' | sed 's|^\./||; s|^|./|')

declare -A edges
bad=0
while IFS= read -r source; do
  from=$(echo "$source" | cut -d/ -f2)
  [ "$from" = main.cpp ] && from=main
  while IFS= read -r included; do
    to=${layer_of[$included]:-}
    [ -z "$to" ] && continue
    [ "$to" = "$from" ] && continue
    edges["$from -> $to"]=$(( ${edges["$from -> $to"]:-0} + 1 ))
    if [ "$(rank "$to")" -ge "$(rank "$from")" ]; then
      echo "upward or sideways include: $source includes $included ($to)" >&2
      bad=1
    fi
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$source")
done < <(find . -name '*.h' -o -name '*.cpp' | sed 's|^\./|./|')

for edge in "${!edges[@]}"; do
  printf '%-20s %3d includes\n' "$edge" "${edges[$edge]}"
done | sort
if [ "${1:-}" = --check ] && [ $bad -ne 0 ]; then
  exit 1
fi
