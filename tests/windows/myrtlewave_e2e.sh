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
# folders are in a temporary folder of the run (app_run.sh says how, under Wine too).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/tests/windows/app_run.sh"

[ $# -ge 3 ] || { echo "usage: $0 live|knock|help PHONE_SIM APP [CAMERA_HOST CAMERA_SOURCE]" >&2; exit 2; }
what="$1" phone_sim="$2" app="$3" camera_host="${4:-}" camera_source="${5:-}"
case "$what" in live | knock | help) ;; *) echo "unknown case: $what" >&2; exit 2 ;; esac
[ "$what" != live ] || [ -n "$camera_source" ] || { echo "live needs CAMERA_HOST and CAMERA_SOURCE" >&2; exit 2; }
for f in "$phone_sim" "$app" $camera_host $camera_source; do
  [ -f "$f" ] || { echo "FAIL: $f is not there (the phone simulator comes from the Linux release build)"; exit 1; }
done

enter_loopback_namespace "$0" "$@"
if [[ "$app" == *.exe ]]; then begin_run true; make_prefix; else begin_run false; fi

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
  start_as phone "$phone_sim" --knock 127.0.0.1:8766 --target-pc-id "$pc_id" --name "Knocking iPhone"
  wait_line app "phoneHello for this PC — beginning server handshake"
  wait_line app "[LIVE]  connected, Knocking iPhone"
  wait_line phone "state: live"
  quit_app app
  ;;

live)
  state="$run/phone-state.json"
  step "first run: the program dials the phone and pairs"
  start_as phone1 "$phone_sim" --port 8765 --state "$state" --once --script metadata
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
  start_as phone2 "$phone_sim" --port 8765 --state "$state" --stamp-log "$run/sent-stamps.txt" \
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
  # The phone prints the path escaped as a log line: a backslash doubled.
  saved="${saved#* }"
  saved="$(linux_path "${saved//\\\\/\\}")"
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
  [ -z "$never_sent" ] || fail "pictures the phone never sent: ${never_sent//$'\n'/ }"

  quit_app app2
  published="$(line_of "$run/app2.out" "vcam: stopping (published " | sed -n 's/.*published \([0-9]*\) frames.*/\1/p')"
  [ "${published:-0}" -gt 0 ] || fail "the program published no pictures into the ring"
  ;;
esac
echo "PASS"
