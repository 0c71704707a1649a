#!/usr/bin/env bash
# Builds the program for Windows with the cross-built Qt SDK and runs its
# Windows suites and the real program under Wine (make test-windows).
#
#   scripts/test-windows.sh            # everything: packages, SDKs, build, installer, the suites under Wine
#   scripts/test-windows.sh build      # the cross build alone, DLLs and plugins beside each .exe
#   scripts/test-windows.sh installer  # the build and its installer, build-win/reeldeck-*-setup.exe
#
# The SDKs (qt-6.4.2-mingw64.tar.xz, ffmpeg-5.1.9-mingw64.tar.xz, the
# toolchain file) are looked for in $REELDECK_WINDOWS_SDK, else in
# ../shared/windows beside the checkout (for a git worktree, also beside its
# main checkout). Qt is unpacked to /opt/qt6-mingw and FFmpeg to
# $REELDECK_FFMPEG_MINGW (default /opt/ffmpeg-mingw) when missing. Packages
# come through scripts/install-deps.sh. Installing and unpacking to /opt need
# root: without it, with something left to do, it says so and fails. The
# build goes to $BUILD_WIN (default build-win); JOBS sets the parallel jobs.
# Each run makes a Wine prefix of its own, with a HOME of its own, and
# removes both at the end.
set -euo pipefail

usage() {
  sed -n '2,18s/^# \{0,1\}//p' "$0"
}

action=${1:-test}
case "$action" in
  test | build | installer) ;;
  -h | --help | help)
    usage
    exit 0
    ;;
  *)
    usage >&2
    exit 2
    ;;
esac

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${BUILD_WIN:-$source_dir/build-win}")
jobs=${JOBS:-$(nproc)}
qt=/opt/qt6-mingw
# Debian's wine64 has its loader there, not on the search path.
export WINE=${WINE:-/usr/lib/wine/wine64}
wineserver=$(dirname "$WINE")/wineserver
tarball=qt-6.4.2-mingw64.tar.xz
ffmpeg=$(realpath -m "${REELDECK_FFMPEG_MINGW:-/opt/ffmpeg-mingw}")
ffmpeg_tarball=ffmpeg-5.1.9-mingw64.tar.xz

log() { echo "test-windows: $*" >&2; }

sdk=
candidates=()
[ -n "${REELDECK_WINDOWS_SDK:-}" ] && candidates+=("$REELDECK_WINDOWS_SDK")
candidates+=("$source_dir/../shared/windows")
if common=$(git -C "$source_dir" rev-parse --path-format=absolute --git-common-dir 2>/dev/null); then
  candidates+=("$(dirname "$common")/../shared/windows")
fi
for folder in "${candidates[@]}"; do
  if [ -f "$folder/$tarball" ] && [ -f "$folder/$ffmpeg_tarball" ] && [ -f "$folder/mingw64-posix.cmake" ]; then
    sdk=$(cd "$folder" && pwd)
    break
  fi
done
if [ -z "$sdk" ]; then
  log "the Windows SDKs ($tarball, $ffmpeg_tarball and mingw64-posix.cmake) are in none of: ${candidates[*]}"
  log "set REELDECK_WINDOWS_SDK to the folder that holds it"
  exit 1
fi

# install-deps.sh itself goes through sudo, or says what is missing, when not root.
"$source_dir/scripts/install-deps.sh" build check
if [ ! -f "$qt/lib/cmake/Qt6/qt.toolchain.cmake" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    log "needs root to unpack the SDK to $qt; run it as root, e.g. sudo make test-windows"
    exit 1
  fi
  log "unpacking $sdk/$tarball to $(dirname "$qt")"
  tar -C "$(dirname "$qt")" -xJf "$sdk/$tarball"
fi
# The archive holds one folder, ffmpeg-mingw/, whose contents go to the prefix.
if [ ! -f "$ffmpeg/lib/pkgconfig/libavformat.pc" ]; then
  if ! mkdir -p "$ffmpeg" 2>/dev/null || [ ! -w "$ffmpeg" ]; then
    log "cannot write $ffmpeg to unpack $ffmpeg_tarball: run it as root, or set REELDECK_FFMPEG_MINGW"
    exit 1
  fi
  log "unpacking $sdk/$ffmpeg_tarball to $ffmpeg"
  tar -C "$ffmpeg" --strip-components=1 -xJf "$sdk/$ffmpeg_tarball"
fi

start=$SECONDS
# The suites run under Wine through CTest's emulator; a warning fails the build.
# The libav module links the FFmpeg SDK: pkg-config reads its .pc files
# alone (never the host's Linux ones), and Qt's toolchain, which confines
# every search to its own root, is told of the SDK's prefix.
PKG_CONFIG_LIBDIR=$ffmpeg/lib/pkgconfig PKG_CONFIG_PATH= \
cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
  -DQT_CHAINLOAD_TOOLCHAIN_FILE="$sdk/mingw64-posix.cmake" \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$source_dir/scripts/wine-run.sh" \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
  -DQT_ADDITIONAL_PACKAGES_PREFIX_PATH="$ffmpeg" -DREELDECK_WINDOWS_SDK="$sdk" \
  -DREELDECK_WITH_OPENCV=OFF -DREELDECK_WITH_LIBAV=ON >/dev/null
cmake --build "$build" -j "$jobs"

# What a Windows program finds beside itself: the Qt DLLs, the MinGW runtime,
# the FFmpeg DLLs of the module and the plugin folders. Every program of the
# build is in one folder.
runtime=(
  "$ffmpeg"/bin/*.dll
  "$qt"/bin/Qt6{Core,Gui,Widgets,Test}.dll
  /usr/lib/gcc/x86_64-w64-mingw32/*-posix/{libstdc++-6,libgcc_s_seh-1}.dll
  /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll
)
cp -u "${runtime[@]}" "$build/bin/"
for plugins in platforms imageformats styles; do
  cp -ru "$qt/plugins/$plugins" "$build/bin/"
done
log "built and deployed in $((SECONDS - start)) s: $build/bin"
[ "$action" = build ] && exit 0

start=$SECONDS
cmake --build "$build" --target windows_installer
log "installer made in $((SECONDS - start)) s"
[ "$action" = installer ] && exit 0

# A prefix, a HOME and a session bus address of this run alone: Wine links
# the profile's Videos and Documents folders to those of HOME, and nothing of
# it may reach the user's own desktop (menus, file associations, a bus).
tmp=$(mktemp -d "${TMPDIR:-/tmp}/reeldeck-wine-XXXXXX")
cleanup() {
  local status=$?
  WINEPREFIX=$tmp/prefix "$wineserver" -k 2>/dev/null || true
  rm -rf "$tmp"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
mkdir -p "$tmp/home"
unset DISPLAY WAYLAND_DISPLAY XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_RUNTIME_DIR VLCPATH
export WINEPREFIX=$tmp/prefix HOME=$tmp/home WINEDEBUG=-all \
  WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" \
  DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/no-bus" REELDECK_TEST_PROFILE=throw-away

start=$SECONDS
"$WINE" wineboot --init >"$tmp/wineboot.log" 2>&1 || { cat "$tmp/wineboot.log" >&2; log "wineboot failed"; exit 1; }
# A crash ends the program with Wine's message on stderr, instead of a
# "Program Error" dialog that keeps it waiting for a click until the timeout.
"$WINE" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
"$wineserver" -w
# The profile's own folders rather than links to the run's HOME.
find "$WINEPREFIX/drive_c/users" -mindepth 2 -maxdepth 2 -type l -exec sh -c 'rm "$1" && mkdir "$1"' sh {} \;
log "Wine prefix made in $((SECONDS - start)) s"

start=$SECONDS
ctest --test-dir "$build" --output-on-failure
log "the Windows suites passed under Wine in $((SECONDS - start)) s"
