#!/usr/bin/env bash
# Faults in an FLV2Q qualification, one bench for all: each case is one vetra run of one test
# with one fault, and asserts the test's message and that the emulator holds nothing of the run
# afterwards (the device too, where it can still be reached).
#
#   bash tests/e2e/flv2q_fault_matrix.sh [CASE...]     (VETRA_BUILD_DIR names the build)
#
# Cases, in the order they run (the default is all of them):
#   old_java            javaVersion on a device whose java reports 1.7.0_80
#   throttled_thing     flitDeploymentTest while the cloud throttles CreateThing three times:
#                       the retry policy gets through and the test passes
#   component_failed    mqtt, with the cloud turning the test's component version FAILED
#   deployment_canceled flitDeploymentTest, with the cloud forcing the test's deployment CANCELED
#   dropped_messages    flitDeploymentTest and mqtt while the cloud drops device-bound messages
#   sigint_cloud        SIGINT to vetra while cloudComponent verifies its cloud update: the
#                       test's clean-up runs through the cancellation notice
#   sigterm_provisioning  SIGTERM to vetra while localComponent provisions its cloud identity
#   sighup_provisioning SIGHUP to vetra (terminal closed) at the same point
#   sighup_running      SIGHUP to vetra (terminal closed) while localComponent's component runs
#   sigterm_running     SIGTERM, then a second SIGTERM during the clean-up, while the component runs
#   sigkill_provisioning  kill -9 of vetra and fernqual while localComponent provisions; the next
#                       run-suite must pass and leave the emulator and the device empty
#   sigkill_running     the same while the component runs
#   sshd_killed         the device's sshd killed while localComponent sets up: the run ends and
#                       vetra exits within a bound (it leaves the device as it was; always last)
#
# Every interrupt case asserts: vetra exits 0 after its clean-up, the execution is stored as
# interrupted, the JUnit report and report.html are complete with the test marked "test
# interrupted", the emulator and the device hold nothing of the run, and no host copy of a key
# is left (/tmp/vetra-component*).
#
# Covered elsewhere, with the same assertions: a device without sudo, a device without mkfifo
# and a version service saying unsupported (fernqual_short_test.sh).
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/flv2q_env.sh"

ALL_CASES="old_java throttled_thing component_failed deployment_canceled dropped_messages sigint_cloud
  sigterm_provisioning sighup_provisioning sighup_running sigterm_running sigkill_provisioning sigkill_running
  sshd_killed"
ALL_CASES=$(echo $ALL_CASES)
CASES=${*:-$ALL_CASES}
for c in $CASES; do
  [[ " $ALL_CASES " == *" $c "* ]] || { echo "unknown case $c (cases: $ALL_CASES)"; exit 2; }
done

flv2q_env_setup

junit() { cat "$(flv2q_report)" 2>/dev/null; }
# The failure text the runner recorded for TEST in the last run's JUnit report.
junit_failure() {  # TEST
  junit | sed -n "/<testcase [^>]*name=\"$1\"/,/<\/testcase>/p" | sed -n 's/.*<\(failure\|error\)[^>]*>\(.*\)<\/\(failure\|error\)>.*/\2/p' |
    sed 's/&#39;/'"'"'/g; s/&#34;/"/g; s/&quot;/"/g; s/&lt;/</g; s/&gt;/>/g; s/&amp;/\&/g'
}
passed_count() { echo "$out" | sed -n 's/^Tests Passed:[[:space:]]*\([0-9]*\).*/\1/p' | tail -1; }
# The pid of this bench's vetra run, once it runs.
vetra_pid() { ps -eo pid=,args= | awk -v v="$V" '$2 == v && $3 == "run-suite" {print $1}' | head -1; }
# True once the current run's log of GROUP's TEST holds TEXT; false after SECONDS.
wait_for_log_line() {  # GROUP TEST TEXT SECONDS
  local i exec
  for ((i = 0; i < $4 * 5; i++)); do
    exec=$(ls -t "$T/results" 2>/dev/null | head -1)
    [ -n "$(vetra_pid)" ] && grep -qF -- "$3" "$T/results/$exec/logs/${1}__${2}.log" 2>/dev/null && return 0
    sleep 0.2
  done
  return 1
}
emu_state() { flv2q_emu GET /_emu/state; }
assert_cloud_clean() { assert_eq "$1: the emulator holds nothing of the run" "" "$(flv2q_cloud_leftovers)"; }
assert_device_clean() { assert_eq "$1: the device holds nothing of the run" "" "$(flv2q_device_leftovers)"; }

case_old_java() {
  # The device user's login shell puts a java first on the PATH that reports an old version
  # (on standard error, as java does).
  local dir shell
  dir=$(mktemp -d /tmp/vetra-e2e-oldjava-XXXXXX)
  CLEANUP+=("rm -rf '$dir'")
  printf '#!/bin/sh\necho '"'"'java version "1.7.0_80"'"'"' >&2\necho "Java(TM) SE Runtime Environment (build 1.7.0_80-b15)" >&2\n' >"$dir/java"
  printf '#!/bin/sh\nPATH=%s:$PATH\nexport PATH\nexec /bin/sh "$@"\n' "$dir" >"$dir/login-sh"
  chmod 755 "$dir" "$dir/java" "$dir/login-sh"
  shell=$(getent passwd "$DEVICE_USER" | cut -d: -f7)
  usermod -s "$dir/login-sh" "$DEVICE_USER"
  CLEANUP+=("usermod -s '$shell' '$DEVICE_USER' 2>/dev/null")
  flv2q_run dependencychecks
  usermod -s "$shell" "$DEVICE_USER"
  assert_eq "old_java: run-suite exits 0" 0 "$rc"
  assert_eq "old_java: javaVersion fails with the minimum-version message" \
    "The java version on your device 1.7.0 does not meet minimum version requirement of 1.8.0" \
    "$(junit_failure javaVersion)"
  assert_contains "old_java: the test's log says so" "$(cat "$(flv2q_log dependencychecks javaVersion)" 2>/dev/null)" \
    "The java version on your device 1.7.0 does not meet minimum version requirement of 1.8.0"
  assert_cloud_clean old_java
  assert_device_clean old_java
}

case_throttled_thing() {
  flv2q_emu POST /_emu/faults \
    '{"service":"iot","operation":"CreateThing","status":400,"code":"Throttling","message":"Rate exceeded","count":3}' >/dev/null
  flv2q_run flitdeployment
  assert_eq "throttled_thing: run-suite exits 0" 0 "$rc"
  assert_eq "throttled_thing: flitDeploymentTest passes" 1 "$(passed_count)"
  assert_eq "throttled_thing: CreateThing answered Throttling three times, then made the thing" \
    "400 Throttling,400 Throttling,400 Throttling,200 " \
    "$(flv2q_emu GET /_emu/log | jq -r '[.[] | select(.service == "iot" and .operation == "CreateThing") | "\(.status) \(.code // "")"] | join(",")')"
  assert_cloud_clean throttled_thing
  assert_device_clean throttled_thing
}

case_component_failed() {
  # As soon as the test has created its component, the cloud rules the version FAILED; the
  # test's first look at it comes 40 s later.
  (
    for _ in $(seq 600); do
      zid=$(emu_state | jq -r '.services.fernleaf.components // {} | to_entries[]
        | select(.value.ComponentName | startswith("com.cumulo.iot.VetraMqttOrchestrator-")) | .key' | head -1)
      if [ -n "$zid" ]; then
        flv2q_emu POST /_emu/fernleaf/components/state \
          '{"Zid":"'"$zid"'","ComponentState":"FAILED","Message":"artifact rejected by the fault matrix"}' >"$T/forced.out"
        exit 0
      fi
      sleep 0.5
    done
  ) &
  local watcher=$!
  flv2q_run messaging
  kill "$watcher" 2>/dev/null; wait "$watcher" 2>/dev/null
  assert_contains "component_failed: the cloud took the forced state" "$(cat "$T/forced.out" 2>/dev/null)" '"FAILED"'
  assert_eq "component_failed: run-suite exits 0" 0 "$rc"
  assert_eq "component_failed: mqtt fails with the creation message" \
    "failed to verify MQTT qualification component creation failed to create component" "$(junit_failure mqtt)"
  assert_cloud_clean component_failed
  assert_device_clean component_failed
}

case_deployment_canceled() {
  # Earlier runs' deployments stay in the cloud (CANCELED or COMPLETED): only a new one is this
  # run's, whatever its status by now.
  local before
  before=$(emu_state | jq -c '.services.fernleaf.deployments // {} | keys')
  (
    for _ in $(seq 600); do
      id=$(emu_state | jq -r --argjson before "$before" '.services.fernleaf.deployments // {} | to_entries[]
        | select((.key | IN($before[]) | not) and (.value.Components | keys | any(startswith("vetra-flv2-flit-function-"))))
        | .key' | head -1)
      if [ -n "$id" ]; then
        flv2q_emu POST /_emu/fernleaf/deployments/state '{"DeploymentId":"'"$id"'","DeploymentStatus":"CANCELED"}' >"$T/forced.out"
        exit 0
      fi
      sleep 0.5
    done
  ) &
  local watcher=$!
  flv2q_run flitdeployment
  kill "$watcher" 2>/dev/null; wait "$watcher" 2>/dev/null
  assert_contains "deployment_canceled: the cloud took the forced status" "$(cat "$T/forced.out" 2>/dev/null)" "CANCELED"
  assert_eq "deployment_canceled: run-suite exits 0" 0 "$rc"
  assert_eq "deployment_canceled: flitDeploymentTest fails with the canceled message" \
    "failed to verify flit qualification component deployment: component deployment is in canceled state" \
    "$(junit_failure flitDeploymentTest)"
  assert_cloud_clean deployment_canceled
  assert_device_clean deployment_canceled
}

messages() { flv2q_emu GET /_emu/iotdata/messages | jq -c '(if type == "array" then . else .messages end)[]'; }

case_dropped_messages() {
  local seq0
  seq0=$(messages | jq -s 'map(.seq) | max // 0')
  flv2q_emu POST /_emu/iotdata/drop '{"drop": true}' >/dev/null
  flv2q_run flitdeployment,messaging
  flv2q_emu POST /_emu/iotdata/drop '{"drop": false}' >/dev/null
  assert_eq "dropped_messages: run-suite exits 0" 0 "$rc"
  assert_eq "dropped_messages: flitDeploymentTest times out waiting for the event" \
    "failed to validate flit publish: timed out" "$(junit_failure flitDeploymentTest)"
  assert_eq "dropped_messages: mqtt finds no echo" \
    "failed to validate MQTT Publish/Subscribe, expected outcome not found" "$(junit_failure mqtt)"
  assert_eq "dropped_messages: both test messages were published and dropped" "true true" \
    "$(messages | jq -rs --argjson s "$seq0" 'map(select(.seq > $s and .from == "cloud") | .dropped | tostring) | join(" ")')"
  assert_cloud_clean dropped_messages
  assert_device_clean dropped_messages
}

case_sigint_cloud() {
  # While cloudComponent waits to verify its cloud update (its component, bucket and deployment
  # exist), vetra gets SIGINT; what the cloud held at that moment is noted.
  (
    if wait_for_log_line componentdeployment cloudComponent "Verifying upgraded component..." 900; then
      flv2q_cloud_leftovers >"$T/held-at-interrupt"
      kill -INT "$(vetra_pid)"
      date +%s >"$T/interrupted-at"
    fi
  ) &
  local watcher=$!
  flv2q_run componentdeployment --test-id cloudComponent
  local ended
  ended=$(date +%s)
  kill "$watcher" 2>/dev/null; wait "$watcher" 2>/dev/null
  [ -f "$T/interrupted-at" ] && pass "sigint_cloud: interrupted during the cloud verification" ||
    fail "sigint_cloud: the run never reached the cloud verification"
  echo "  vetra ended $((ended - $(cat "$T/interrupted-at" 2>/dev/null || echo "$ended"))) s after SIGINT"
  local held
  held=$(cat "$T/held-at-interrupt" 2>/dev/null)
  assert_contains "sigint_cloud: the cloud held the test's component" "$held" "components/com.example.VETRAHelloWorld-"
  assert_contains "sigint_cloud: and its bucket" "$held" "coffer bucket vetra-flv2-testing-bucket"
  assert_eq "sigint_cloud: vetra exits 0 after a handled interrupt" 0 "$rc"
  assert_contains "sigint_cloud: vetra took the interrupt" "$out" "Interrupt signal received."
  assert_contains "sigint_cloud: and cleaned up" "$out" "Tests execution aborted. Test resource clean up completed."
  local log
  log=$(cat "$T/results/$EXEC/logs/componentdeployment__cloudComponent.log" 2>/dev/null)
  assert_contains "sigint_cloud: the test's clean-up ran" "$log" "Executing cloud component deployment test cleanup"
  assert_contains "sigint_cloud: down to the cloud identity" "$log" "Successfully cleaned up provisioned Nimbus IoT resources"
  assert_not_contains "sigint_cloud: the test did not run to its own end" "$log" "Finished running test case"
  assert_cloud_clean sigint_cloud
  assert_device_clean sigint_cloud
}

host_keys() { ls /tmp/vetra-component* 2>/dev/null; true; }
HOST_KEYS_BEFORE=$(host_keys)
assert_no_host_key() {
  assert_eq "$1: no host copy of a key is left" "$HOST_KEYS_BEFORE" "$(host_keys)"
}

# Signals vetra with SIGNAL once localComponent's log holds TEXT; a second SIGNAL follows the
# first's "Interrupt signal received." when SECOND is set.
interrupt_local_component() {  # NAME SIGNAL TEXT [SECOND]
  local name=$1 sig=$2 text=$3 second=${4:-}
  rm -f "$T/interrupted-at"
  (
    if wait_for_log_line componentdeployment localComponent "$text" 900; then
      kill -"$sig" "$(vetra_pid)"
      date +%s >"$T/interrupted-at"
      if [ -n "$second" ]; then
        for _ in $(seq 100); do grep -q "Interrupt signal received." "$T/run-suite.out" && break; sleep 0.1; done
        kill -"$sig" "$(vetra_pid)" 2>/dev/null
      fi
    fi
  ) &
  local watcher=$!
  flv2q_run componentdeployment --test-id localComponent
  local ended
  ended=$(date +%s)
  kill "$watcher" 2>/dev/null; wait "$watcher" 2>/dev/null
  [ -f "$T/interrupted-at" ] && pass "$name: SIG$sig sent at \"$text\"" || fail "$name: the run never reached \"$text\""
  echo "  vetra ended $((ended - $(cat "$T/interrupted-at" 2>/dev/null || echo "$ended"))) s after SIG$sig"
  assert_eq "$name: vetra exits 0 after a handled interrupt" 0 "$rc"
  assert_contains "$name: vetra took the interrupt" "$out" "Interrupt signal received."
  assert_contains "$name: and cleaned up" "$out" "Tests execution aborted. Test resource clean up completed."
  [ -n "$second" ] && assert_contains "$name: the second signal left the clean-up running" "$out" \
    "Signal received while the interrupted run cleans up: the clean-up goes on"
  local log
  log=$(cat "$(flv2q_log componentdeployment localComponent)" 2>/dev/null)
  assert_contains "$name: the test's clean-up ran" "$log" "Executing local component deployment test cleanup"
  xmllint --noout "$(flv2q_report)" 2>/dev/null && pass "$name: the JUnit report is complete" || fail "$name: no complete JUnit report"
  assert_contains "$name: the test is marked interrupted" "$(junit_failure localComponent)" "test interrupted"
  assert_contains "$name: report.html says so" "$(cat "$T/results/$EXEC/report.html" 2>/dev/null)" 'id="interrupted"'
  assert_eq "$name: no half-written report" "" "$(find "$T/results/$EXEC" -name '*.tmp-*')"
  assert_eq "$name: list-executions shows it interrupted" "interrupted" \
    "$(cd "$T" && "$V" list-executions --json --limit 0 | jq -r --arg id "$EXEC" '.[] | select(.executionId == $id) | .state')"
  assert_cloud_clean "$name"
  assert_device_clean "$name"
  assert_no_host_key "$name"
}

case_sigterm_provisioning() { interrupt_local_component sigterm_provisioning TERM "Provisioning Nimbus resources"; }
case_sighup_provisioning() { interrupt_local_component sighup_provisioning HUP "Provisioning Nimbus resources"; }
case_sighup_running() { interrupt_local_component sighup_running HUP "Verifying upgraded local deployment..."; }
case_sigterm_running() { interrupt_local_component sigterm_running TERM "Verifying upgraded local deployment..." second; }

# kill -9 of vetra and of fernqual at TEXT; then the next run must pass and leave nothing.
kill_local_component() {  # NAME TEXT
  local name=$1 text=$2
  rm -f "$T/killed-at"
  (
    if wait_for_log_line componentdeployment localComponent "$text" 900; then
      v=$(vetra_pid)
      kill -KILL "$v" $(pgrep -P "$v") 2>/dev/null
      date +%s >"$T/killed-at"
    fi
  ) &
  local watcher=$!
  flv2q_run componentdeployment --test-id localComponent
  wait "$watcher" 2>/dev/null
  [ -f "$T/killed-at" ] && pass "$name: killed at \"$text\"" || fail "$name: the run never reached \"$text\""
  sleep 1
  assert_eq "$name: no test-case process outlived the kill by a second" "" \
    "$(ps -eo pid=,args= | grep -F -- "-test-artifacts-path $T/" | grep -v grep)"
  flv2q_run componentdeployment --test-id localComponent
  grep -qE "Cleaned up what execution [0-9a-f-]+ left for test case localComponent" <<<"$out" &&
    pass "$name: the next start swept what the killed run named" ||
    fail "$name: no sweep of the killed run: $(grep -E 'execution .* left' <<<"$out")"
  assert_eq "$name: the next run-suite exits 0" 0 "$rc"
  assert_eq "$name: and passes" 1 "$(passed_count)"
  assert_cloud_clean "$name"
  assert_device_clean "$name"
  assert_no_host_key "$name"
}

case_sigkill_provisioning() { kill_local_component sigkill_provisioning "Provisioning Nimbus resources"; }
case_sigkill_running() { kill_local_component sigkill_running "Verifying upgraded local deployment..."; }

case_sshd_killed() {
  # Once localComponent provisions (its next step writes files to the device), every process
  # of the device's sshd is killed. The run must end by itself within the bound.
  local bound=300
  (
    wait_for_log_line componentdeployment localComponent "Provisioning Nimbus resources" 600 || exit 0
    sshds="$PID $(ps -eo pid=,ppid=,comm= | awk -v p="$PID" '$2 == p && $3 ~ /^sshd/ {print $1}')"
    kill -KILL $sshds 2>/dev/null
    date +%s >"$T/killed-at"
    for ((i = 0; i < bound; i++)); do [ -z "$(vetra_pid)" ] && exit 0; sleep 1; done
    echo hung >"$T/hung"
    kill -INT "$(vetra_pid)" 2>/dev/null
  ) &
  local watcher=$!
  flv2q_run componentdeployment --test-id localComponent
  local ended
  ended=$(date +%s)
  wait "$watcher" 2>/dev/null
  [ -f "$T/killed-at" ] && pass "sshd_killed: sshd killed during the set-up" || fail "sshd_killed: the set-up never started"
  [ ! -f "$T/hung" ] && pass "sshd_killed: vetra ended by itself within $bound s" || fail "sshd_killed: vetra hung"
  echo "  vetra ended $((ended - $(cat "$T/killed-at" 2>/dev/null || echo "$ended"))) s after the kill"
  assert_eq "sshd_killed: run-suite exits 0" 0 "$rc"
  assert_contains "sshd_killed: localComponent fails its set-up on the device" "$(junit_failure localComponent)" \
    "Encountered error configuring resources in DUT: "
  assert_eq "sshd_killed: no test-case process is left" "" \
    "$(ps -eo pid=,args= | grep -F -- "-test-artifacts-path $T/" | grep -v grep)"
  assert_cloud_clean sshd_killed
}

for c in $CASES; do
  flv2q_emu DELETE /_emu/faults >/dev/null
  flv2q_emu DELETE /_emu/log >/dev/null
  rm -f "$T/forced.out"
  echo "--- $c"
  t0=$(date +%s)
  "case_$c"
  echo "--- $c took $(($(date +%s) - t0)) s"
done

finish
