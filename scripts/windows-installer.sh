#!/usr/bin/env bash
# Makes the Windows installer of a Windows build (make windows-installer):
# the build installed by `cmake --install` into a staging folder (program,
# module, the DLLs and plugins they load, the licences), its programs and
# DLLs stripped, packed by makensis with packaging/windows/reeldeck.nsi.
#
#   scripts/windows-installer.sh --build build-win --version 2.1 --output build-win/reeldeck-2.1-setup.exe
#
# --extra FILE puts one more file into the installed folder (an older
# version's, for the upgrade test); --fast packs with zlib rather than
# LZMA, for a throw-away installer.
set -euo pipefail

build= version= output= extra= fast=
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    --output) output=$2; shift 2 ;;
    --extra) extra=$2; shift 2 ;;
    --fast) fast=-DFAST; shift ;;
    *) sed -n '2,11s/^# \{0,1\}//p' "$0" >&2; exit 2 ;;
  esac
done
if [ -z "$build" ] || [ -z "$version" ] || [ -z "$output" ]; then
  echo "windows-installer: --build, --version and --output are needed" >&2
  exit 2
fi
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "$build")
output=$(realpath -m "$output")
for tool in makensis x86_64-w64-mingw32-strip; do
  command -v "$tool" >/dev/null || { echo "windows-installer: no $tool (packages nsis, binutils-mingw-w64-x86-64)" >&2; exit 1; }
done

work=$(mktemp -d "$build/installer-XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$work/root
cmake --install "$build" --prefix "$root" >/dev/null
[ -n "$extra" ] && cp "$extra" "$root/"
[ -f "$root/reeldeck.exe" ] || { echo "windows-installer: the install of $build has no reeldeck.exe" >&2; exit 1; }
# Symbols are of no use to a user: Debian's libstdc++-6.dll alone goes from 24 MB to 2.
find "$root" -type f \( -name '*.exe' -o -name '*.dll' \) -exec x86_64-w64-mingw32-strip --strip-unneeded {} +

# One line per folder and file, so the uninstaller takes back exactly these.
windows() { local p=${1#.}; p=${p#/}; [ -n "$p" ] && printf '\\%s' "${p//\//\\}"; }
{
  while IFS= read -r -d '' dir; do
    echo "SetOutPath \"\$INSTDIR$(windows "$dir")\""
    while IFS= read -r -d '' file; do
      echo "File \"$root/${file#./}\""
    done < <(cd "$root" && find "$dir" -mindepth 1 -maxdepth 1 -type f -print0 | sort -z)
  done < <(cd "$root" && find . -type d -print0 | sort -z)
} >"$work/files.nsh"
{
  (cd "$root" && find . -type f -print0 | sort -z) | while IFS= read -r -d '' file; do
    echo "Delete \"\$INSTDIR$(windows "$file")\""
  done
  (cd "$root" && find . -mindepth 1 -type d -print0 | sort -rz) | while IFS= read -r -d '' dir; do
    echo "RMDir \"\$INSTDIR$(windows "$dir")\""
  done
} >"$work/unfiles.nsh"

size_kb=$(du -sk "$root" | cut -f1)
mkdir -p "$(dirname "$output")"
makensis -V2 -NOCD ${fast} -DVERSION="$version" -DOUTFILE="$output" -DSTAGING="$root" -DSIZE_KB="$size_kb" \
  -DLISTS="$work" "$source_dir/packaging/windows/reeldeck.nsi"
echo "windows-installer: $output ($(du -k "$output" | cut -f1) KB; $size_kb KB installed)" >&2
