#!/usr/bin/env bash
# What a new user gets wrong first, and what the FLV2Q run tells them, on the qualification
# bench: a device pool without the "os" feature and one whose "arch" is "sparc" are refused
# before any test starts, each problem named with the values expected, and vetra exits 1; a run
# without NIMBUS_REGION ends each test as an execution error whose cause (the test program's
# own error line) the console summary, the JUnit report and report.html show. No secret of the
# run appears in any of them. Prints the console and JUnit excerpts.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/flv2q_env.sh"
flv2q_env_setup

good_pool=$(cat "$T/configs/device.json")
# The pool with its features replaced by FEATURES (a JSON array).
pool_with() { jq --argjson f "$1" '.[0].features = $f' <<<"$good_pool" >"$T/configs/device.json"; }
secrets_in() {  # TEXT: the run's secrets found in it, one per line
  local s
  for s in nimbus-emulator-secret "$(cat "$KEY" 2>/dev/null | sed -n 2p)"; do
    [ -n "$s" ] && [[ "$1" == *"$s"* ]] && echo "$s"
  done
  true
}

# --- Pools that no FLV2Q test can use stop the run before its first test.
check_refused() {  # NAME FEATURES WANTED-LINE...
  local name=$1 features=$2
  shift 2
  pool_with "$features"
  flv2q_run pretestvalidation
  echo "--- $name: console"
  echo "$out" | grep -E 'level=error' | sed 's/^time="[^"]*" //'
  assert_eq "$name: vetra exits 1" 1 "$rc"
  local want
  for want in "$@"; do assert_contains "$name: names the problem" "$out" "$want"; done
  assert_contains "$name: says no test started" "$out" "Device pool 'flv2q-pool' cannot run suite FLV2Q: no test was started."
  assert_eq "$name: no test ran" "" "$(ls "$T/results/$EXEC/logs" 2>/dev/null | grep '__')"
  assert_not_contains "$name: no test summary" "$out" "Test Summary"
  assert_eq "$name: nothing secret on the console" "" "$(secrets_in "$out")"
}
check_refused "pool without os" '[{"name":"arch","value":"x86_64"}]' \
  "Feature 'os' is missing from device pool 'flv2q-pool'. Please provide one of the following values in device.json: [linux]"
check_refused "arch sparc" '[{"name":"os","value":"linux"},{"name":"arch","value":"sparc"}]' \
  "Invalid value 'sparc' for feature 'arch'. Please provide one of the following values in device.json: [x86_64, armv6l, armv7l, aarch64]"
echo "$good_pool" >"$T/configs/device.json"

# --- No NIMBUS_REGION: the test program stops at once; its reason reaches every report.
region=$NIMBUS_REGION
unset NIMBUS_REGION
flv2q_run pretestvalidation
export NIMBUS_REGION=$region
cause="Failed to start test with error: a region is required to make a nimbus session"
echo "--- no NIMBUS_REGION: console summary"
echo "$out" | sed -n '/^Failed Tests:/,/^----/p'
xml=$(cat "$(flv2q_report)" 2>/dev/null)
echo "--- no NIMBUS_REGION: JUnit"
echo "$xml" | sed -n '/<testcase /,/<\/testcase>/p'
html=$(cat "$T/results/$EXEC/report.html" 2>/dev/null)
assert_eq "no NIMBUS_REGION: vetra exits 0" 0 "$rc"
assert_contains "no NIMBUS_REGION: the summary keeps the reason" "$out" "            Reason: execution error"
assert_contains "no NIMBUS_REGION: and names the cause under it" "$out" \
  "            Reason: execution error
            Cause: $cause"
assert_contains "no NIMBUS_REGION: JUnit keeps the error text" "$xml" "<error>execution error</error>"
assert_contains "no NIMBUS_REGION: JUnit's system-err holds the cause" "$xml" "<system-err>$cause</system-err>"
assert_contains "no NIMBUS_REGION: report.html shows the cause beside the result" "$html" \
  "<pre class=\"msg cause\">Cause: $cause</pre>"
assert_eq "no NIMBUS_REGION: nothing secret in the console, JUnit or report.html" "" \
  "$(secrets_in "$out$xml$html")"

finish
