#!/usr/bin/env bash
# vetra debug-test-suite: the banner, a test program run by hand against the printed port
# and secret, the resource flag checks and the end on Ctrl+C.
source "$(dirname "$0")/lib.sh"

new_tree T
V="$T/bin/vetra"
cd "$T"

"$V" debug-test-suite >"$T/debug.out" 2>&1 &
pid=$!
CLEANUP+=("kill $pid 2>/dev/null")
for _ in $(seq 100); do grep -q "VETRA will keep running" "$T/debug.out" && break; sleep 0.1; done
out=$(cat "$T/debug.out")
assert_contains "banner" "$out" "The VETRA server is ready to accept commands."
assert_contains "no devices" "$out" "No devices or resources are configured for this debug session."
port=$(grep -o 'VETRA_SERVER_PORT=[0-9]*' "$T/debug.out" | cut -d= -f2)
secret=$(grep -o 'VETRA_SECRET=[0-9a-f-]*' "$T/debug.out" | cut -d= -f2)
reply=$(curl -s -X POST "http://127.0.0.1:$port/getContextValue/v1" -d "{\"secret\":\"$secret\",\"jsonPath\":\"config.testPath\"}")
value=$(echo "$reply" | sed -n 's/.*"value":"\([^"]*\)".*/\1/p' | base64 -d)
assert_eq "context lookup in debug mode" "\"$T/tests\"" "$value"
reply=$(curl -s -X POST "http://127.0.0.1:$port/sendResult/v1" -d "{\"secret\":\"$secret\",\"testResult\":{\"passed\":true}}")
assert_eq "results are accepted in debug mode" '{"data":{}}' "$reply"
code=$(curl -s -o /dev/null -w '%{http_code}' -X POST "http://127.0.0.1:$port/pollForNotifications/v1" -d '{"secret":"wrong"}')
assert_eq "wrong secret refused" 401 "$code"
id=$(ls -t "$T/results" | head -1)
kill -INT $pid
wait $pid; rc=$?
assert_eq "Ctrl+C ends the session with exit 0" 0 $rc
state=$(mdb_dump -p -s execs "$T/internal/db" | grep -A1 "^ ${id}_state$" | tail -1 | sed 's/^ //')
assert_eq "debug execution stored as stopped" "stopped" "$state"

check_fails() {  # NAME WANT ARGS...
  local name=$1 want=$2
  shift 2
  out=$(timeout 20 "$V" debug-test-suite "$@" 2>&1); rc=$?
  assert_eq "$name exits 1" 1 $rc
  assert_contains "$name message" "$out" "$want"
}
check_fails "resource without a name" \
  "failed to parse resource flag arguments: the resource flag must contain an id and list of names to be given to that id. Please see the help option for more info/examples on the format" \
  --resource x
check_fails "repeated resource name" \
  "cannot use name 'alpha' for resource with id 'r2' because it has already been specified" \
  --resource r1:alpha,r2:alpha
check_fails "unknown resource id" "the following global resource ids don't exist: [r1]" --resource r1:alpha
check_fails "port out of range" "port 70000 is outside the range 0 to 65535" --port 70000

finish
