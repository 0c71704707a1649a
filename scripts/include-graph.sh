#!/usr/bin/env bash
# Prints which layer of src/ includes headers of which other layer, and with
# --check fails when an edge runs upward or sideways. The layers, lowest first:
#   core < thumbs, playback < grid < app    (main.cpp stands above them all)
# and within thumbs, each folder its own layer:
#   thumbs/cache < thumbs/grab < thumbs/jobs < thumbs/provider
set -euo pipefail
cd "$(dirname "$0")/../src"

# The layers a layer may include, besides its own.
below() {
  case "$1" in
    core) echo "" ;;
    thumbs/cache) echo "core" ;;
    thumbs/grab) echo "core thumbs/cache" ;;
    thumbs/jobs) echo "core thumbs/cache thumbs/grab" ;;
    thumbs/provider) echo "core thumbs/cache thumbs/grab thumbs/jobs" ;;
    playback) echo "core" ;;
    grid) echo "core thumbs/cache thumbs/grab thumbs/jobs thumbs/provider playback" ;;
    app) echo "core thumbs/cache thumbs/grab thumbs/jobs thumbs/provider playback grid" ;;
    main) echo "core thumbs/cache thumbs/grab thumbs/jobs thumbs/provider playback grid app" ;;
    *) echo "include-graph: unknown layer $1" >&2; exit 2 ;;
  esac
}

# A file's layer: its folder under src/, and under thumbs/ the folder below that.
layer_of_path() {
  case "$1" in
    ./main.cpp) echo main ;;
    ./thumbs/*) echo "$1" | cut -d/ -f2-3 ;;
    *) echo "$1" | cut -d/ -f2 ;;
  esac
}

# header file name -> its layer (names are unique across src/)
declare -A layer_of
while IFS= read -r header; do
  layer_of[$(basename "$header")]=$(layer_of_path "$header")
done < <(find . -name '*.h' | sed 's|^\./||; s|^|./|')

declare -A edges
bad=0
while IFS= read -r source; do
  from=$(layer_of_path "$source")
  allowed=" $(below "$from") "
  while IFS= read -r included; do
    to=${layer_of[$included]:-}
    [ -z "$to" ] && continue
    [ "$to" = "$from" ] && continue
    edges["$from -> $to"]=$(( ${edges["$from -> $to"]:-0} + 1 ))
    if [[ "$allowed" != *" $to "* ]]; then
      echo "upward or sideways include: $source includes $included ($to)" >&2
      bad=1
    fi
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$source")
done < <(find . -name '*.h' -o -name '*.cpp' | sed 's|^\./|./|')

for edge in "${!edges[@]}"; do
  printf '%-32s %3d includes\n' "$edge" "${edges[$edge]}"
done | sort
if [ "${1:-}" = --check ] && [ $bad -ne 0 ]; then
  exit 1
fi
