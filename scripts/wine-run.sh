#!/usr/bin/env bash
# CTest's emulator for the Windows build: runs one Windows program under Wine,
# in the throw-away prefix that scripts/test-windows.sh made for the run.
# Wine drops the Unix variables whose names begin with QT_, so each is passed
# on as WINEQT_… (which arrives as QT_…); and Qt Test, its output on a pipe,
# prints only with stderr logging.
set -euo pipefail

if [ -z "${WINEPREFIX:-}" ]; then
  echo "wine-run: no WINEPREFIX: the Windows suites run through make test-windows" >&2
  exit 2
fi
for name in $(compgen -e); do
  case $name in
    QT_*) export "WINE$name=${!name}" ;;
  esac
done
export WINEQT_FORCE_STDERR_LOGGING=1
exec "${WINE:-/usr/lib/wine/wine64}" "$@"
