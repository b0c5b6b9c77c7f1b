#!/usr/bin/env bash
# Execution history, re-running what failed, and the HTML report in a real browser, end to end
# on the DEMO suite.
source "$(dirname "$0")/lib.sh"

new_tree T
V="$T/bin/vetra"
cd "$T"

# Every vetra process makes a results folder: take the newest right after the run of interest.
latest_exec() { ls -t "$T/results" | head -1; }
executions() { "$V" list-executions --json --limit 0; }

# --- A full DEMO run: reporting/reported_failure fails.
out=$("$V" run-suite --suite-id DEMO_1.0.0 --pool-id demo-pool 2>&1); rc=$?
first=$(latest_exec)
assert_eq "first run exits 0" 0 $rc
html="$T/results/$first/report.html"
[ -f "$html" ] && pass "report.html beside the JUnit report" || fail "no report.html in $T/results/$first"
assert_contains "the HTML report's path is printed" "$out" "Path to HTML Report: "

# --- Retry: only the failed test runs again, as a new execution that names the first.
out=$("$V" run-suite --retry "$first" 2>&1); rc=$?
second=$(latest_exec)
assert_eq "retry exits 0" 0 $rc
assert_contains "retry announced" "$out" "Retrying 1 failed or errored test case(s) of execution $first"
report=$(cat "$T/results/$second/DEMO_Report.xml")
assert_contains "the failed test ran again" "$report" 'name="reported_failure"'
for t in host_command context_lookup skip_example; do
  assert_not_contains "passed test $t not run again" "$report" "name=\"$t\""
done
assert_contains "one test in the retry" "$report" 'tests="1"'
assert_contains "the JUnit report names the retried execution" "$report" "<property name=\"retryOf\" value=\"$first\">"
assert_contains "the HTML report names the retried execution" "$(cat "$T/results/$second/report.html")" "$first"
[ -f "$T/results/$second/nimbusiotvetra_report.xml" ] && fail "qualification report for a retry" ||
  pass "no qualification report for a retry"

# --- The history lists both, newest first, the second naming the first.
json=$(executions); rc=$?
assert_eq "list-executions exits 0" 0 $rc
assert_eq "newest first" "$second" "$(jq -r '.[0].executionId' <<<"$json")"
assert_eq "then the first" "$first" "$(jq -r '.[1].executionId' <<<"$json")"
assert_eq "the retry names the first" "$first" "$(jq -r '.[0].retryOf' <<<"$json")"
assert_eq "the first failed once" "1" "$(jq -r '.[1].failed' <<<"$json")"
assert_eq "the first passed two" "2" "$(jq -r '.[1].passed' <<<"$json")"
assert_eq "state of a finished run" "stopped" "$(jq -r '.[1].state' <<<"$json")"
assert_eq "suite and version" "DEMO 1.0.0" "$(jq -r '.[1].suiteId + " " + .[1].suiteVersion' <<<"$json")"
assert_eq "listing commands are not suite executions" 2 "$(jq length <<<"$json")"
table=$("$V" list-executions)
assert_contains "table header" "$table" "EXECUTION ID"
row=$(grep "^$second" <<<"$table")
assert_contains "table row of the retry names the first" "$row" "$first"
assert_eq "--limit 1" 1 "$("$V" list-executions --json --limit 1 | jq length)"

# --- Errors and edge cases of --retry.
out=$("$V" run-suite --retry no-such-execution 2>&1); rc=$?
assert_eq "unknown id exits 1" 1 $rc
assert_contains "unknown id message" "$out" 'no execution with id "no-such-execution" is recorded'
"$V" run-suite --suite-id DEMO_1.0.0 --pool-id demo-pool --group-id host >/dev/null 2>&1
clean=$(latest_exec)
out=$("$V" run-suite --retry "$clean" 2>&1); rc=$?
assert_eq "nothing to retry exits 0" 0 $rc
assert_contains "nothing to retry said" "$out" "has no failed or errored test cases: nothing to retry"
out=$("$V" run-suite --retry "$first" --group-id host 2>&1); rc=$?
assert_eq "retry with a group selection exits 1" 1 $rc
assert_contains "retry with a group selection refused" "$out" "--retry cannot be combined with --group-id"

# On another pool.
jq '. + [{"id":"other-pool","sku":"demo","features":[],"devices":[{"id":"other-device","connectivity":{"protocol":"docker","containerId":"x"}}]}]' \
  "$T/configs/device.json" >"$T/device.json.new" && mv "$T/device.json.new" "$T/configs/device.json"
out=$("$V" run-suite --retry "$first" --pool-id other-pool 2>&1); rc=$?
third=$(latest_exec)
assert_eq "retry on another pool exits 0" 0 $rc
assert_eq "retry on another pool recorded" "other-pool" \
  "$(executions | jq -r --arg id "$third" '.[] | select(.executionId == $id) | .poolId')"

# The suite version gone.
mv "$T/tests/DEMO_1.0.0" "$T/DEMO_1.0.0.away"
out=$("$V" run-suite --retry "$first" 2>&1); rc=$?
mv "$T/DEMO_1.0.0.away" "$T/tests/DEMO_1.0.0"
assert_eq "retry of an uninstalled version exits 1" 1 $rc
assert_contains "uninstalled version refused" "$out" "test suite DEMO version 1.0.0 that execution $first ran is no longer installed"

# --- The HTML report in a real browser: the rendered page has one bar per test run and shows
# the failure message. Copied before the results folder is deleted below.
cp "$html" "$T/first-report.html"
CHROME=$(command -v chromium || true)
if [ -z "$CHROME" ]; then
  fail "chromium is not installed (scripts/install-deps installs it)"
else
  shot="$T/report.png"
  browse() { timeout 120 "$CHROME" --headless --no-sandbox --disable-gpu --user-data-dir="$T/chromium-profile" \
    --window-size=1400,1000 "$@" "file://$html" 2>>"$T/chromium.err"; }
  browse --screenshot="$shot" >/dev/null
  [ -s "$shot" ] && pass "screenshot taken" || fail "no screenshot (see $T/chromium.err)"
  if [ -n "${VETRA_SCREENSHOT_DIR:-}" ] && [ -s "$shot" ]; then
    mkdir -p "$VETRA_SCREENSHOT_DIR" && cp "$shot" "$VETRA_SCREENSHOT_DIR/history-report.png"
  fi
  dom=$(browse --dump-dom)
  assert_eq "one timeline bar per test run" 4 "$(grep -o '<rect class="bar ' <<<"$dom" | wc -l)"
  assert_eq "one failed bar" 1 "$(grep -o '<rect class="bar failed"' <<<"$dom" | wc -l)"
  assert_contains "failure message rendered" "$dom" "[Error: demo] expected 2, measured 3"
  # The DEMO tests write no log of their own: their output is in test_manager.log.
  assert_contains "log link rendered" "$dom" 'href="logs/test_manager.log"'
  grep -q "comparing the expected and the measured value" "$T/results/$first/logs/test_manager.log" &&
    pass "the linked log holds the test's output" || fail "the linked log lacks the test's output"
fi
for outside in '<script' 'http://' 'https://' 'src='; do
  assert_not_contains "report.html fetches nothing ($outside)" "$(cat "$T/first-report.html")" "$outside"
done

# --- A deleted results folder still lists, marked so.
rm -rf "$T/results/$first"
json=$(executions)
assert_eq "deleted results still listed" "true" \
  "$(jq -r --arg id "$first" '.[] | select(.executionId == $id) | .reportsDeleted' <<<"$json")"
assert_contains "deleted results marked in the table" "$("$V" list-executions --limit 0)" "(deleted) "

finish
