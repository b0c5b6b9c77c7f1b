# A qualification bench for the FLV2Q suite's long tests: the loopback SSH device (a user with
# password-less sudo and Java), the cloud emulator, an installed tree, and the stand-in runtime
# zip as FernleafNucleusZip. Source it after lib.sh, then call flv2q_env_setup once.
#
#   flv2q_env_setup           starts everything, writes configs/{device,userdata}.json; skips the
#                             whole script (fails it under VETRA_REQUIRE_SERVICES=1) when it lacks root, sshd, Java, zip,
#                             the stand-in zip or a busybox with adduser. Every piece it starts is
#                             stopped on exit, pass or fail, and what a failed run left on the
#                             device (runtime processes, vetra_flc_user, test logs) is removed.
#   flv2q_run GROUPS [ARGS]   vetra run-suite of GROUPS (comma-separated; "" runs the whole
#                             suite); sets out (console output), rc (exit code) and EXEC (the
#                             execution id)
#   flv2q_log GROUP TEST      path of a test case's log in the last run
#   flv2q_report              path of the last run's JUnit report
#   flv2q_emu METHOD PATH [BODY]   an admin request to the emulator (/_emu/...), reply on stdout
#   flv2q_cloud_leftovers     prints one line per cloud resource left in the emulator (things,
#                             certificates, IoT and Warden policies, roles, role aliases,
#                             components, buckets, Flit functions, core devices, ACTIVE
#                             deployments); the shared thing group does not count
#   flv2q_device_leftovers    prints one line per thing left on the device (runtime root, scratch
#                             folder, vetra_flc_user and vetra_flc_group, runtime or component
#                             processes, any Fernleaf.jar process)
#
# FLV2Q_TREE, when set before set-up, names the folder to install into; it is kept afterwards
# (results included). Otherwise the tree is a temporary folder, removed at the end.
#
# Globals after set-up: T (tree), V (bin/vetra), SUITE, SUITE_VERSION, STANDIN_ZIP,
# SCRATCH_DIR and RUNTIME_ROOT (the device paths given in the user data), DEVICE_USER,
# NIMBUS_ENDPOINT_URL and EMU_PORT (and the emulator's key pair in the environment).
#
# VETRA_FLV2Q_DEVICE=container puts the device in a container (scripts/testenv/device.sh: a
# Debian root filesystem in its own namespaces, VETRA_DEVICE_ARCH and VETRA_DEVICE_SSH pick its
# architecture and SSH server); the default, host, makes this machine the device. In a container
# the user, the runtime and the component user live and end with the container.
# VETRA_STANDIN_ZIP names the runtime zip to install (default: the one built for this machine);
# VETRA_DEVICE_EXTRA the packages the container adds for it (default: the stand-in's libraries).
#
# The runtime on the device runs on this machine as root, and the suite stops every Fernleaf.jar
# process it finds: two benches must never overlap. ctest runs flv2q_* scripts under the
# RESOURCE_LOCK system_users (tests/e2e/CMakeLists.txt), and flv2q_env_setup also waits for the
# machine-wide lock /tmp/vetra-flv2q-bench.lock, held until the script ends, for runs from
# other checkouts (flv2q_lock takes it for scripts that install the runtime without the bench).

flv2q_skip() { service_unavailable "$1"; }

flv2q_in_container() { [ "${VETRA_FLV2Q_DEVICE:-host}" = container ]; }

# Runs a command as root on the device: here, or inside the device container.
flv2q_on_device() {
  if flv2q_in_container; then
    bash "$FLV2Q_DEVICE_SCRIPT" exec "$FLV2Q_DEVICE_DIR" "$@"
  else
    "$@"
  fi
}

# Pids (as the device sees them) of the runtime's processes (loader, Java, native runtime) under
# RUNTIME_ROOT, and of whatever runs as the component user.
flv2q_runtime_pids() {
  local procs
  procs=$(flv2q_on_device ps -eo pid=,user:32=,args= 2>/dev/null)
  grep -F -- "$RUNTIME_ROOT" <<<"$procs" | grep -i -E 'fernleaf|bin/loader' | awk '{print $1}'
  awk '$2 == "vetra_flc_user" {print $1}' <<<"$procs"
  true
}

flv2q_device_leftovers() {
  flv2q_on_device test -e "$RUNTIME_ROOT" && echo "runtime root $RUNTIME_ROOT"
  flv2q_on_device test -e "$SCRATCH_DIR" && echo "scratch folder $SCRATCH_DIR"
  flv2q_on_device id -u vetra_flc_user >/dev/null 2>&1 && echo "user vetra_flc_user"
  flv2q_on_device getent group vetra_flc_group >/dev/null && echo "group vetra_flc_group"
  local procs
  procs=$(flv2q_on_device ps -eo pid=,user:32=,args= 2>/dev/null)  # a snapshot, so that the filter does not find itself
  grep -F -- "$RUNTIME_ROOT" <<<"$procs" | grep -i -E 'fernleaf|bin/loader' | sed 's/^/process /'
  awk '$2 == "vetra_flc_user"' <<<"$procs" | sed 's/^/process /'
  grep -i 'fernleaf\.jar' <<<"$procs" | sed 's/^/Fernleaf.jar process /'
  true
}

flv2q_emu() {  # METHOD PATH [BODY]
  if [ $# -ge 3 ]; then
    curl -s -X "$1" "$NIMBUS_ENDPOINT_URL$2" -d "$3"
  else
    curl -s -X "$1" "$NIMBUS_ENDPOINT_URL$2"
  fi
}

flv2q_cloud_leftovers() {
  flv2q_emu GET /_emu/state | jq -r '.services as $s
    | def names($kind; $o): ($o // {}) | keys[] | $kind + " " + .;
      names("iot thing"; $s.iot.things), names("iot certificate"; $s.iot.certificates),
      names("iot policy"; $s.iot.policies), names("iot role alias"; $s.iot.roleAliases),
      names("warden role"; $s.warden.roles), names("warden policy"; $s.warden.policies),
      names("coffer bucket"; $s.coffer.buckets), names("flit function"; $s.flit.functions),
      names("fernleaf component"; $s.fernleaf.components), names("fernleaf core device"; $s.fernleaf.coreDevices),
      (($s.fernleaf.deployments // {}) | to_entries[] | select(.value.DeploymentStatus == "ACTIVE")
        | "fernleaf ACTIVE deployment " + .key)'
}

# The run goes in the background so that a script ended early can interrupt it (its tests then
# clean up) before the device goes.
flv2q_run() {  # GROUPS [ARGS...]
  local groups=()
  [ -n "$1" ] && groups=(--group-id "$1")
  shift
  (cd "$T" && exec "$V" run-suite --suite-id "$SUITE" --pool-id flv2q-pool --userdata userdata.json \
    "${groups[@]}" "$@") >"$T/run-suite.out" 2>&1 &
  FLV2Q_RUN_PID=$!
  wait "$FLV2Q_RUN_PID"
  rc=$?
  FLV2Q_RUN_PID=""
  out=$(cat "$T/run-suite.out")
  EXEC=$(ls -t "$T/results" 2>/dev/null | head -1)
}
flv2q_log() { echo "$T/results/$EXEC/logs/${1}__${2}.log"; }
flv2q_report() { echo "$T/results/$EXEC/${SUITE%%_*}_Report.xml"; }

# Waits for the machine-wide lock of runtime installs and holds it until the script ends; for
# scripts that install the runtime on this machine without the bench. The lock is held by a
# helper that lives as long as the script, so no service the script starts inherits it.
flv2q_lock() {
  local ready
  ready=$(mktemp /tmp/vetra-flv2q-lock-XXXXXX)
  (
    exec 9>>/tmp/vetra-flv2q-bench.lock
    flock -w 1800 9 || exit 1
    echo locked >"$ready"
    exec </dev/null >/dev/null 2>&1
    while kill -0 $$ 2>/dev/null; do sleep 1; done
  ) &
  local holder=$!
  while kill -0 "$holder" 2>/dev/null && [ ! -s "$ready" ]; do sleep 0.5; done
  if [ ! -s "$ready" ]; then
    rm -f "$ready"
    fail "another FLV2Q run held /tmp/vetra-flv2q-bench.lock for 30 minutes"
    finish
    exit 1
  fi
  rm -f "$ready"
}

flv2q_env_setup() {
  local src
  src=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  [ "$(id -u)" -eq 0 ] || flv2q_skip "needs root"
  if flv2q_in_container; then
    command -v mmdebstrap >/dev/null || flv2q_skip "needs mmdebstrap for the device container"
  else
    [ -x /usr/sbin/sshd ] || flv2q_skip "needs openssh-server"
    command -v java >/dev/null || flv2q_skip "needs Java"
  fi
  command -v jq >/dev/null || flv2q_skip "needs jq"
  local device_arch=${VETRA_DEVICE_ARCH:-$(uname -m)}
  flv2q_in_container || device_arch=$(uname -m)
  STANDIN_ZIP=${VETRA_STANDIN_ZIP:-}
  if [ -z "$STANDIN_ZIP" ]; then
    [ "$device_arch" = "$(uname -m)" ] ||
      flv2q_skip "no stand-in runtime zip for $device_arch (VETRA_STANDIN_ZIP, see tools/fernleaf-standin/README.md)"
    STANDIN_ZIP=$(ls "$BUILD_DIR"/tools/fernleaf-standin/fernleaf-standin-*.zip 2>/dev/null | head -n1)
  fi
  [ -n "$STANDIN_ZIP" ] && [ -f "$STANDIN_ZIP" ] ||
    flv2q_skip "the stand-in runtime zip is not built (ninja fernleaf_standin_zip)"
  flv2q_lock

  # What a failed run may leave on the device (the runtime and its components, the component
  # user, the test component's logs) goes before the sshd's folder, which holds the root.
  local had_user=0 had_group=0
  id -u vetra_flc_user >/dev/null 2>&1 && had_user=1
  getent group vetra_flc_group >/dev/null && had_group=1
  RUNTIME_ROOT="" SCRATCH_DIR=""
  CLEANUP+=("flv2q_env_teardown $had_user $had_group")

  # The device: a private sshd whose user has password-less sudo; in a container, or here.
  export VETRA_SSH_TEST_USER=vetraflv2q
  DEVICE_USER=$VETRA_SSH_TEST_USER
  local sshd
  sshd=$(mktemp -d /tmp/vetra-e2e-sshd-XXXXXX)
  if flv2q_in_container; then
    FLV2Q_DEVICE_SCRIPT=$src/scripts/testenv/device.sh FLV2Q_DEVICE_DIR=$sshd
    # The stand-in's native parts use these of Debian's shared libraries.
    export VETRA_DEVICE_EXTRA=${VETRA_DEVICE_EXTRA-libyaml-cpp0.7,libcurl4}
    CLEANUP+=("bash '$FLV2Q_DEVICE_SCRIPT' stop '$sshd' >/dev/null 2>&1; rm -rf '$sshd'")
    VETRA_DEVICE_OWNER=$$ bash "$FLV2Q_DEVICE_SCRIPT" start "$sshd" >/dev/null ||
      { fail "the device container did not start"; finish; exit 1; }
  else
    CLEANUP+=("bash '$src/scripts/testenv/sshd.sh' stop '$sshd' >/dev/null 2>&1; rm -rf '$sshd'")
    if ! id "$DEVICE_USER" >/dev/null 2>&1; then
      CLEANUP+=("userdel -r '$DEVICE_USER' >/dev/null 2>&1; rm -f '/etc/sudoers.d/$DEVICE_USER'")
    fi
    bash "$src/scripts/testenv/sshd.sh" start "$sshd" >/dev/null
  fi
  # shellcheck disable=SC1091
  source "$sshd/env"
  SCRATCH_DIR="$SCRATCH/flv2q-tmp"
  RUNTIME_ROOT="$SCRATCH/fernleaf-root"

  if [ -n "${FLV2Q_TREE:-}" ]; then
    mkdir -p "$FLV2Q_TREE"
    T=$(cd "$FLV2Q_TREE" && pwd)
  else
    T=$(mktemp -d /tmp/vetra-e2e-XXXXXX)
    CLEANUP+=("rm -rf '$T'")
  fi
  install_tree "$T"
  V="$T/bin/vetra"
  SUITE=$(cd "$T/tests" && ls -d FLV2Q_* | head -n1)
  SUITE_VERSION=${SUITE#FLV2Q_}
  local bb="$T/tests/$SUITE/suite/resources/busybox/busybox-$device_arch"
  "$bb" --list 2>/dev/null | grep -qx adduser ||
    flv2q_skip "the suite's busybox-$device_arch has no adduser applet (run scripts/fetch-busybox, then rebuild)"

  # The cloud: the emulator with its test key pair, as started: out of the box it says the
  # installed suite is current and supported and the runner the latest.
  setpriv --pdeathsig KILL "$BUILD_DIR/tools/nimbus-emulator/nimbus-emulator" --port 0 >"$T/emulator.out" 2>"$T/emulator.err" &
  local emu=$!
  CLEANUP+=("kill $emu 2>/dev/null")
  for _ in $(seq 100); do [ -s "$T/emulator.out" ] && break; sleep 0.1; done
  [ -s "$T/emulator.out" ] || { fail "the emulator did not start: $(cat "$T/emulator.err")"; finish; exit 1; }
  EMU_PORT=$(head -n1 "$T/emulator.out")
  export NIMBUS_ENDPOINT_URL="http://127.0.0.1:$EMU_PORT"
  export NIMBUS_ACCESS_KEY_ID=NIMBUSEMULATORKEY NIMBUS_SECRET_ACCESS_KEY=nimbus-emulator-secret NIMBUS_REGION=us-west-2
  local version
  version=$(sed -n 's/^nucleus.version=//p' <(unzip -p "$STANDIN_ZIP" conf/nucleus-build.properties))

  cat >"$T/configs/userdata.json" <<JSON
{"TempResourcesDirOnDevice": "$SCRATCH_DIR/", "InstallationDirRootOnDevice": "$RUNTIME_ROOT",
 "FernleafNucleusZip": "$STANDIN_ZIP", "FernleafCliVersion": "$version"}
JSON
  cat >"$T/configs/device.json" <<JSON
[{"id": "flv2q-pool", "sku": "loopback-$device_arch", "features": [{"name": "os", "value": "linux"}, {"name": "arch", "value": "$device_arch"}],
  "devices": [{"id": "board-1", "connectivity": {"protocol": "ssh", "ip": "127.0.0.1", "port": $PORT,
    "auth": {"method": "pki", "credentials": {"user": "$USER", "privKeyPath": "$KEY"}}}}]}]
JSON
}

flv2q_env_teardown() {  # HAD_USER HAD_GROUP
  [ -n "$RUNTIME_ROOT" ] || return 0
  local p
  if [ -n "${FLV2Q_RUN_PID:-}" ]; then
    kill -INT "$FLV2Q_RUN_PID" 2>/dev/null
    for _ in $(seq 600); do kill -0 "$FLV2Q_RUN_PID" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$FLV2Q_RUN_PID" 2>/dev/null
  fi
  # A container takes all of it away when it stops.
  flv2q_in_container && return 0
  for p in $(flv2q_runtime_pids); do kill -TERM "$p" 2>/dev/null; done
  for _ in $(seq 50); do [ -z "$(flv2q_runtime_pids)" ] && break; sleep 0.1; done
  for p in $(flv2q_runtime_pids); do kill -KILL "$p" 2>/dev/null; done
  [ "$1" = 0 ] && id -u vetra_flc_user >/dev/null 2>&1 && userdel vetra_flc_user 2>/dev/null
  [ "$2" = 0 ] && getent group vetra_flc_group >/dev/null && groupdel vetra_flc_group 2>/dev/null
  rm -f /tmp/vetra-fernleaf-initialDeployment.log /tmp/vetra-fernleaf-upgradedDeployment.log \
    /tmp/vetra-fernleaf-Updated.log
  rm -rf "$RUNTIME_ROOT" "$SCRATCH_DIR"
  true
}
