#!/usr/bin/env bash
# vetra run-suite end to end on an installed tree: the DEMO suite, group and test
# selection, state machine routing, user data checks, interrupts and crash reporting.
source "$(dirname "$0")/lib.sh"

new_tree T
V="$T/bin/vetra"
cd "$T"

latest_exec() { ls -t "$T/results" | head -1; }
exec_state() {  # ID -> stored state
  mdb_dump -p -s execs "$T/internal/db" 2>/dev/null | grep -A1 "^ $1_state$" | tail -1 | sed 's/^ //'
}

# --- The full DEMO run.
out=$("$V" run-suite --suite-id DEMO_1.0.0 --pool-id demo-pool 2>&1); rc=$?
assert_eq "DEMO run exits 0" 0 $rc
id=$(latest_exec)
[ -f "$T/results/$id/DEMO_Report.xml" ] && pass "JUnit report written" || fail "no DEMO_Report.xml"
[ -f "$T/results/$id/nimbusiotvetra_report.xml" ] && pass "qualification report for a full run" || fail "no qualification report"
assert_contains "summary printed" "$out" "========== Test Summary =========="
assert_contains "failure reason in summary" "$out" "Reason: [Error: demo] expected 2, measured 3"
assert_contains "reporting group ran after the host group passed" "$out" "reporting: 		FAILED"
xmllint --noout "$T/results/$id/DEMO_Report.xml" && pass "JUnit report is well-formed XML" || fail "JUnit report not XML"
assert_eq "execution stored as stopped" "stopped" "$(exec_state "$id")"
assert_log_format "test_manager.log of a suite run" "$T/results/$id/logs/test_manager.log"

# --- Group and test selection.
out=$("$V" run-suite --suite-id DEMO_1.0.0 --pool-id demo-pool --group-id host 2>&1); rc=$?
id=$(latest_exec)
assert_eq "one group exits 0" 0 $rc
[ -f "$T/results/$id/nimbusiotvetra_report.xml" ] && fail "qualification report for a group run" || pass "no qualification report for a group run"
assert_not_contains "other group not run" "$(cat "$T/results/$id/DEMO_Report.xml")" 'name="reporting"'

out=$("$V" run-suite --suite-id DEMO_1.0.0 --pool-id demo-pool --group-id host --test-id host_command 2>&1)
id=$(latest_exec)
report=$(cat "$T/results/$id/DEMO_Report.xml")
assert_contains "selected test ran" "$report" 'name="host_command"'
assert_not_contains "other test not run" "$report" 'name="context_lookup"'

out=$("$V" run-suite --suite-id DEMO_1.0.0 --pool-id demo-pool --group-id nosuch 2>&1); rc=$?
assert_eq "unknown group exits 1" 1 $rc
assert_contains "unknown group message" "$out" "invalid group Ids provided: nosuch. Please provide valid group Ids. You can run the 'list-groups' command to see all the valid group Ids"
assert_contains "unable to run line" "$out" "Unable to run suite DEMO version 1.0.0 on device pool demo-pool"
assert_contains "could not run line" "$out" "Could not run suite. Verify suite and/or pool id."

out=$("$V" run-suite --suite-id DEMO_1.0.0 --pool-id demo-pool --skip-group-id host,reporting 2>&1); rc=$?
id=$(latest_exec)
assert_eq "skipping every group exits 0" 0 $rc
report=$(cat "$T/results/$id/DEMO_Report.xml")
assert_contains "skipping every group runs host" "$report" 'name="host"'
assert_contains "skipping every group runs reporting" "$report" 'name="reporting"'

out=$("$V" run-suite --suite-id DEMO_1.0.0 --pool-id nopool 2>&1); rc=$?
assert_eq "unknown pool exits 1" 1 $rc
assert_contains "unknown pool message" "$out" "Unable to setup devices"

# --- A suite of our own: routing, user data, interrupts.
S="$T/tests/E2E_1.0.0/suite"
mkdir -p "$S/a/ok" "$S/a/waits" "$S/b/fails"
cp "$T/tests/DEMO_1.0.0/suite/lib/vetra_api.sh" "$S/api.sh"
cat >"$S/suite.json" <<'JSON'
{"id":"E2E_1.0.0","title":"e2e","details":"e2e","userDataRequired":true}
JSON
cat >"$S/userdata_schema.json" <<'JSON'
{"type":"object","required":["mode"],"properties":{"mode":{"type":"string","enum":["quick","wait","deaf","journal"]}}}
JSON
echo '{"id":"a","title":"a","details":"a"}' >"$S/a/group.json"
echo '{"id":"b","title":"b","details":"b"}' >"$S/b/group.json"
for t in a/ok a/waits b/fails; do
  n=$(basename $t)
  echo '{"id":"'$n'","title":"'$n'","details":"d","requireDUT":false,"execution":{"timeout":60000,"linux":{"cmd":"./run.sh"},"mac":{"cmd":"./run.sh"},"win":{"cmd":"x"}}}' >"$S/$t/test.json"
done
cat >"$S/a/ok/run.sh" <<'SH'
#!/bin/sh
. ../../api.sh
vetra_pass
SH
cat >"$S/a/waits/run.sh" <<'SH'
#!/bin/sh
# Quick mode passes at once; wait mode polls until the runner asks it to stop.
. ../../api.sh
# Clean-up mode (a killed run's sweep): delete what the journal names, then the journal.
if [ "$VETRA_CLEANUP_ONLY" = 1 ]; then
  sed -n 's/.*"name": *"\([^"]*\)".*/\1/p' "$VETRA_CLEANUP_JOURNAL" | while read -r f; do rm -f "$f"; done
  rm -f "$VETRA_CLEANUP_JOURNAL"
  echo "swept" >"$VETRA_MARK.swept"
  exit 0
fi
mode=$(vetra_context userData.mode | tr -d '"')
[ "$mode" = quick ] && { vetra_pass; exit 0; }
# Journal mode: a "resource" named in the journal before it is made, a temporary file, a child.
if [ "$mode" = journal ]; then
  printf '{"entries":[{"kind":"file","name":"%s"}]}\n' "$VETRA_MARK.resource" >"$VETRA_CLEANUP_JOURNAL"
  touch "$VETRA_MARK.resource"
  echo secret >"$TMPDIR/key"
  sleep 300 &
  echo "waiting for cancellation"
  wait
fi
# Deaf mode never asks: it ignores the cancellation.
[ "$mode" = deaf ] && { echo "waiting for cancellation"; sleep 60; exit 0; }
echo "waiting for cancellation"
while :; do
  case "$(vetra_call pollForNotifications)" in
    *'"cancellationRequested":true'*) echo "cancellation seen" >"$VETRA_MARK"; exit 0 ;;
  esac
  sleep 0.2
done
SH
cat >"$S/b/fails/run.sh" <<'SH'
#!/bin/sh
. ../../api.sh
vetra_fail "b always fails"
SH
chmod +x "$S"/*/*/run.sh
cat >"$S/state_machine.json" <<'JSON'
{
  "Comment": "e2e", "StartAt": "RUN_B",
  "States": {
    "RUN_B": {"Type": "RunTask", "TestGroup": "b", "ResultVar": "b_passed", "Next": "CHECK_B"},
    "CHECK_B": {"Type": "Choice", "Choices": [{"Expression": "{{$.b_passed}} == true", "Next": "RUN_A"}], "Default": "RUN_MISSING"},
    "RUN_MISSING": {"Type": "RunTask", "TestGroup": "nosuch", "Next": "RUN_A",
                    "Catch": [{"ErrorEquals": ["RunTaskError"], "Next": "CAUGHT"}]},
    "CAUGHT": {"Type": "LogMessage", "Level": "info", "Message": "missing group caught", "Next": "RUN_A"},
    "RUN_A": {"Type": "RunTask", "TestGroup": "a", "ResultVar": "a_passed", "Next": "REPORT"},
    "REPORT": {"Type": "Report", "Next": "Succeed"},
    "Succeed": {"Type": "Succeed"}, "Fail": {"Type": "Fail"}
  }
}
JSON
echo '{"mode":"quick"}' >"$T/configs/quick.json"
echo '{"mode":"wait"}' >"$T/configs/wait.json"
echo '{"mode":"deaf"}' >"$T/configs/deaf.json"
echo '{"mode":"journal"}' >"$T/configs/journal.json"
echo '{"mode":"slow"}' >"$T/configs/bad.json"
export VETRA_MARK="$T/mark"

out=$("$V" run-suite --suite-id E2E_1.0.0 --pool-id demo-pool --userdata quick.json 2>&1); rc=$?
assert_eq "routing suite exits 0" 0 $rc
assert_contains "failed group routes to the default branch" "$out" "The groupId 'nosuch' does not exist in suite 'E2E_1.0.0'"
assert_contains "RunTask error caught" "$out" "missing group caught"
assert_contains "group a ran" "$(cat "$T/results/$(latest_exec)/E2E_Report.xml")" 'name="ok"'

out=$("$V" run-suite --suite-id E2E_1.0.0 --pool-id demo-pool --userdata bad.json 2>&1); rc=$?
assert_eq "user data against the schema exits 1" 1 $rc
assert_contains "user data message" "$out" "Failed to verify input userdata file"
assert_contains "user data violation" "$out" "mode must be one of the following"

out=$("$V" run-suite --suite-id E2E_1.0.0 --pool-id demo-pool 2>&1); rc=$?
assert_eq "missing required user data exits 1" 1 $rc
assert_contains "missing user data message" "$out" "Required field userdata is missing"

# SIGINT while a test case waits: it sees the cancellation, clean-up completes, exit 0.
rm -f "$VETRA_MARK"
"$V" run-suite --suite-id E2E_1.0.0 --pool-id demo-pool --userdata wait.json >"$T/int.out" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -q "waiting for cancellation" "$T/int.out" && break; sleep 0.1; done
kill -INT $pid
wait $pid; rc=$?
out=$(cat "$T/int.out")
assert_eq "interrupted run exits 0" 0 $rc
assert_contains "interrupt logged" "$out" "Interrupt signal received."
assert_contains "clean-up logged" "$out" "Tests execution aborted. Test resource clean up completed."
[ -f "$VETRA_MARK" ] && pass "test case saw the cancellation" || fail "test case did not see the cancellation"
assert_eq "interrupted execution stored" "interruptReported" "$(exec_state "$(latest_exec)")"

# SIGHUP (the terminal or SSH session closed), then a second signal during the clean-up: the
# same clean-up, not cut short; the reports are written completely, the test marked.
rm -f "$VETRA_MARK"
"$V" run-suite --suite-id E2E_1.0.0 --pool-id demo-pool --userdata wait.json >"$T/hup.out" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -q "waiting for cancellation" "$T/hup.out" && break; sleep 0.1; done
kill -HUP $pid
for _ in $(seq 50); do grep -q "Interrupt signal received." "$T/hup.out" && break; sleep 0.1; done
kill -TERM $pid
wait $pid; rc=$?
out=$(cat "$T/hup.out")
id=$(latest_exec)
assert_eq "hung-up run exits 0" 0 $rc
assert_contains "hang-up taken as an interrupt" "$out" "Interrupt signal received."
assert_contains "second signal leaves the clean-up running" "$out" \
  "Signal received while the interrupted run cleans up: the clean-up goes on"
assert_contains "and the clean-up completes" "$out" "Tests execution aborted. Test resource clean up completed."
[ -f "$VETRA_MARK" ] && pass "hung-up test case saw the cancellation" || fail "hung-up test case did not see it"
assert_eq "hung-up execution stored" "interruptReported" "$(exec_state "$id")"
xmllint --noout "$T/results/$id/E2E_Report.xml" && pass "interrupted run's JUnit report is complete XML" ||
  fail "no complete JUnit report after the interrupt"
junit=$(cat "$T/results/$id/E2E_Report.xml" 2>/dev/null)
assert_contains "the interrupted test is marked" "$junit" "test interrupted"
assert_contains "the tests that ended before are in it" "$junit" 'name="fails"'
assert_contains "report.html says the run was interrupted" "$(cat "$T/results/$id/report.html" 2>/dev/null)" \
  'id="interrupted"'
assert_eq "no half-written report" "" "$(find "$T/results/$id" -name '*.tmp-*')"
assert_contains "list-executions shows it interrupted" "$("$V" list-executions --json --limit 0 | jq -r --arg id "$id" \
  '.[] | select(.executionId == $id or .id == $id) | .state')" "interrupted"

# A test case that ignores the cancellation is ended after the grace, not waited for.
"$V" run-suite --suite-id E2E_1.0.0 --pool-id demo-pool --userdata deaf.json >"$T/deaf.out" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -q "waiting for cancellation" "$T/deaf.out" && break; sleep 0.1; done
t0=$(date +%s)
kill -TERM $pid
wait $pid; rc=$?
took=$(($(date +%s) - t0))
assert_eq "deaf run exits 0" 0 $rc
[ "$took" -lt 30 ] && pass "deaf test case ended after the grace ($took s)" || fail "deaf test case waited for: $took s"
assert_contains "the console says why" "$(cat "$T/deaf.out")" "Test case waits did not take the cancellation within 10 s: ending it"

# SIGKILL: the next run-suite reports the dead execution once, through a vetra_crash ping
# to the metrics endpoint (the local cloud emulator here).
EMU_OUT="$T/emulator.out"
"$BUILD_DIR/tools/nimbus-emulator/nimbus-emulator" --port 0 >"$EMU_OUT" 2>"$T/emulator.err" &
emu=$!
CLEANUP+=("kill $emu 2>/dev/null")
for _ in $(seq 50); do [ -s "$EMU_OUT" ] && break; sleep 0.1; done
emu_port=$(head -n1 "$EMU_OUT")
export NIMBUS_ENDPOINT_URL="http://127.0.0.1:$emu_port"
export NIMBUS_ACCESS_KEY_ID=NIMBUSEMULATORKEY NIMBUS_SECRET_ACCESS_KEY=nimbus-emulator-secret
# The killed run's test case had named a resource in its journal, written a temporary file and
# started a child: the child dies with the runner, the next start deletes the rest.
rm -f "$VETRA_MARK".*
"$V" run-suite --suite-id E2E_1.0.0 --pool-id demo-pool --userdata journal.json >"$T/kill.out" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -q "waiting for cancellation" "$T/kill.out" && break; sleep 0.1; done
killed=$(latest_exec)
kill -KILL $pid; wait $pid 2>/dev/null
sleep 1
assert_eq "no process of the killed run is left a second after the kill" "" "$(pgrep -f "$S/a/waits"; pgrep -fx 'sleep 300')"
run_dir=$(dirname "$(find "$T/results/$killed" -name .vetra-run.json)")
[ -f "$VETRA_MARK.resource" ] && [ -f "$run_dir/cleanup-journal.json" ] && [ -f "$run_dir/.tmp/key" ] &&
  pass "the killed run left its resource, journal and temporary file" ||
  fail "the killed run's leftovers are not as expected: $(ls -A "$VETRA_MARK".* "$run_dir" "$run_dir/.tmp" 2>&1 | tr '\n' ' ')"
assert_eq "killed execution left running" "running" "$(exec_state "$killed")"
curl -s -X DELETE "$NIMBUS_ENDPOINT_URL/_emu/metrics/batches" >/dev/null
out=$("$V" run-suite --suite-id DEMO_1.0.0 --pool-id demo-pool --group-id host 2>&1)
assert_contains "the sweep names what it deletes" "$out" "Cleaning up what execution $killed left for test case waits: file $VETRA_MARK.resource"
assert_contains "and says it is done" "$out" "Cleaned up what execution $killed left for test case waits"
[ -f "$VETRA_MARK.swept" ] && pass "the test case ran in clean-up mode" || fail "no clean-up run"
[ -e "$VETRA_MARK.resource" ] || [ -e "$run_dir/cleanup-journal.json" ] || [ -e "$run_dir/.tmp" ] || [ -e "$run_dir/.vetra-run.json" ] &&
  fail "the sweep left something: $(ls -A "$run_dir")" || pass "resource, journal, temporary folder and record are gone"
assert_contains "the DEMO run still ran" "$out" "========== Test Summary =========="
assert_contains "dangling execution reported" "$out" "Detected dangling past execution - marking it as detected"
assert_eq "dangling execution marked" "crashReported" "$(exec_state "$killed")"
batches=$(curl -s "$NIMBUS_ENDPOINT_URL/_emu/metrics/batches")
assert_contains "vetra_crash ping sent" "$batches" '"name":"vetra_crash"'
assert_contains "crash ping names the execution" "$batches" "$killed"
assert_contains "signed batches carry the host dimensions" "$batches" '"host_os":"linux"'
out=$("$V" run-suite --suite-id DEMO_1.0.0 --pool-id demo-pool --group-id host 2>&1)
assert_not_contains "reported only once" "$out" "Detected dangling past execution"
assert_not_contains "and swept only once" "$out" "Cleaning up what execution"
out=$("$V" cleanup --suite-id DEMO_1.0.0 --pool-id demo-pool 2>&1); rc=$?
assert_eq "cleanup with nothing left exits 0" 0 $rc
assert_contains "cleanup says what it did" "$out" "Clean-up of past executions: 0 cleaned up, 0 could not be, 0 on other device pools"
unset NIMBUS_ENDPOINT_URL NIMBUS_ACCESS_KEY_ID NIMBUS_SECRET_ACCESS_KEY
out=$("$V" list-suites 2>&1)
assert_contains "list-suites shows the DEMO suite" "$out" '"id": "DEMO_1.0.0"'

finish
