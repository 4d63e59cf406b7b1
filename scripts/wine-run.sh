#!/usr/bin/env bash
# Runs a Windows program under Wine in a prefix of its own (WINEPREFIX when set, else one made
# for this run and removed after it), quietly. Used by CTest as the Windows build's emulator.
set -euo pipefail
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine="$(command -v wine64 || command -v wine)"
if [ -z "${WINEPREFIX:-}" ]; then
  WINEPREFIX="$(mktemp -d)"
  trap 'rm -rf "$WINEPREFIX"' EXIT
fi
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
"$wine" "$@"
