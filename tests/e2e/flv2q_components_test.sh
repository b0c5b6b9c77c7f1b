#!/usr/bin/env bash
# The FLV2Q suite's two component deployment tests, localComponent and cloudComponent, run by
# vetra on the loopback SSH device with the stand-in runtime and the cloud emulator: both pass,
# the cloud update really replaces the running component, and afterwards neither the cloud nor
# the device holds anything of the run.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/flv2q_env.sh"
flv2q_env_setup

# The tests' clean-up removes the component's logs and the runtime's files, so a watcher notes
# their line counts and the private key's mode and owner while the run goes on.
watch_logs() {
  while :; do
    # One visit to the device per round: in a container each costs a process start.
    flv2q_on_device sh -c '
      for tag in initialDeployment upgradedDeployment Updated; do
        f=/tmp/vetra-fernleaf-$tag.log
        [ -f "$f" ] && echo "$tag $(wc -l <"$f")"
      done
      key=$(stat -c "%a:%U" "$1/privKey.key" 2>/dev/null) && echo "key $key"
      [ -e "$2/privKey.key" ] && echo "key-in-scratch"
      true' sh "$RUNTIME_ROOT" "$SCRATCH_DIR"
    sleep 0.5
  done >"$T/component-logs.seen" 2>/dev/null
}
watch_logs &
watcher=$!
CLEANUP+=("kill $watcher 2>/dev/null")

started=$(date +%s)
flv2q_run componentdeployment
kill $watcher 2>/dev/null
echo "componentdeployment group took $(($(date +%s) - started)) s"

assert_eq "run-suite exits 0" 0 "$rc"
assert_eq "both tests passed" "2" "$(echo "$out" | sed -n 's/.*Tests Passed:[[:space:]]*\([0-9]*\).*/\1/p' | head -1)"
xml=$(cat "$(flv2q_report)" 2>/dev/null)
for t in localComponent cloudComponent; do assert_contains "JUnit report holds $t" "$xml" "name=\"$t\""; done
assert_not_contains "no failures in the JUnit report" "$xml" '<failure'
assert_not_contains "no errors in the JUnit report" "$xml" '<error'
local_log=$(cat "$(flv2q_log componentdeployment localComponent)" 2>/dev/null)
cloud_log=$(cat "$(flv2q_log componentdeployment cloudComponent)" 2>/dev/null)
assert_contains "the runtime came up with its tool" "$local_log" "Waiting for Nucleus to finish Cli deployment"
assert_contains "local upgrade verified" "$local_log" "Verifying upgraded local deployment..."
assert_contains "cloud update verified" "$cloud_log" "Verifying upgraded component..."
assert_not_contains "no set-up error in the local test" "$local_log" "Setup Error"
assert_not_contains "no set-up error in the cloud test" "$cloud_log" "Setup Error"
assert_not_contains "every clean-up step of the local test succeeded" "$local_log" "Cleanup failed with at least one error"
assert_eq "the private key on the device is root's, mode 600" "key 600:root" \
  "$(grep '^key ' "$T/component-logs.seen" | sort -u | tr '\n' ' ' | sed 's/ $//')"
assert_eq "the private key never lay in the scratch folder" 0 "$(grep -c '^key-in-scratch' "$T/component-logs.seen")"

# The emulator gives the data and credentials endpoints addresses of their own: a runtime
# configured with one in the other's place would fetch its credentials elsewhere.
assert_eq "the runtime fetched its credentials at the credentials endpoint only" "127.0.0.2:$EMU_PORT" \
  "$(flv2q_emu GET /_emu/log | jq -r '[.[] | select(.service == "device" and .operation == "GetCredentials") | .host] | unique | join(",")')"

# Each deployment's script ran and kept running: its log grew while the tests watched it.
grew() {  # TAG: the largest count seen is above the smallest
  local counts
  counts=$(awk -v t="$1" '$1 == t {print $2}' "$T/component-logs.seen" | sort -n | uniq)
  [ "$(echo "$counts" | grep -c .)" -ge 2 ]
}
for tag in initialDeployment upgradedDeployment Updated; do
  grew $tag && pass "/tmp/vetra-fernleaf-$tag.log gained lines" || fail "/tmp/vetra-fernleaf-$tag.log did not grow"
done
# Only the cloud's script writes the Updated log: the cloud deployment replaced the locally
# deployed 1.0.0, and the runtime applied it from the cloud (its log, pulled by the test).
nucleus_log="$T/results/$EXEC/logs/cloudComponent-nucleus.log"
[ "$(grep -c 'deployment succeeded deploymentId=cloud-' "$nucleus_log" 2>/dev/null)" -ge 2 ] &&
  pass "the runtime applied the tool's and the component's cloud deployments" ||
  fail "fewer than two cloud deployments applied: $(grep -i 'deployment' "$nucleus_log" 2>/dev/null | tail -5)"

left=$(flv2q_cloud_leftovers)
assert_eq "the emulator holds nothing of the run" "" "$left"
assert_eq "the shared thing group stays" "vetra-flv2-test-group" \
  "$(flv2q_emu GET /_emu/state | jq -r '.services.iot.thingGroups | keys[]')"
assert_eq "the device holds nothing of the run" "" "$(flv2q_device_leftovers)"
for tag in initialDeployment upgradedDeployment Updated; do
  [ ! -e /tmp/vetra-fernleaf-$tag.log ] && pass "no $tag log left" || fail "/tmp/vetra-fernleaf-$tag.log left"
done
assert_eq "no secret in any log of the run" "" "$(grep -rl -e nimbus-emulator-secret -e 'PRIVATE KEY' "$T/results/$EXEC")"

finish
