#!/usr/bin/env bash
# Checks that a rehearsal on a device container leaves this machine as it was: its users,
# groups, sudoers, mounts, PID namespaces and processes, after a run that ends normally and
# after one killed half-way (SIGTERM and SIGKILL to scripts/qualify-offline). Takes minutes;
# run it on its own, after a build:
#
#   VETRA_BUILD_DIR=build bash tests/e2e/device_isolation.sh
#
# VETRA_DEVICE_ARCH and VETRA_DEVICE_SSH pick the device as for qualify-offline.
source "$(dirname "$0")/lib.sh"
SRC=$(cd "$(dirname "$0")/../.." && pwd)
[ "$(id -u)" -eq 0 ] || service_unavailable "needs root"
command -v mmdebstrap >/dev/null || service_unavailable "needs mmdebstrap"

PREFIX=$(mktemp -d /tmp/vetra-isolation-XXXXXX)
CLEANUP+=("rm -rf '$PREFIX'")
SHORT=pretestvalidation,dependencychecks,versioncompatibility

# What this machine holds that a rehearsal could change. Processes are named by what marks
# them as the rehearsal's: its installation, the device records, the runtime, the suite's users.
snapshot() {
  sha256sum /etc/passwd /etc/group /etc/shadow /etc/gshadow
  ls -la --time-style=+ /etc/sudoers.d
  cat /etc/sudoers.d/* 2>/dev/null | sha256sum
  echo "mounts:"; awk '{print $5, $9}' /proc/self/mountinfo | sort
  echo "pid namespaces:"
  find /proc -mindepth 3 -maxdepth 3 -path '/proc/[0-9]*/ns/pid' -printf '%l\n' 2>/dev/null | sort -u
  echo "processes:"
  ps -eo args= | grep -E -e "$PREFIX" -e 'vetra-devices' -e '[Ff]ernleaf' -e 'nimbus-emulator' \
    -e 'vetra_flc_user|vetraflv2q' | grep -v -e grep -e 'ps -eo' | sort
}

# Waits up to $1 seconds for the machine to look like $2 again; prints the difference if not.
settles() {
  local d now=$PREFIX.snapshot
  echo "$2" >"$now.before"
  for _ in $(seq "$1"); do
    snapshot >"$now"
    d=$(diff "$now.before" "$now") && { rm -f "$now" "$now.before"; return 0; }
    sleep 1
  done
  rm -f "$now" "$now.before"
  echo "$d"
  return 1
}

qualify() {  # extra env as KEY=VALUE..., runs in the background, pid in $qpid
  env VETRA_PREFIX="$PREFIX" VETRA_QUALIFY_GROUPS=$SHORT VETRA_QUALIFY_BUILT=1 VETRA_BUILD_DIR="$BUILD_DIR" "$@" \
    bash "$SRC/scripts/qualify-offline" >"$PREFIX.out" 2>&1 &
  qpid=$!
}

before=$(snapshot)

# A rehearsal that runs to its end.
started=$(date +%s)
qualify
wait $qpid
rc=$?
assert_eq "the short groups pass on the device (log: $PREFIX.out)" 0 $rc
[ $rc -eq 0 ] || tail -n 30 "$PREFIX.out"
echo "rehearsal took $(($(date +%s) - started)) s"
if d=$(settles 5 "$before"); then pass "a finished rehearsal leaves the machine as it was"
else fail "a finished rehearsal changed the machine:"; echo "$d"; fi

# Killed half-way: while the runner talks to the device.
for sig in TERM KILL; do
  qualify
  for _ in $(seq 600); do
    grep -q '^Emulator at' "$PREFIX.out" 2>/dev/null && break
    kill -0 $qpid 2>/dev/null || break
    sleep 0.5
  done
  sleep 8
  if kill -0 $qpid 2>/dev/null; then
    during=$(snapshot)
    [ "$during" != "$before" ] && pass "SIG$sig: the device was running when killed" ||
      fail "SIG$sig: nothing ran when the rehearsal was killed"
    kill -$sig $qpid
    wait $qpid 2>/dev/null
    if d=$(settles 20 "$before"); then pass "SIG$sig half-way: the machine is as it was"
    else fail "SIG$sig half-way: the machine changed:"; echo "$d"; fi
    bash "$SRC/scripts/testenv/device.sh" clean
    assert_eq "SIG$sig: the next start's clean-up leaves no device record" "" \
      "$(ls /run/vetra-devices 2>/dev/null)"
  else
    fail "SIG$sig: the rehearsal ended before it could be killed: $(tail -n 5 "$PREFIX.out")"
  fi
done
rm -f "$PREFIX.out"
finish
