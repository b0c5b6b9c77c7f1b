#!/usr/bin/env bash
# The whole FLV2Q qualification as a user runs it: vetra run-suite without a group selection on
# the loopback SSH device, with the cloud emulator and the stand-in runtime zip. All seven tests
# pass; the qualification states run; the signed qualification report verifies with the build's
# key and names the runtime version that versionCompatibility left in product_version.json; the
# console summary and the JUnit report agree; nothing of the run is left in the cloud or on the
# device. Prints the run's wall time and each test's duration against the suite's fixed waits.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/flv2q_env.sh"
flv2q_env_setup

# The runner removes the tests' artifact folders once it has read them, so a wrapper around the
# test-case program keeps a copy of the product version file as each test case ends.
P="$T/tests/$SUITE/fernqual"
mv "$P" "$P.real"
cat >"$P" <<SH
#!/bin/sh
"$P.real" "\$@"; rc=\$?
artifacts=""
while [ \$# -gt 0 ]; do [ "\$1" = "-test-artifacts-path" ] && artifacts=\$2; shift; done
[ -f "\$artifacts/product_version.json" ] && cp "\$artifacts/product_version.json" "$T/product_version.seen"
exit \$rc
SH
chmod 755 "$P"

started=$(date +%s)
flv2q_run ""
wall=$(($(date +%s) - started))
echo "$out" | sed -n '/========== Test Summary/,$p'

assert_eq "run-suite exits 0" 0 "$rc"
report=$(flv2q_report)
xml=$(cat "$report" 2>/dev/null)
tml="$T/results/$EXEC/logs/test_manager.log"

# --- All seven tests ran and passed, and the console and the JUnit report say the same.
TESTS="preTestValidation javaVersion versionCompatibility localComponent cloudComponent flitDeploymentTest mqtt"
GROUPS_ALL="componentdeployment dependencychecks flitdeployment messaging pretestvalidation versioncompatibility"
summary() { echo "$out" | sed -n "s/^$1:[[:space:]]*\([0-9]*\).*/\1/p" | tail -1; }
assert_eq "console: 7 tests completed" 7 "$(summary 'Tests Completed')"
assert_eq "console: 7 tests passed" 7 "$(summary 'Tests Passed')"
assert_eq "console: none failed" 0 "$(summary 'Tests Failed')"
assert_eq "console: none skipped" 0 "$(summary 'Tests Skipped')"
root=$(echo "$xml" | grep -m1 '<testsuites ')
attr() { echo "$1" | sed -n "s/.* $2=\"\([^\"]*\)\".*/\1/p"; }
assert_eq "JUnit: 7 tests" 7 "$(attr "$root" tests)"
assert_eq "JUnit: tests= matches the console's completed count" "$(summary 'Tests Completed')" "$(attr "$root" tests)"
assert_eq "JUnit: failures= and errors= add up to the console's failed count" "$(summary 'Tests Failed')" \
  "$(($(attr "$root" failures) + $(attr "$root" errors)))"
assert_eq "JUnit: skipped= matches the console's skipped count" "$(summary 'Tests Skipped')" "$(attr "$root" skipped)"
assert_eq "JUnit: no errors" 0 "$(attr "$root" errors)"
junit_tests=$(echo "$xml" | sed -n 's/.*<testcase [^>]*name="\([^"]*\)".*/\1/p' | sort | tr '\n' ' ')
assert_eq "JUnit: the seven test cases" "$(echo $TESTS | tr ' ' '\n' | sort | tr '\n' ' ')" "$junit_tests"
assert_not_contains "JUnit: no failure element" "$xml" "<failure"
assert_not_contains "JUnit: no error element" "$xml" "<error"
assert_not_contains "JUnit: no skipped element" "$xml" "<skipped"
junit_groups=$(echo "$xml" | sed -n 's/.*<testsuite name="\([^"]*\)".*/\1/p' | sort | tr '\n' ' ')
console_groups=$(echo "$out" | sed -n '/^Test Groups:/,/^---/p' | sed -n 's/^    \([^:]*\):[[:space:]]*PASSED$/\1/p' | sort | tr '\n' ' ')
assert_eq "JUnit: one suite element per group" "$(echo $GROUPS_ALL | tr ' ' '\n' | sort | tr '\n' ' ')" "$junit_groups"
assert_eq "console: the same groups, each PASSED" "$junit_groups" "$console_groups"
assert_contains "console names the JUnit report" "$out" "Path to Aggregated JUnit Report: $report"

# --- The qualification states. The states do not log their names; what each leaves behind:
# the device check lets the run go on without a complaint, the gate groups (pre-test,
# dependency, version) run first and in order and let the runtime tests run, the product
# features are decided from the group results, the report state writes both reports and the
# summary, and a full run's status metric says pass.
tml_text=$(cat "$tml" 2>/dev/null)
assert_not_contains "device configuration: no complaint" "$tml_text" "ValidateDeviceConfiguration"
order=$(echo "$tml_text" | sed -n 's/.*msg=FLV2 Suite Info .*testCaseId=\([A-Za-z]*\).*/\1/p' | tr '\n' ' ')
assert_eq "the gate groups ran first, in order" "preTestValidation javaVersion versionCompatibility" \
  "$(echo $order | cut -d' ' -f1-3)"
assert_eq "then the four runtime tests" "cloudComponent flitDeploymentTest localComponent mqtt" \
  "$(echo $order | cut -d' ' -f4- | tr ' ' '\n' | sort | tr '\n' ' ' | sed 's/ $//')"
assert_not_contains "the gates let the runtime tests run" "$tml_text" "the runtime tests are not run"
metrics=$(cat "$T/results/$EXEC/logs/metrics.log" 2>/dev/null)
assert_contains "full-suite status metric: pass" "$metrics" "full_suite_run_status"
assert_contains "full-suite status metric: pass" "$(echo "$metrics" | grep full_suite_run_status)" "pass"

# --- The signed qualification report.
q="$T/results/$EXEC/nimbusiotvetra_report.xml"
[ -f "$q" ] && pass "qualification report written" || fail "no qualification report: $(echo "$out" | tail -5)"
assert_contains "console names the qualification report" "$out" "Path to Nimbus Vetra Report: $q"
zip_version=$(unzip -p "$STANDIN_ZIP" conf/nucleus-build.properties | sed -n 's/^nucleus.version=//p')
assert_eq "product_version.json holds the zip's runtime version" "{\"version\":\"$zip_version\"}" \
  "$(cat "$T/product_version.seen" 2>/dev/null)"
product=$(sed -n '/<nimbusproduct>/,/<\/nimbusproduct>/p' "$q" 2>/dev/null)
assert_eq "the report names that runtime version" "$zip_version" \
  "$(echo "$product" | sed -n 's/^\t\t<version>\(.*\)<\/version>$/\1/p')"
for f in fernleaf-nucleus-core component-deployment flit-functions messaging; do
  assert_contains "product feature $f supported" "$product" "name=\"$f\" value=\"supported\""
done
assert_eq "the report carries the suite version" "$SUITE_VERSION" "$(sed -n 's/^\t<testsuiteversion>\(.*\)<\/testsuiteversion>$/\1/p' "$q")"
for t in $TESTS; do assert_contains "the report's JUnit part holds $t" "$(cat "$q")" "name=\"$t\""; done

cache="$BUILD_DIR/CMakeCache.txt"
key=$(sed -n 's/^VETRA_REPORT_SIGNING_KEY:STRING=//p' "$cache")
keyname=$(sed -n 's/^VETRA_REPORT_SIGNING_KEY_NAME:STRING=//p' "$cache")
assert_eq "the report names the build's signing key" "$keyname" "$(sed -n 's/^\t<keyname>\(.*\)<\/keyname>$/\1/p' "$q")"
sig=$(sed -n 's/^\t<signature>\([0-9a-f]*\)<\/signature>$/\1/p' "$q")
assert_eq "signature: 128 hexadecimal digits" 128 ${#sig}
# The signature is the IV and AES-256-CBC(SHA-256 of the report with an empty signature
# element, PKCS #7 padded): decrypting it with the build's key gives that digest and a block
# of sixteen 0x10 bytes.
signed=$(sed "s/<signature>$sig<\/signature>/<signature><\/signature>/" "$q" | sha256sum | cut -d' ' -f1)
decrypted=$(echo "${sig:32}" | xxd -r -p | openssl enc -d -aes-256-cbc -K "$key" -iv "${sig:0:32}" -nopad 2>/dev/null | xxd -p | tr -d '\n')
assert_eq "signature verifies with the build's key" "${signed}$(printf '10%.0s' $(seq 16))" "$decrypted"
tampered=$(sed "s/<signature>$sig<\/signature>/<signature><\/signature>/; s/<version>$zip_version</<version>9.9.9</" "$q" | sha256sum | cut -d' ' -f1)
[ "$tampered" != "$signed" ] && [ "${decrypted:0:64}" != "$tampered" ] && pass "a changed version would not verify" ||
  fail "the digest does not depend on the version"

# --- Nothing is left.
assert_eq "the emulator holds nothing of the run" "" "$(flv2q_cloud_leftovers)"
assert_eq "the device holds nothing of the run" "" "$(flv2q_device_leftovers)"
assert_eq "no secret in any log of the run" "" "$(grep -rl -e nimbus-emulator-secret -e 'PRIVATE KEY' "$T/results/$EXEC")"

# --- Time: the run against the suite's fixed waits. A verification poll waits its initial
# wait and one interval before its first look (30 + 10 s; 10 + 5 s for the Flit message poll);
# every runtime test's clean-up pauses 10 s before uninstalling.
#   localComponent      tool wait, verify, upgrade wait, verify upgrade: 4 x 40 + 10
#   cloudComponent      tool wait, verify, verify cloud update:          3 x 40 + 10
#   flitDeploymentTest  Flit role check 10, creation 40, deployment 40, message 15, + 10
#   mqtt                recipe pause 10, creation 40, deployment 40, pre-publish 10,
#                       post-publish 30, + 10
# The JUnit report times groups (the test cases report no duration of their own); a test's
# time is the span of its own log, from its first line to its last.
declare -A FLOOR=([preTestValidation]=0 [javaVersion]=0 [versionCompatibility]=0 [localComponent]=170
  [cloudComponent]=130 [flitDeploymentTest]=115 [mqtt]=140)
declare -A GROUP=([preTestValidation]=pretestvalidation [javaVersion]=dependencychecks
  [versionCompatibility]=versioncompatibility [localComponent]=componentdeployment
  [cloudComponent]=componentdeployment [flitDeploymentTest]=flitdeployment [mqtt]=messaging)
log_span() {  # FILE: seconds from its first entry to its last
  local first last
  first=$(grep -o '^time="[^"]*"' "$1" 2>/dev/null | head -1 | cut -d'"' -f2)
  last=$(grep -o '^time="[^"]*"' "$1" 2>/dev/null | tail -1 | cut -d'"' -f2)
  [ -n "$first" ] && echo $(($(date -d "$last" +%s) - $(date -d "$first" +%s)))
}
floor=0 tests_sum=0
printf '%-22s %-22s %10s %10s %10s\n' test group "group (s)" "test (s)" "floor (s)"
for t in $TESTS; do
  g=${GROUP[$t]}
  gt=$(echo "$xml" | sed -n "s/.*<testsuite name=\"$g\"[^>]* time=\"\([0-9]*\)\".*/\1/p" | head -1)
  d=$(log_span "$(flv2q_log "$g" "$t")")
  [ -n "$d" ] && pass "$t: duration from its log" || fail "$t: no log to time"
  printf '%-22s %-22s %10s %10s %10s\n' "$t" "$g" "${gt:-?}" "${d:-?}" "${FLOOR[$t]}"
  floor=$((floor + FLOOR[$t]))
  tests_sum=$((tests_sum + ${d:-0}))
done
printf '%-22s %-22s %10s %10s %10s\n' "all" "" "$(attr "$root" time)" "$tests_sum" "$floor"
echo "full run wall time: $wall s; floor (fixed waits): $floor s; ratio wall/floor: $(echo "scale=2; $wall / $floor" | bc)"
[ "$wall" -ge "$floor" ] && pass "the run took at least the suite's waits" || fail "the run was shorter than its fixed waits"

finish
