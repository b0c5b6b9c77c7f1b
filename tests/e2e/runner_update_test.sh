#!/usr/bin/env bash
# The runner-update check of a qualification suite against the local cloud emulator: its
# first line reaches standard output before the prompt and test_manager.log holds it once.
source "$(dirname "$0")/lib.sh"

new_tree T
V="$T/bin/vetra"
cd "$T"

# A qualification suite id: the DEMO suite's test cases under the name FLV2Q_1.0.0.
cp -r "$T/tests/DEMO_1.0.0" "$T/tests/FLV2Q_1.0.0"
jq '.id = "FLV2Q_1.0.0"' "$T/tests/DEMO_1.0.0/suite/suite.json" >"$T/tests/FLV2Q_1.0.0/suite/suite.json"

EMU_OUT="$T/emulator.out"
"$BUILD_DIR/tools/nimbus-emulator/nimbus-emulator" --port 0 >"$EMU_OUT" 2>"$T/emulator.err" &
emu=$!
CLEANUP+=("kill $emu 2>/dev/null")
for _ in $(seq 50); do [ -s "$EMU_OUT" ] && break; sleep 0.1; done
export NIMBUS_ENDPOINT_URL="http://127.0.0.1:$(head -n1 "$EMU_OUT")"
export NIMBUS_ACCESS_KEY_ID=NIMBUSEMULATORKEY NIMBUS_SECRET_ACCESS_KEY=nimbus-emulator-secret
curl -s -X POST "$NIMBUS_ENDPOINT_URL/_emu/testsuite/replies" \
  -d '{"operation":"latestvetra","body":{"Success":true,"LatestTg":{"Version":"99.0.0"}}}' >/dev/null

line="Automatic updates are supported for this release of VETRA, checking for updates."
"$V" run-suite --suite-id FLV2Q_1.0.0 --pool-id demo-pool --update-vetra y >"$T/out.txt" 2>"$T/err.txt"
rc=$?
id=$(ls -t "$T/results" | head -1)
assert_eq "choosing to download the newer runner exits 0" 0 $rc
out=$(cat "$T/out.txt")
assert_contains "the check's first line on standard output" "$out" "msg=$line"
assert_contains "the update prompt on standard output" "$out" "Newer version of Nimbus Vetra (VETRA) is available"
first=$(grep -n -F "$line" "$T/out.txt" | head -1 | cut -d: -f1)
prompt=$(grep -n -F "Newer version of Nimbus Vetra" "$T/out.txt" | head -1 | cut -d: -f1)
[ -n "$first" ] && [ -n "$prompt" ] && [ "$first" -lt "$prompt" ] && pass "the line comes before the prompt" ||
  fail "the line comes before the prompt (line $first, prompt $prompt)"
assert_eq "test_manager.log holds the line once" 1 "$(grep -c -F "$line" "$T/results/$id/logs/test_manager.log")"
assert_eq "the suite-name lookup stays in test_manager.log" 0 "$(grep -c -F "Getting test suite name" "$T/out.txt")"
assert_eq "test_manager.log holds the suite-name lookup" 1 \
  "$(grep -c -F "Getting test suite name" "$T/results/$id/logs/test_manager.log")"
[ -f "$T/results/$id/FLV2Q_Report.xml" ] && fail "the suite ran although the user stopped" || pass "the suite did not run"

finish
