#!/usr/bin/env bash
# Runs a Windows program under Wine in a prefix of its own (WINEPREFIX when set, else one made
# for this run and removed after it), quietly. Used by CTest as the Windows build's emulator.
set -euo pipefail
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine="$(command -v wine64 || command -v wine)"
server=/usr/lib/wine/wineserver
[ -x "$server" ] || server="$(command -v wineserver || true)"
if [ -z "${WINEPREFIX:-}" ]; then
  WINEPREFIX="$(mktemp -d)"
  # The prefix's server writes its registry files as it ends: wait for it before removing.
  trap '[ -n "$server" ] && WINEPREFIX="$WINEPREFIX" "$server" -w 2>/dev/null; rm -rf "$WINEPREFIX"' EXIT
fi
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
"$wine" "$@"
