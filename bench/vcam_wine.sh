#!/usr/bin/env bash
# Per-sample cost of the camera source, the Windows build under Wine against the Linux build, on
# the same ring while the ring writer fills it: a 1280x720 ring scaled to 1920x1080 (an 8 MB
# sample) and to 640x360. ring-read-probe splits each sample's work so that fresh memory shows
# apart from the mapping and the scaling:
#   fresh   read + scale into new vectors, as the source does
#   reused  the same read + scale into buffers kept between samples (no allocation)
#   buffer  a new sample buffer (MFCreateMemoryBuffer) filled with the scaled picture
#   create  MFCreateMemoryBuffer alone
# Under Wine the Windows build's buffer is mfplat's; on Linux it is the stand-in's.
#
#   bench/vcam_wine.sh    (after the release and windows builds)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
linux="${MW_LINUX_BIN:-$root/build/release/bin}" windows="${MW_WINDOWS_BIN:-$root/build/windows/bin}"
export WINEPREFIX="$(mktemp -d)"
writer_pid=""
cleanup() {
  if [ -n "$writer_pid" ]; then kill "$writer_pid" 2>/dev/null || true; fi
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
"$root/scripts/wine-run.sh" cmd /c exit 0 >/dev/null 2>&1 || true
ring="$WINEPREFIX/drive_c/ring.bin"
"$linux/ring-writer" "$ring" 1280 720 30 600 &
writer_pid=$!
for _ in $(seq 50); do [ -s "$ring" ] && break; sleep 0.1; done
sleep 0.5  # the first picture
for size in "1920 1080" "640 360"; do
  echo "== 1280x720 -> ${size/ /x}"
  echo -n "linux: "; "$linux/ring-read-probe" "$ring" $size 200
  echo -n "wine:  "; "$root/scripts/wine-run.sh" "$windows/ring-read-probe.exe" 'C:\ring.bin' $size 200 | tr -d '\r'
done
