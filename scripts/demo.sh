#!/usr/bin/env bash
# The main job: builds the programs and runs what of the product works today, inside a
# loopback-only network namespace so nothing is advertised on the network it runs on.
#   1. The simulated phone listens on 127.0.0.1:8765; `myrtlewave --connect` dials it, goes live,
#      receives a few seconds of video, audio, touch taps, a key and a file, answers the phone's
#      requests for the window and app lists of a small simulated desktop
#      (scripts/demo-desktop/desktop.json), reports what it counted and quits through its console. Meanwhile the stand-in camera app pulls the picture from the
#      "Myrtlewave" camera for two seconds and leaves it at build/demo/camera.png.
#   2. The simulated phone knocks on the PC's port 8766 (a phone-initiated session); the program
#      takes the session, goes live and quits.
#   3. A phone outside the network: the program registers with the rendezvous service and
#      attaches to its relay (tools/rendezvous-sim plays both, on 127.0.0.1, for every run), the
#      simulated phone knocks on the relay's phone-facing port and the session goes live
#      through the relay; quitting tells the service the PC is offline.
#   In run 1 the phone's assistant also sends a to-do list (saved as Markdown and put on the
#   clipboard), the console's "clipboard" sends the PC's clipboard back, and the phone counts the
#   keyboard-focus reports it heard while live.
#   4. The tray and the program's windows: the self-check panel against a streaming phone.
# Exit status 0 only when every run reached [LIVE], the file and the to-do list arrived, the
# clipboard came back, the phone heard focus reports, the lists came back and the program ended
# with status 0 each time.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

source "$root/scripts/lib/loopback.sh"

# Every program the demo runs. It builds these and runs them from a folder that holds nothing
# else, so a program used here but missing from this list fails the demo on every machine, not
# only where an earlier build happened to leave it behind. After scripts/test.sh the build is
# already up to date and this step only checks it.
demo_programs=(myrtlewave mw-link-host phone-sim camera-host mw_vcam_source rendezvous-sim desktop-ctl)

if [ "${MW_IN_NETNS:-0}" != 1 ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$(nproc)" --target myrtlewave mw-link-host phone-sim camera-host \
    mw_vcam_source rendezvous-sim desktop-ctl
  staged="$root/build/demo/bin"
  rm -rf "$staged"
  mkdir -p "$staged"
  for program in "${demo_programs[@]}"; do
    found=no
    for file in "$root/build/release/bin/$program" "$root/build/release/bin/$program.so"; do
      if [ -f "$file" ]; then
        ln -f "$file" "$staged/" 2>/dev/null || cp "$file" "$staged/"
        found=yes
      fi
    done
    [ "$found" = yes ] || { echo "demo: $program was not built (build/release/bin)"; exit 1; }
  done
  export MW_DEMO_BIN="$staged"
fi
in_loopback_namespace "$0" "$@"

bin="$MW_DEMO_BIN"
# The program's per-user folders live in the demo's temporary folder.
scratch_run demo demo

# The rendezvous service and its relay, on loopback; every run of the program registers with it.
sim_out="$work/rendezvous.out"
"$bin/rendezvous-sim" >"$sim_out" 2>&1 &
pids+=($!)
sim_ports=""
for _ in $(seq 1 50); do
  sim_ports=$(sed -n 's/^listening http \([0-9]*\) relay \([0-9]*\)$/\1 \2/p' "$sim_out")
  [ -n "$sim_ports" ] && break
  sleep 0.1
done
[ -n "$sim_ports" ] || { echo "rendezvous-sim did not start"; cat "$sim_out"; exit 1; }
# Later assignments on env's command line win over scratch_run's closed port.
app_env+=(MYRTLEWAVE_RENDEZVOUS_URL="http://127.0.0.1:${sim_ports% *}/myrtlewave/rendezvous"
  MYRTLEWAVE_RELAY_HOST=127.0.0.1 MYRTLEWAVE_RELAY_PORT="${sim_ports#* }")

# start_app NAME ARGS...: myrtlewave with its console on a fifo (fd 3 writes to it).
start_app() {
  local name="$1"
  shift
  mkfifo "$work/$name.in"
  "${app_env[@]}" "$bin/myrtlewave" "$@" <"$work/$name.in" >"$work/$name.out" 2>"$work/$name.err" &
  app_pid=$!
  pids+=("$app_pid")
  exec 3>"$work/$name.in"
}

# quit_app NAME: "quit" on the console, then the exit status (124 when it did not end).
quit_app() {
  echo quit >&3
  exec 3>&-
  local deadline=$((SECONDS + 10))
  while kill -0 "$app_pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
  if kill -0 "$app_pid" 2>/dev/null; then
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
    return 124
  fi
  local status=0
  wait "$app_pid" || status=$?
  return "$status"
}

# show_until FILE TEXT: the program's lines up to the first that contains TEXT, indented.
show_until() {
  awk -v stop="$2" '{ print "    | " $0 } index($0, stop) { exit }' "$1"
}

# later_states FILE: the state lines ("[...]") that came after the first [LIVE].
later_states() {
  awk 'seen && /^\[/ { print "    | " $0 } index($0, "[LIVE]") { seen = 1 }' "$1"
}

echo "== programs"
"$bin/myrtlewave" --version
"$bin/mw-link-host" --version
# The camera source registered the way the installer does, in the demo's own registry.
"${app_env[@]}" "$bin/camera-host" --register "$bin/mw_vcam_source.so"

# ---- run 1: the PC dials the phone --------------------------------------------------------------
echo
echo "== run 1: myrtlewave --no-tray --connect 127.0.0.1:8765 (the phone listens)"
# A note the phone sends as a file; the program saves it under Downloads/Myrtlewave.
printf 'A note from the phone, sent at %s.\n' "$(date -u +%H:%M:%S)" >"$work/note.txt"
# The simulated desktop the program lists: a few apps with windows of several sizes.
mkdir -p "$work/win"
cp "$root/scripts/demo-desktop/desktop.json" "$work/win/desktop.json"
"$bin/phone-sim" --port 8765 --name "Demo iPhone" --state "$work/demo-phone.json" --save-dir "$work/replies" \
  --script "metadata,video:3s,audio:2s,touch:tap,touch:tap,touch:tap,key:hello,file:$work/note.txt,agenttask:Errands:buy milk|call the bank|send the slides,request:windows,request:apps,await:WindowList,await:AppList" \
  >"$work/phone1.out" 2>&1 &
pids+=($!)
wait_for "$work/phone1.out" "state: listening on" 5 || { echo "phone-sim did not start"; cat "$work/phone1.out"; exit 1; }

start_app app1 --no-tray --connect 127.0.0.1:8765
run1_live=no
run1_status=none
run1_file=no
run1_lists=no
run1_todo=no
run1_clipboard=no
run1_focus=no
if wait_for "$work/app1.out" "[LIVE]" 15; then
  run1_live=yes
  show_until "$work/app1.out" "[LIVE]"
  # A camera app watches while the video still flows. The camera source runs inside the
  # system's camera service, under the service's own account, as it does on Windows.
  sleep 0.5
  mkdir -p "$root/build/demo"
  png="$root/build/demo/camera.png"
  if "${app_env[@]}" MW_WIN_SERVICE_ACCOUNT="LOCAL SERVICE" timeout 10 "$bin/camera-host" --seconds 2 --png "$png" \
    >"$work/camera.out" 2>&1; then
    size=$(sed -n 's/^camera-host: format \([0-9]*x[0-9]*\) .*/\1/p' "$work/camera.out" | head -n 1)
    fps=$(sed -n 's/^camera-host: \([0-9.]*\) fps (.*/\1/p' "$work/camera.out" | tail -n 1)
    echo "  camera app saw ${size:-?} at ${fps:-?} fps, PNG at $png"
  else
    echo "  the camera app saw no pictures:"
    sed 's/^/    | /' "$work/camera.out"
  fi
  wait_for "$work/phone1.out" "state: script done" 20 || true
  sent_video=$(sed -n 's/.*state: video done (\([0-9]*\) pictures, \([0-9]*\) units).*/\2/p' "$work/phone1.out")
  sent_audio=$(sed -n 's/.*state: audio done (\([0-9]*\) packets).*/\1/p' "$work/phone1.out")
  sent_touch=$(grep -c "state: sent touch" "$work/phone1.out" || true)
  echo "  the phone sent: ${sent_video:-?} video units, ${sent_audio:-?} audio packets, $((sent_touch * 2)) touch events (${sent_touch} taps), 1 key event"
  # The program's own running totals; asked again while it is still reading the last units.
  for _ in $(seq 1 30); do
    echo stats >&3
    sleep 0.2
    totals=$(grep -F "received so far:" "$work/app1.out" | tail -n 1 || true)
    case "$totals" in *" ${sent_video} video units"*" ${sent_audio} audio packets"*) break ;; esac
  done
  echo "  myrtlewave counted:"
  grep -E "^  (video: [0-9]+ NALs|audio packets received|touch events received|key events received)" \
    "$work/app1.out" | sed 's/^/    | /' || true
  echo "    | ${totals:-  (no totals line)}"
  saved="$work/home/Downloads/Myrtlewave/note.txt"
  wait_for "$work/app1.out" "file: saved to" 5 || true
  echo "  the phone sent a file:"
  grep -E "^  file: " "$work/app1.out" | sed 's/^/    | /' || true
  grep -E "ack: saved" "$work/phone1.out" | sed 's/^/    | phone: /' || true
  if cmp -s "$work/note.txt" "$saved"; then
    run1_file=yes
    echo "  saved byte for byte at ~/Downloads/Myrtlewave/note.txt (shown in its folder, never opened)"
  fi
  # The assistant's to-do list: saved as Markdown beside the received files, put on the clipboard,
  # announced in a balloon and shown in its folder.
  if wait_for "$work/app1.out" "agent task:" 5; then
    echo "  the phone's assistant sent a to-do list:"
    grep -F "  agent task:" "$work/app1.out" | sed 's/^/    | /'
    todo=$(sed -n 's/^  agent task: [0-9]* item(s) → //p' "$work/app1.out" | head -n 1)
    expected_todo=$'# Errands\n\n- buy milk\n- call the bank\n- send the slides'
    if [ -n "$todo" ] && [ "$(cat "$todo" 2>/dev/null)" = "$expected_todo" ]; then
      run1_todo=yes
      echo "  saved as ${todo#"$work"/}:"
      sed 's/^/    | /' "$todo"
    fi
    # The clipboard now holds the list; "clipboard" on the console sends it back to the phone.
    echo clipboard >&3
    if wait_for "$work/phone1.out" "clipboard from PC:" 5; then
      echo "  \"clipboard\" on the console sent this PC's clipboard back:"
      grep -F "sent clipboard to iPhone" "$work/app1.out" | sed 's/^/    | /' || true
      grep -F "clipboard from PC:" "$work/phone1.out" | head -n 1 | sed 's/^/    | phone: /'
      grep -F "clipboard from PC: " "$work/phone1.out" | grep -qF 'buy milk' && run1_clipboard=yes
    fi
  fi
  # The lists come from worker threads of their own; the phone keeps each reply's body.
  wait_for "$work/phone1.out" "saved WindowList-1.json" 10 || true
  wait_for "$work/phone1.out" "saved AppList-1.json" 10 || true
  windows=$(grep -o '"id":' "$work/replies/WindowList-1.json" 2>/dev/null | wc -l)
  apps=$(grep -o '"id":' "$work/replies/AppList-1.json" 2>/dev/null | wc -l)
  thumbnails=$(ls "$work/replies" 2>/dev/null | grep -c '^WindowList-1-thumbnail-.*\.jpg$' || true)
  icons=$(ls "$work/replies" 2>/dev/null | grep -c '^AppList-1-icon-.*\.png$' || true)
  echo "  the phone asked for the PC's windows and apps: $windows windows ($thumbnails JPEG thumbnails), $apps apps ($icons PNG icons)"
  grep -o '"title":"[^"]*"' "$work/replies/WindowList-1.json" 2>/dev/null | sed 's/^"title":/    | window /' || true
  [ "$windows" -gt 0 ] && [ "$apps" -gt 0 ] && run1_lists=yes
  # The phone's taps and key drive the PC's pointer and keyboard: the stand-in logs each SendInput.
  injected=$(grep -c '"call":"send_input"' "$work/win/desktop-log.jsonl" 2>/dev/null || true)
  echo "  the phone's taps and key reached this PC as ${injected:-0} SendInput calls (the simulated desktop's log)"
  later_states "$work/app1.out"
else
  echo "  run 1 did not reach [LIVE]:"
  sed 's/^/    | /' "$work/app1.out" "$work/app1.err"
fi
quit_app app1 && run1_status=0 || run1_status=$?
grep -B1 -F "Shutting down" "$work/app1.out" | sed 's/^/    | /' || true
echo "  myrtlewave exit status: $run1_status"
# While live the program told the phone, every 800 ms, whether the keyboard focus was in a text
# input; the phone counts the reports when the session ends.
if wait_for "$work/phone1.out" "FocusState frame(s) while live" 5; then
  focus_line=$(grep -F "FocusState frame(s) while live" "$work/phone1.out" | head -n 1)
  echo "  the phone heard where the keyboard focus was: ${focus_line#state: }"
  focus_count=$(echo "$focus_line" | sed -n 's/^state: received \([0-9]*\) FocusState.*/\1/p')
  [ "${focus_count:-0}" -gt 0 ] && run1_focus=yes
fi

# ---- run 2: the phone knocks on the PC ----------------------------------------------------------
echo
echo "== run 2: myrtlewave --no-tray; the phone knocks on 127.0.0.1:8766"
start_app app2 --no-tray
run2_live=no
run2_status=none
if wait_for "$work/app2.out" "knock: listening on port" 10 && wait_for "$work/app2.out" "presence: advertising as" 5; then
  pc_id=$(sed -n 's/^  presence: advertising as .* (\(.*\))$/\1/p' "$work/app2.out" | head -n 1)
  "$bin/phone-sim" --knock 127.0.0.1:8766 --target-pc-id "$pc_id" --name "Knocking iPhone" \
    --ping-interval 0.3 --script "metadata,video:1s" >"$work/phone2.out" 2>&1 &
  pids+=($!)
  if wait_for "$work/app2.out" "[LIVE]" 15; then
    run2_live=yes
    show_until "$work/app2.out" "[LIVE]"
    wait_for "$work/phone2.out" "state: script done" 10 || true
    sleep 0.5
    later_states "$work/app2.out"
  fi
fi
[ "$run2_live" = yes ] || { echo "  run 2 did not reach [LIVE]:"; sed 's/^/    | /' "$work/app2.out" "$work/app2.err" "$work/phone2.out" 2>/dev/null || true; }
echo "  the phone's side:"
grep -E "state: (connected to the knock port|sent PhoneHello|live)" "$work/phone2.out" 2>/dev/null | sed 's/^/    | /' || true
quit_app app2 && run2_status=0 || run2_status=$?
echo "  myrtlewave exit status: $run2_status"

# ---- run 3: a phone outside the network, through the relay ----------------------------------------
echo
echo "== run 3: myrtlewave --no-tray registers with the rendezvous service; a far-away phone comes through its relay"
start_app app3 --no-tray
run3_live=no
run3_status=none
# The relay is attached 10 seconds after the start.
if wait_for "$work/app3.out" "[relay] attached; phone-facing port " 25; then
  relay_port=$(sed -n 's/^\[relay\] attached; phone-facing port \([0-9]*\)$/\1/p' "$work/app3.out" | head -n 1)
  pc_id=$(sed -n 's/^  presence: advertising as .* (\(.*\))$/\1/p' "$work/app3.out" | head -n 1)
  "$bin/phone-sim" --knock "127.0.0.1:$relay_port" --target-pc-id "$pc_id" --name "Faraway iPhone" \
    --ping-interval 0.3 --script "metadata,video:1s" >"$work/phone3.out" 2>&1 &
  pids+=($!)
  if wait_for "$work/app3.out" "[LIVE]" 15; then
    run3_live=yes
    grep -E "^(\[rendezvous\]|\[relay\]|\[LIVE\])" "$work/app3.out" | sed 's/^/    | /'
    wait_for "$work/phone3.out" "state: script done" 10 || true
  fi
fi
[ "$run3_live" = yes ] || { echo "  run 3 did not reach [LIVE]:"; sed 's/^/    | /' "$work/app3.out" "$work/app3.err" "$work/phone3.out" 2>/dev/null || true; }
quit_app app3 && run3_status=0 || run3_status=$?
grep -F "  rendezvous: " "$work/app3.out" | sed 's/^/    | /' || true
echo "  the rendezvous service and relay saw (all runs):"
grep -vF "listening http" "$sim_out" | sed 's/^/    | /' || true
echo "  myrtlewave exit status: $run3_status"

# ---- run 4: the tray and the program's windows --------------------------------------------------
echo
echo "== run 4: myrtlewave with its tray; the phone streams, types and swipes while the self-check panel is open"
shots="$root/build/demo"
mkdir -p "$shots"
app_env+=(MW_WIN_DESKTOP_SOCKET="$work/desktop.sock")
ctl() { "$bin/desktop-ctl" "$work/desktop.sock" "$1"; }
# The phone of run 1 again (its pairing is remembered on both sides).
"$bin/phone-sim" --port 8767 --name "Demo iPhone" --state "$work/demo-phone.json" --size 640x360 --fps 15 --apply-features --beside "features,metadata,video:12s" \
  --script 'wait:3s,keycode:4,wait:500ms,keycode:4,touchEvent:{"phase":"move","dx":0.01,"dy":0.005}' \
  >"$work/phone4.out" 2>&1 &
pids+=($!)
run4_windows=no
run4_status=none
if wait_for "$work/phone4.out" "state: listening on" 5; then
  start_app app4 --connect 127.0.0.1:8767
  if wait_for "$work/app4.out" "[LIVE]" 15; then
    ctl '{"op":"click","mouse":"right"}' >/dev/null
    ctl '{"op":"menu","wait_ms":10000}' >/dev/null
    if [ "$(ctl '{"op":"choose","id":125}')" = '{"ok":true,"result":true}' ]; then
      sleep 4
      ctl '{"op":"render","what":"window","class":"MyrtlewaveSelfCheck","path":"'"$shots/selfcheck.png"'"}' >/dev/null
      ctl '{"op":"render","what":"window","class":"MyrtlewaveWizard","path":"'"$shots/wizard.png"'"}' >/dev/null
      echo "  open windows:"
      ctl '{"op":"windows"}' | grep -o '"title":"[^"]*"' | sed 's/^"title":/    | /'
      echo "  the self-check panel's cards:"
      ctl '{"op":"controls","class":"MyrtlewaveSelfCheck"}' | grep -o '"text":"[^"]*"' | sed 's/^"text":/    | /' | head -12
      [ -s "$shots/selfcheck.png" ] && run4_windows=yes
      echo "  rendered: $shots/selfcheck.png, $shots/wizard.png (the first run's setup wizard)"
    fi
  fi
  quit_app app4 && run4_status=0 || run4_status=$?
fi
[ "$run4_windows" = yes ] || { echo "  run 4 did not show its windows:"; sed 's/^/    | /' "$work/app4.out" "$work/app4.err" "$work/phone4.out" 2>/dev/null || true; }
echo "  myrtlewave exit status: $run4_status"

echo
echo "== summary"
echo "  run 1 (PC dials the phone):   live=$run1_live  file=$run1_file  todo=$run1_todo  clipboard=$run1_clipboard  focus=$run1_focus  lists=$run1_lists  exit=$run1_status"
echo "                                ${totals:-}"
echo "  run 2 (phone knocks on 8766): live=$run2_live  exit=$run2_status"
echo "  run 3 (phone via the relay):  live=$run3_live  exit=$run3_status"
echo "  run 4 (tray and windows):     windows=$run4_windows  exit=$run4_status"
if [ "$run1_live" = yes ] && [ "$run1_file" = yes ] && [ "$run1_todo" = yes ] && [ "$run1_clipboard" = yes ] \
  && [ "$run1_focus" = yes ] && [ "$run1_lists" = yes ] && [ "$run1_status" = 0 ] && [ "$run2_live" = yes ] && [ "$run2_status" = 0 ] && [ "$run3_live" = yes ] && [ "$run3_status" = 0 ] && [ "$run4_windows" = yes ] && [ "$run4_status" = 0 ]; then
  echo "  demo OK"
  exit 0
fi
echo "  demo FAILED"
exit 1
