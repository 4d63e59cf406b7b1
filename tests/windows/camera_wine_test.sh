#!/usr/bin/env bash
# The Windows camera host loads the Windows camera source library under Wine, in a prefix made
# for this test, and reads what the Linux ring writer publishes into the prefix's
# ProgramData/Myrtlewave/vcam-ring.bin: rising picture numbers at the ring's size; the default
# format after the wait when no ring exists; the same for a torn and for a foreign ring.
#
#   camera_wine_test.sh RING_WRITER CAMERA_HOST_EXE SOURCE_DLL
set -euo pipefail
writer="$1" host="$2" dll="$3"
here="$(cd "$(dirname "$0")" && pwd)"
run="$here/../../scripts/wine-run.sh"

WINEPREFIX="$(mktemp -d)"
export WINEPREFIX
writer_pid=""
cleanup() {
  if [ -n "$writer_pid" ]; then kill "$writer_pid" 2>/dev/null || true; fi
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# The prefix is made by the first program run in it.
"$run" cmd /c exit 0 >/dev/null 2>&1 || true
folder="$WINEPREFIX/drive_c/ProgramData/Myrtlewave"
ring="$folder/vcam-ring.bin"
mkdir -p "$folder"
dll_win="Z:$(echo "$dll" | tr '/' '\\')"

host() { "$run" "$host" --library "$dll_win" --print-stamps 1 "$@" 2>&1 | tr -d '\r'; }

# 1. Rising stamps at the ring's size.
"$writer" "$ring" 1280 720 30 600 &
writer_pid=$!
for _ in $(seq 50); do [ -s "$ring" ] && break; sleep 0.1; done
out="$(host --frames 30)"
kill "$writer_pid" 2>/dev/null || true; wait "$writer_pid" 2>/dev/null || true; writer_pid=""
echo "$out"
grep -q "format 1280x720 RGB32 at 30/1" <<<"$out" || fail "no 1280x720 format from the ring"
stamps="$(sed -n 's/^camera-host: picture \([0-9]*\) 1280x720$/\1/p' <<<"$out")"
[ "$(wc -l <<<"$stamps")" -ge 5 ] || fail "fewer than 5 stamped pictures"
sort -n -c <<<"$stamps" || fail "stamps do not rise"
[ "$(sort -u <<<"$stamps" | wc -l)" = "$(wc -l <<<"$stamps")" ] || fail "a stamp repeats"

# 2. No ring: the default format after the wait, no pictures.
rm -f "$ring"
start=$(date +%s%N)
out="$(host --seconds 2)"
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
echo "$out"
grep -q "format 1280x720 RGB32 at 30/1" <<<"$out" || fail "no default format without a ring"
grep -q "picture" <<<"$out" && fail "a picture without a ring"
[ "$elapsed_ms" -ge 1200 ] || fail "the default came before the 1.2 s wait ($elapsed_ms ms)"

# 3. A torn ring (a 640x360 header in a file too short for its buffers) and a foreign one
# (another magic) are refused alike: the default format, no pictures.
python3 - "$ring" <<'PY'
import struct, sys
header = struct.pack('<6IQI', 0x4D574D56, 1, 640, 360, 30, 640 * 4, 5, 0).ljust(64, b'\0')
open(sys.argv[1], 'wb').write(header + b'\x80' * (640 * 360 * 4))
PY
out="$(host --seconds 2)"
echo "$out"
grep -q "format 1280x720 RGB32 at 30/1" <<<"$out" || fail "a torn ring's size was taken"
grep -q "picture" <<<"$out" && fail "a picture from a torn ring"
python3 - "$ring" <<'PY'
import struct, sys
header = struct.pack('<6IQI', 0x46464646, 1, 640, 360, 30, 640 * 4, 5, 0).ljust(64, b'\0')
open(sys.argv[1], 'wb').write(header + b'\x80' * (2 * 640 * 360 * 4))
PY
out="$(host --seconds 2)"
echo "$out"
grep -q "format 1280x720 RGB32 at 30/1" <<<"$out" || fail "a foreign ring's size was taken"
grep -q "picture" <<<"$out" && fail "a picture from a foreign ring"
echo "PASS"
