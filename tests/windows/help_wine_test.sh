#!/usr/bin/env bash
# myrtlewave.exe --help under Wine: exit status 0 and the usage on standard output (in either
# interface language, which follows the Wine prefix's locale).
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
out="$("$root/scripts/wine-run.sh" "$1" --help)"
status=$?
if [ "$status" -ne 0 ]; then
  printf 'myrtlewave.exe --help ended with status %s; its output:\n%s\n' "$status" "$out"
  exit 1
fi
out="${out//$'\r'/}"
if ! grep -qx 'Myrtlewave for Windows' <<<"$out" || ! grep -Eqx '(Usage:|用法：)' <<<"$out"; then
  printf 'myrtlewave.exe --help printed no usage:\n%s\n' "$out"
  exit 1
fi
printf '%s\n' "$out"
