# Shared by the scripts that run the product against its peers (sourced, not run).
#
# in_loopback_namespace SCRIPT ARGS...: unless already inside, re-runs SCRIPT with ARGS in a new
# network namespace that has only loopback (unprivileged through a user namespace when not
# root), with loopback up and multicast routed over it, so nothing the programs do, their
# multicast DNS included, reaches the network the machine is on.
in_loopback_namespace() {
  if [ "${MW_IN_NETNS:-0}" != 1 ]; then
    local ns
    if [ "$(id -u)" = 0 ]; then ns=(unshare -n); else ns=(unshare -rn); fi
    exec "${ns[@]}" env MW_IN_NETNS=1 bash "$@"
  fi
  ip link set lo up
  ip link set lo multicast on
  ip route add 224.0.0.0/4 dev lo
}

# scratch_run NAME USER: a fresh temporary folder in `work` for one run, with the program's
# per-user and machine folders (and the stand-in's registry) inside it: `app_env` is the env
# command line that points them there, and the rendezvous service and relay at 127.0.0.1 (a
# closed port unless the caller set the variables), so no run ever reaches out. Every pid added to `pids` is killed and the folder
# removed when the script exits.
scratch_run() {
  work="$(mktemp -d "${TMPDIR:-/tmp}/myrtlewave-$1.XXXXXX")"
  pids=()
  trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
  app_env=(env APPDATA="$work/AppData/Roaming" LOCALAPPDATA="$work/AppData/Local"
    ProgramData="$work/ProgramData" MW_WIN_ROOT="$work/win" HOME="$work/home" USERNAME="$2"
    MYRTLEWAVE_RENDEZVOUS_URL="${MYRTLEWAVE_RENDEZVOUS_URL:-http://127.0.0.1:1/myrtlewave/rendezvous}"
    MYRTLEWAVE_RELAY_HOST="${MYRTLEWAVE_RELAY_HOST:-127.0.0.1}" MYRTLEWAVE_RELAY_PORT="${MYRTLEWAVE_RELAY_PORT:-1}")
}

# wait_for FILE TEXT SECONDS: true once FILE holds a line containing TEXT.
wait_for() {
  local deadline=$((SECONDS + $3))
  until grep -qF -- "$2" "$1" 2>/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}
