#!/usr/bin/env bash
# vetra against an unlucky or hostile user: a runner killed mid-suite leaves no test process
# behind, a results folder that is full or read-only fails the run, the debug session's
# secret stays off disk, docker values that look like options are refused.
source "$(dirname "$0")/lib.sh"

new_tree T
V="$T/bin/vetra"
cd "$T"

latest_exec() { ls -t "$T/results" | head -1; }

# Processes of the given process groups that still run (a zombie has ended: only its reaping
# is missing).
live_in_groups() {  # PGID...
  ps -e -o pid=,pgid=,stat= | awk -v g=" $* " 'index(g, " " $2 " ") && $3 !~ /^Z/ {print $1}' | tr '\n' ' '
}
alive() { [ -d "/proc/$1" ] && ! grep -q '^State:.*Z' "/proc/$1/status" 2>/dev/null; }

# --- kill -9 during the DEMO suite: its test-case processes die with the runner.
"$V" run-suite --suite-id DEMO_1.0.0 --pool-id demo-pool >"$T/demo.out" 2>&1 &
pid=$!
CLEANUP+=("kill -9 $pid 2>/dev/null")
# Each process the runner starts leads a group of its own.
groups=""
for _ in $(seq 1000); do groups=$(pgrep -P $pid | tr '\n' ' '); [ -n "$groups" ] && break; sleep 0.01; done
kill -KILL $pid; wait $pid 2>/dev/null
[ -n "$groups" ] && pass "a DEMO test case was running when the runner was killed" || fail "no DEMO test case seen"
sleep 1
assert_eq "no DEMO test-case process a second after kill -9" "" "$(live_in_groups $groups)"
out=$("$V" run-suite --suite-id DEMO_1.0.0 --pool-id demo-pool --group-id host 2>&1); rc=$?
assert_eq "next run exits 0" 0 $rc
assert_contains "next run reports the dead execution" "$out" "Detected dangling past execution - marking it as detected"
assert_not_contains "next run finds nothing left to end" "$out" "left running by past execution"

# --- A test case whose own child outlives it: the leader dies with the runner, and the
# runner's watchdog ends the rest of the group at once. Should the watchdog be killed too,
# the next start ends the group before the crash is reported.
S="$T/tests/HARD_1.0.0/suite"
mkdir -p "$S/g/orphan"
echo '{"id":"HARD_1.0.0","title":"hard","details":"hard","userDataRequired":false}' >"$S/suite.json"
echo '{"id":"g","title":"g","details":"g"}' >"$S/g/group.json"
echo '{"id":"orphan","title":"o","details":"d","requireDUT":false,"execution":{"timeout":60000,"linux":{"cmd":"./run.sh"},"mac":{"cmd":"./run.sh"},"win":{"cmd":"x"}}}' >"$S/g/orphan/test.json"
cat >"$S/g/orphan/run.sh" <<SH
#!/bin/sh
sleep 300 &
echo \$! >"$T/orphan.pid"
wait
SH
chmod +x "$S/g/orphan/run.sh"
start_orphan() {  # -> pid (the runner), orphan, watchdog
  rm -f "$T/orphan.pid"
  "$V" run-suite --suite-id HARD_1.0.0 --pool-id demo-pool >"$T/hard.out" 2>&1 &
  pid=$!
  CLEANUP+=("kill -9 $pid 2>/dev/null")
  for _ in $(seq 500); do [ -s "$T/orphan.pid" ] && break; sleep 0.01; done
  orphan=$(cat "$T/orphan.pid" 2>/dev/null)
  CLEANUP+=("kill -9 $orphan 2>/dev/null")
  watchdog=$(pgrep -P $pid -f -- --vetra-group-watchdog | head -1)
  CLEANUP+=("kill -9 $watchdog 2>/dev/null")
}

start_orphan
[ -n "$watchdog" ] && pass "the runner keeps a process watchdog" || fail "no watchdog beside the runner"
kill -KILL $pid; wait $pid 2>/dev/null
sleep 1
alive "$orphan" && fail "orphan $orphan outlived kill -9 of the runner by a second" || pass "the watchdog ended the orphan"
alive "$watchdog" && fail "the watchdog $watchdog lives on" || pass "the watchdog ended with its work"
out=$("$V" run-suite --suite-id DEMO_1.0.0 --pool-id demo-pool --group-id host 2>&1)
assert_not_contains "next start finds nothing left to end" "$out" "left running by past execution"

start_orphan
kill -KILL $pid $watchdog; wait $pid 2>/dev/null
sleep 1
alive "$orphan" && pass "without its watchdog the test case's own child outlived the runner" || fail "orphan $orphan is gone already"
out=$("$V" run-suite --suite-id DEMO_1.0.0 --pool-id demo-pool --group-id host 2>&1); rc=$?
assert_contains "next start ends the leftover group" "$out" "Ended 1 test process(es) left running by past execution"
alive "$orphan" && fail "orphan $orphan still runs" || pass "orphan ended by the next start"
out=$("$V" run-suite --suite-id DEMO_1.0.0 --pool-id demo-pool --group-id host 2>&1)
assert_not_contains "a third start finds nothing" "$out" "left running by past execution"

# --- The debug session prints its secret on the console and nowhere else.
"$V" debug-test-suite >"$T/debug.out" 2>&1 &
pid=$!
CLEANUP+=("kill $pid 2>/dev/null")
for _ in $(seq 100); do grep -q "VETRA will keep running" "$T/debug.out" && break; sleep 0.1; done
secret=$(grep -o 'VETRA_SECRET=[0-9a-f-]*' "$T/debug.out" | cut -d= -f2)
[ ${#secret} -eq 36 ] && pass "debug secret on the console" || fail "no debug secret on the console"
kill -INT $pid; wait $pid
if grep -rqF "$secret" "$T/results" "$T/internal"; then fail "debug secret written to a file"; else pass "debug secret in no file"; fi
assert_contains "log names where the secret is" "$(cat "$T/results/$(latest_exec)/logs/test_manager.log")" \
  "VETRA_SECRET=(shown on the console only)"

# --- device.json values that would become docker options.
cp "$T/configs/device.json" "$T/device.json.orig"
sed -i 's/"vetra-demo-device"/"--privileged"/' "$T/configs/device.json"
out=$("$V" run-suite --suite-id DEMO_1.0.0 --pool-id demo-pool 2>&1); rc=$?
assert_eq "option-like containerId exits 1" 1 $rc
assert_contains "option-like containerId message" "$out" 'device "demo-device": containerId "--privileged" must not start with "-"'
cp "$T/device.json.orig" "$T/configs/device.json"

# --- Reports that cannot be written: a full results folder, a read-only one.
if [ "$(id -u)" -ne 0 ]; then
  echo "skip - report folder cases need root for mount"
else
  R="$T/results"
  mkdir -p "$R"
  mount -t tmpfs -o size=2m tmpfs "$R"
  CLEANUP+=("umount -l '$R' 2>/dev/null")
  dd if=/dev/zero of="$R/fill" bs=4k >/dev/null 2>&1  # until the disk is full
  out=$("$V" run-suite --suite-id DEMO_1.0.0 --pool-id demo-pool --group-id host 2>&1); rc=$?
  assert_eq "full results folder exits 1" 1 $rc
  assert_contains "full disk named in the summary" "$out" "Report not written: "
  assert_contains "the cause is given" "$out" "No space left on device"
  found=$(find "$R" -name 'DEMO_Report.xml*' | tr '\n' ' ')
  assert_eq "no report and no temporary file left on a full disk" "" "$found"

  rm -f "$R/fill"
  mount -o remount,ro "$R"
  out=$("$V" run-suite --suite-id DEMO_1.0.0 --pool-id demo-pool --group-id host 2>&1); rc=$?
  assert_eq "read-only results folder exits 1" 1 $rc
  assert_contains "read-only folder named in the summary" "$out" "Report not written: "
  umount "$R"

  out=$("$V" run-suite --suite-id DEMO_1.0.0 --pool-id demo-pool --group-id host 2>&1); rc=$?
  assert_eq "writable results folder exits 0 again" 0 $rc
  assert_not_contains "nothing unwritten" "$out" "Report not written"
fi

finish
