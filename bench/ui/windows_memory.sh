#!/usr/bin/env bash
# The windows over a minute: the simulated phone streams 720p at 30 pictures a second while the
# camera preview and the self-check panel are open (the first run's wizard too); at 10 s and at 60 s the script reads myrtlewave's resident size and,
# through its desktop-control socket, how many windows and GDI objects it holds (neither may
# grow).
# Runs inside a loopback-only network namespace, like the main job.
#   bench/ui/windows_memory.sh [BIN_DIR]      (default build/release/bin)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
bin="${1:-$root/build/release/bin}"
seconds="${MW_BENCH_SECONDS:-60}"

source "$root/scripts/lib/loopback.sh"
in_loopback_namespace "$0" "$bin"

scratch_run ui bench
mkdir -p "$work/win"
ctl() { "$bin/desktop-ctl" "$work/desktop.sock" "$1"; }
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
sample() {  # LABEL
  local counts
  counts="$(ctl '{"op":"counts"}')"
  printf '  %-5s resident %6d KiB  %s\n' "$1" "$(rss_kib "$app")" \
    "$(sed -E 's/.*"gdi_objects":([0-9]+).*"windows":([0-9]+).*/windows \2, GDI objects \1/' <<<"$counts")"
}

"$bin/phone-sim" --port 8765 --size 1280x720 --fps 30 --script "features,metadata,video:$((seconds + 30))s" \
  >"$work/phone.out" 2>&1 &
pids+=($!)
wait_for "$work/phone.out" "state: listening on" 5 || { echo "phone-sim did not start"; cat "$work/phone.out"; exit 1; }
mkfifo "$work/app.in"
"${app_env[@]}" MW_WIN_DESKTOP_SOCKET="$work/desktop.sock" "$bin/myrtlewave" --preview --connect 127.0.0.1:8765 \
  <"$work/app.in" >"$work/app.out" 2>&1 &
app=$!
pids+=("$app")
exec 3>"$work/app.in"
wait_for "$work/app.out" "[LIVE]" 15 || { echo "myrtlewave did not go live"; cat "$work/app.out"; exit 1; }

# The self-check from the tray menu (row 125).
ctl '{"op":"click","mouse":"right"}' >/dev/null
ctl '{"op":"menu","wait_ms":10000}' >/dev/null
[ "$(ctl '{"op":"choose","id":125}')" = '{"ok":true,"result":true}' ] || { echo "could not open the self-check"; exit 1; }

echo "== 720p30 streaming with the preview and the self-check open for ${seconds} s"
sleep 10
sample 10s
sleep $((seconds - 10))
sample "${seconds}s"
ctl '{"op":"windows"}' | sed 's/^/  open: /'
echo quit >&3
exec 3>&-
wait "$app" || true
