#!/usr/bin/env bash
# The main program as a whole process, in its console mode, against the Linux phone simulator
# over loopback, inside a network namespace made for the run that has only loopback. APP is the
# Linux build, or the Windows build (a name ending in .exe) that runs under Wine in a prefix made
# for the run; the camera host and camera source given beside it are of the same build.
#
#   myrtlewave_e2e.sh live  PHONE_SIM APP CAMERA_HOST CAMERA_SOURCE
#       dial and pair; dial again with the stored token, verified and sealed; live; the phone's
#       pictures in the camera ring, read back by the camera host through the camera source
#       library; a file the phone sends saved byte for byte; `quit` ends it with status 0
#   myrtlewave_e2e.sh knock PHONE_SIM APP
#       the phone knocks at the PC's listener and the session goes live; `quit`, status 0
#   myrtlewave_e2e.sh help  PHONE_SIM APP
#       --help prints the usage and exits 0
#
# Every wait is bounded by MW_E2E_TIMEOUT_MS (default 20 s, 60 s under Wine). Exit status 77
# when no network namespace can be made here (the test counts as skipped). The program's
# folders are in a temporary folder of the run: on Linux through APPDATA, LOCALAPPDATA,
# ProgramData, USERPROFILE, TEMP...; under Wine they are the prefix's own (Wine sets those
# variables from the prefix, whatever the Linux side says), and the prefix is in that folder.
set -euo pipefail
export PATH="/usr/sbin:/sbin:$PATH"
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"

[ $# -ge 3 ] || { echo "usage: $0 live|knock|help PHONE_SIM APP [CAMERA_HOST CAMERA_SOURCE]" >&2; exit 2; }
what="$1" phone_sim="$2" app="$3" camera_host="${4:-}" camera_source="${5:-}"
case "$what" in live | knock | help) ;; *) echo "unknown case: $what" >&2; exit 2 ;; esac
[ "$what" != live ] || [ -n "$camera_source" ] || { echo "live needs CAMERA_HOST and CAMERA_SOURCE" >&2; exit 2; }
for f in "$phone_sim" "$app" $camera_host $camera_source; do
  [ -f "$f" ] || { echo "FAIL: $f is not there (the phone simulator comes from the Linux release build)"; exit 1; }
done

# Everything below runs inside the namespace, Wine's server and its services included, so that
# nothing the program or its prefix starts can reach or advertise on the machine's network.
if [ -z "${MW_E2E_IN_NAMESPACE:-}" ]; then
  ns=(unshare -n)
  [ "$(id -u)" = 0 ] || ns=(unshare -rn)
  if ! "${ns[@]}" true 2>/dev/null; then
    echo "SKIP: no network namespace can be made here (${ns[*]})"
    exit 77
  fi
  MW_E2E_IN_NAMESPACE=1 exec "${ns[@]}" -- bash "$0" "$@"
fi
# Loopback up, with multicast routed over it for the presence announcement, and ::1 where the
# kernel has IPv6 (the knock listener's socket takes both families).
{ echo 0 >/proc/sys/net/ipv6/conf/lo/disable_ipv6; } 2>/dev/null || true
ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo

wine=false
[[ "$app" == *.exe ]] && wine=true
limit_ms="${MW_E2E_TIMEOUT_MS:-$($wine && echo 60000 || echo 20000)}"

run="$(mktemp -d "${TMPDIR:-/tmp}/mw-e2e-XXXXXX")"
pids=()
cleanup() {
  exec 7>&- 2>/dev/null || true
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  if $wine; then /usr/lib/wine/wineserver -k 2>/dev/null || true; /usr/lib/wine/wineserver -w 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$run"
}
trap cleanup EXIT

# The program never reaches a service beyond this machine, even inside the namespace.
export MYRTLEWAVE_RENDEZVOUS_URL=http://127.0.0.1:1/myrtlewave/rendezvous
export MYRTLEWAVE_RELAY_HOST=127.0.0.1 MYRTLEWAVE_RELAY_PORT=1
# A home of the run's own: Wine links the prefix's Downloads and Documents to the home's.
export HOME="$run/home"
mkdir -p "$HOME"
if $wine; then
  export WINEPREFIX="$run/prefix" LC_ALL=C.UTF-8
else
  for v in APPDATA LOCALAPPDATA ProgramData MW_WIN_ROOT TEMP USERPROFILE; do
    export "$v=$run/$v"
    mkdir -p "$run/$v"
  done
  export USERNAME=tester XDG_CONFIG_HOME="$run/xdg"
fi

# Windows programs through the per-run prefix; Linux ones as they are.
program() { if [[ "$1" == *.exe ]]; then "$root/scripts/wine-run.sh" "$@"; else "$@"; fi; }
# A Linux path as the Windows programs see it, and a path they print as a Linux one.
windows_path() { echo "Z:${1//\//\\}"; }
linux_path() { if $wine; then program winepath -u "$1" | tr -d '\r'; else echo "$1"; fi; }

step_name="setting up"
step() {
  step_name="$*"
  echo "== $*"
}
dump() {
  local f
  for f in "$run"/*.out "$run"/*.err; do
    [ -s "$f" ] || continue
    echo "--- $(basename "$f") ---"
    tr -d '\r' <"$f" | tail -n 60
  done
}
fail() {
  echo "FAIL at \"$step_name\": $*"
  dump
  exit 1
}

now_ms() { echo $(($(date +%s%N) / 1000000)); }
# Whether FILE has a line holding TEXT (Windows programs end their lines with CR LF).
has_line() { tr -d '\r' <"$1" 2>/dev/null | grep -qF -- "$2"; }
line_of() { tr -d '\r' <"$1" | grep -F -- "$2" | head -n 1; }
# Waits for a line holding TEXT in NAME's output; fails early when NAME has ended without it.
wait_line() {
  local name="$1" text="$2" pid_var="${1}_pid" deadline=$(($(now_ms) + limit_ms))
  until has_line "$run/$name.out" "$text"; do
    if [ "$(now_ms)" -ge "$deadline" ]; then fail "no line \"$text\" from $name within ${limit_ms} ms"; fi
    if [ -n "${!pid_var:-}" ] && ! kill -0 "${!pid_var}" 2>/dev/null; then
      has_line "$run/$name.out" "$text" || fail "$name ended without the line \"$text\""
    fi
    sleep 0.1
  done
}
# Waits for PID (a child of this shell) to end; its status in exit_status, 124 when it did
# not end in time.
wait_exit() {
  local pid="$1" deadline=$(($(now_ms) + limit_ms))
  exit_status=124
  while kill -0 "$pid" 2>/dev/null; do
    [ "$(now_ms)" -lt "$deadline" ] || return 0
    sleep 0.1
  done
  exit_status=0
  wait "$pid" || exit_status=$?
}

# The phone simulator as NAME, its output in NAME.out.
start_phone() {
  local name="$1"
  shift
  "$phone_sim" "$@" >"$run/$name.out" 2>"$run/$name.err" &
  pids+=($!)
  printf -v "${name}_pid" %s $!
}
# The program as NAME, reading its console commands from fd 7.
start_app() {
  local name="$1"
  shift
  rm -f "$run/console"
  mkfifo "$run/console"
  program "$app" "$@" <"$run/console" >"$run/$name.out" 2>"$run/$name.err" &
  pids+=($!)
  printf -v "${name}_pid" %s $!
  exec 7>"$run/console"
}
# Types `quit` and checks the shutdown: "Shutting down…" and exit status 0.
quit_app() {
  local name="$1" pid_var="${1}_pid"
  step "$name: quit on the console ends it with status 0"
  echo quit >&7
  exec 7>&-
  wait_exit "${!pid_var}"
  [ "$exit_status" != 124 ] || fail "$name still runs ${limit_ms} ms after quit"
  [ "$exit_status" = 0 ] || fail "$name ended with status $exit_status after quit"
  has_line "$run/$name.out" "Shutting down…" || fail "$name ended without \"Shutting down…\""
}

if $wine; then
  step "making the Wine prefix"
  program cmd /c exit 0 >"$run/prefix.out" 2>&1 || fail "wine could not make its prefix"
fi

case "$what" in
help)
  step "--help prints the usage and exits 0"
  status=0
  program "$app" --help >"$run/help.out" 2>"$run/help.err" </dev/null || status=$?
  [ "$status" = 0 ] || fail "--help ended with status $status"
  for text in "Myrtlewave for Windows" "Usage:" "--no-tray" "--connect IP[:P]" "quit"; do
    has_line "$run/help.out" "$text" || fail "the usage lacks \"$text\""
  done
  ;;

knock)
  step "the program listens for knocks and announces its PC id"
  start_app app --no-tray
  wait_line app "knock: listening on port 8766"
  wait_line app "presence: advertising as"
  pc_id="$(line_of "$run/app.out" "presence: advertising as" | sed -n 's/.*(\([^()]*\))$/\1/p')"
  [ -n "$pc_id" ] || fail "no PC id in \"$(line_of "$run/app.out" "presence: advertising as")\""

  step "a phone knocks with a hello for this PC and the session goes live"
  start_phone phone --knock 127.0.0.1:8766 --target-pc-id "$pc_id" --name "Knocking iPhone"
  wait_line app "phoneHello for this PC — beginning server handshake"
  wait_line app "[LIVE]  connected, Knocking iPhone"
  wait_line phone "state: live"
  quit_app app
  ;;

live)
  state="$run/phone-state.json"
  step "first run: the program dials the phone and pairs"
  start_phone phone1 --port 8765 --state "$state" --once --script metadata
  wait_line phone1 "state: listening on"
  start_app app1 --no-tray --connect 127.0.0.1:8765
  wait_line app1 "Connecting to 127.0.0.1:8765 …"
  wait_line phone1 "new pairing token made for this PC"
  wait_line app1 "[LIVE]"
  quit_app app1

  # A file of every byte value, larger than one chunk, that is not a run of one byte.
  mkdir -p "$run/phone-files"
  sent_file="$run/phone-files/photo.bin"
  python3 -c 'import sys; sys.stdout.buffer.write(bytes((i * 131 + i // 977) & 0xFF for i in range(300 * 1024)))' \
    >"$sent_file"

  step "second run: the program dials with the stored token and is verified"
  start_phone phone2 --port 8765 --state "$state" --stamp-log "$run/sent-stamps.txt" \
    --script "metadata,file:$sent_file,video:600s"
  wait_line phone2 "state: listening on"
  # --vcam: the ring is published even where the system has no virtual-camera API (Wine).
  start_app app2 --no-tray --vcam --connect 127.0.0.1:8765
  wait_line phone2 "PC verified (it holds our token)"
  step "the session is sealed and live, without the unverified or unencrypted marks"
  wait_line phone2 "state: live (sealed aead-v1)"
  wait_line app2 "[LIVE]  streaming from "
  streaming="$(line_of "$run/app2.out" "[LIVE]  streaming from ")"
  [[ "$streaming" != *"(unverified)"* && "$streaming" != *"(unencrypted)"* ]] ||
    fail "the live line carries a mark: $streaming"

  step "the file the phone sends is saved byte for byte in the run's own folders"
  wait_line phone2 "ack: saved "
  saved="$(line_of "$run/phone2.out" "ack: saved ")"
  saved="${saved#ack: saved }"
  [ "${saved%% *}" = "$(stat -c %s "$sent_file")" ] || fail "the PC saved ${saved%% *} bytes"
  saved="$(linux_path "${saved#* }")"
  [[ "$saved" == "$run"/* ]] || fail "the file was saved outside the run's folders: $saved"
  [ "$(basename "$saved")" = photo.bin ] || fail "saved under another name: $saved"
  cmp -s "$sent_file" "$saved" || fail "$saved differs from what the phone sent"
  wait_line app2 "  file: saved to "

  step "the camera host reads the phone's pictures from the ring through the camera source"
  source_arg="$camera_source"
  [[ "$camera_host" == *.exe ]] && source_arg="$(windows_path "$camera_source")"
  # Numbered pictures are in the ring once the phone has sent a few.
  deadline=$(($(now_ms) + limit_ms))
  until [ "$(wc -l <"$run/sent-stamps.txt" 2>/dev/null || echo 0)" -ge 10 ]; do
    [ "$(now_ms)" -lt "$deadline" ] || fail "the phone sent no pictures within ${limit_ms} ms"
    sleep 0.1
  done
  camera_status=0
  program "$camera_host" --library "$source_arg" --seconds 3 --print-stamps 1 \
    >"$run/camera.out" 2>"$run/camera.err" </dev/null || camera_status=$?
  [ "$camera_status" = 0 ] || fail "the camera host ended with status $camera_status"
  has_line "$run/camera.out" "RGB32 at" || fail "the camera host read no format"
  seen="$(tr -d '\r' <"$run/camera.out" | sed -n 's/^camera-host: picture \([0-9]*\) .*/\1/p')"
  [ "$(grep -c . <<<"$seen")" -ge 5 ] || fail "fewer than 5 numbered pictures reached the camera host"
  sort -n -c <<<"$seen" 2>/dev/null || fail "an older picture came after a newer one"
  [ "$(sort -u <<<"$seen" | wc -l)" = "$(wc -l <<<"$seen")" ] || fail "a picture number repeats"
  sent_numbers="$(awk '{print $1}' "$run/sent-stamps.txt" | sort -u)"
  never_sent="$(comm -23 <(sort -u <<<"$seen") <(echo "$sent_numbers"))"
  [ -z "$never_sent" ] || fail "pictures the phone never sent: $(echo $never_sent)"

  quit_app app2
  published="$(line_of "$run/app2.out" "vcam: stopping (published " | sed -n 's/.*published \([0-9]*\) frames.*/\1/p')"
  [ "${published:-0}" -gt 0 ] || fail "the program published no pictures into the ring"
  ;;
esac
echo "PASS"
