# shellcheck shell=bash disable=SC2154  # root and app are the caller's
# Sourced by the main program's end-to-end driver (myrtlewave_e2e.sh) and by
# bench/windows_figures.sh: a run inside a network namespace that has only loopback, its own
# temporary folder, the programs of the run (a Windows one under Wine, in a prefix made in that
# folder) with their output in files there, and bounded waits on that output.
#
# The caller sets `root` (the source tree) before sourcing, then calls
#   enter_loopback_namespace "$0" "$@"   first of all: runs the script again inside a namespace
#   begin_run WINE                       WINE true or false: the folder, the environment, cleanup

# Runs the calling script again inside a fresh network namespace with only loopback up (plus
# multicast routed over it for the presence announcement, and ::1 where the kernel has IPv6),
# so that nothing it starts, Wine's server and services included, can reach or advertise on the
# machine's network. Exit status 77 when no namespace can be made here.
enter_loopback_namespace() {
  export PATH="/usr/sbin:/sbin:$PATH"
  if [ -z "${MW_IN_LOOPBACK_NAMESPACE:-}" ]; then
    local ns=(unshare -n)
    [ "$(id -u)" = 0 ] || ns=(unshare -rn)
    if ! "${ns[@]}" true 2>/dev/null; then
      echo "SKIP: no network namespace can be made here (${ns[*]})"
      exit 77
    fi
    MW_IN_LOOPBACK_NAMESPACE=1 exec "${ns[@]}" -- bash "$@"
  fi
  { echo 0 >/proc/sys/net/ipv6/conf/lo/disable_ipv6; } 2>/dev/null || true
  ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo
}

# The run's folder ($run) and environment. The program never reaches a service beyond this
# machine, even inside the namespace. Its folders are in $run: on Linux through APPDATA,
# LOCALAPPDATA, ProgramData, USERPROFILE, TEMP...; under Wine they are the prefix's own (Wine
# sets those variables from the prefix, whatever the Linux side says), and the prefix is in
# $run. Every wait is bounded by MW_E2E_TIMEOUT_MS (default 20 s, 60 s under Wine).
begin_run() {
  wine="$1"
  limit_ms="${MW_E2E_TIMEOUT_MS:-$($wine && echo 60000 || echo 20000)}"
  run="$(mktemp -d "${TMPDIR:-/tmp}/mw-e2e-XXXXXX")"
  pids=()
  trap end_run EXIT
  export LC_ALL=C.UTF-8
  export MYRTLEWAVE_RENDEZVOUS_URL=http://127.0.0.1:1/myrtlewave/rendezvous
  export MYRTLEWAVE_RELAY_HOST=127.0.0.1 MYRTLEWAVE_RELAY_PORT=1
  # A home of the run's own: Wine links the prefix's Downloads and Documents to the home's.
  export HOME="$run/home"
  mkdir -p "$HOME"
  if $wine; then
    export WINEPREFIX="$run/prefix"
  else
    local v
    for v in APPDATA LOCALAPPDATA ProgramData MW_WIN_ROOT TEMP USERPROFILE; do
      export "$v=$run/$v"
      mkdir -p "$run/$v"
    done
    export USERNAME=tester XDG_CONFIG_HOME="$run/xdg"
  fi
}

end_run() {
  exec 7>&- 2>/dev/null || true
  local p
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  if $wine; then
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    /usr/lib/wine/wineserver -w 2>/dev/null || true
  fi
  wait 2>/dev/null || true
  rm -rf "$run"
}

# Windows programs through the run's prefix; Linux ones as they are.
program() { if [[ "$1" == *.exe ]]; then "$root/scripts/wine-run.sh" "$@"; else "$@"; fi; }
# A Linux path as the Windows programs see it, and a path the program printed as a Linux one.
windows_path() { echo "Z:${1//\//\\}"; }
linux_path() { if $wine; then program winepath.exe -u "$1" | tr -d '\r'; else echo "$1"; fi; }

step_name="setting up"
step() {
  step_name="$*"
  echo "== $*"
}
fail() {
  echo "FAIL at \"$step_name\": $*"
  local f
  for f in "$run"/*.out "$run"/*.err; do
    [ -s "$f" ] || continue
    echo "--- $(basename "$f") ---"
    tr -d '\r' <"$f" | tail -n 60
  done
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
    [ "$(now_ms)" -lt "$deadline" ] || fail "no line \"$text\" from $name within ${limit_ms} ms"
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

# Each line with the moment it came in front (seconds since the epoch, to the microsecond).
stamp_lines() {
  local line
  while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done
}

# PROGRAM as NAME ($NAME_pid), its output in $run/NAME.out and .err, its input from the file
# $input names (default none); with stamped=true each output line carries the moment it came.
start_as() {
  local name="$1" from="${input:-/dev/null}"
  shift
  if ${stamped:-false}; then
    program "$@" <"$from" > >(stamp_lines >"$run/$name.out") 2>"$run/$name.err" 7>&- &
  else
    program "$@" <"$from" >"$run/$name.out" 2>"$run/$name.err" 7>&- &
  fi
  pids+=($!)
  printf -v "${name}_pid" %s $!
}
# The program under test ($app) as NAME, reading its console commands from descriptor 7.
start_app() {
  local name="$1"
  shift
  rm -f "$run/console"
  mkfifo "$run/console"
  # Opened both ways first, so that neither open waits for the other side.
  exec 7<>"$run/console"
  input="$run/console" start_as "$name" "$app" "$@"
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

# Makes the run's Wine prefix (its first boot).
make_prefix() {
  step "making the Wine prefix"
  program cmd.exe /c exit 0 >"$run/prefix.out" 2>&1 || fail "wine could not make its prefix"
}
