# SPDX-License-Identifier: MIT
# Sourced by the scripts that install Debian packages (install-deps, install-armhf-deps,
# check-fresh).

# apt_get_waiting TOOL LOG ARGS...: apt-get ARGS, its output appended to LOG. While another apt
# or dpkg holds the package lock (an upgrade, unattended-upgrades after boot), waits for it
# rather than failing at the first try: one message naming the holder, then a retry every 5 s
# for up to PRUSS_APT_LOCK_WAIT seconds (default 600).
apt_get_waiting() {
  local tool=$1 log=$2
  shift 2
  local limit=${PRUSS_APT_LOCK_WAIT:-600} waited=0 status attempt holder
  attempt=$(mktemp)
  while :; do
    status=0
    DEBIAN_FRONTEND=noninteractive apt-get "$@" >"$attempt" 2>&1 || status=$?
    cat "$attempt" >>"$log"
    if [ "$status" -eq 0 ] || ! grep -qE 'Could not get lock|Unable to acquire the dpkg frontend lock|Unable to lock' "$attempt"; then
      break
    fi
    if [ "$waited" -ge "$limit" ]; then
      echo "$tool: the package lock was still held after $limit s (PRUSS_APT_LOCK_WAIT)" >&2
      break
    fi
    if [ "$waited" -eq 0 ]; then
      holder=$(grep -oE 'held by process [0-9]+( \([^)]*\))?' "$attempt" | head -n 1 || true)
      echo "$tool: another apt or dpkg${holder:+ (${holder#held by })} holds the package lock;" \
           "waiting up to $limit s for it to finish" >&2
    fi
    sleep 5
    waited=$((waited + 5))
  done
  rm -f "$attempt"
  return "$status"
}
