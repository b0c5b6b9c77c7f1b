#!/usr/bin/env bash
# The runner's spine as a user meets it: version, help, log files, the single-instance
# guard, start-up failures and store corruption recovery.
source "$(dirname "$0")/lib.sh"

new_tree T
V="$T/bin/vetra"

out=$(cd / && "$V" version); rc=$?
assert_eq "version exits 0" 0 $rc
assert_eq "version line" "Nimbus Vetra Version: 4.1.0" "$(echo "$out" | head -1)"

out=$("$V"); rc=$?
assert_eq "no command prints help and exits 0" 0 $rc
assert_contains "help lists run-suite" "$out" "run-suite"

"$V" --no-such-flag >/dev/null 2>&1; rc=$?
assert_eq "unknown flag exits 1" 1 $rc

# Each run makes exactly one execution folder with the three log files.
rm -rf "$T/results"/*
"$V" version >/dev/null
runs=$(ls "$T/results" | wc -l)
assert_eq "one execution folder per run" 1 "$runs"
exec_dir="$T/results/$(ls "$T/results")"
for f in test_manager.log metrics.log vetra_server.log; do
  [ -f "$exec_dir/logs/$f" ] && pass "log file $f exists" || fail "log file $f missing"
done
assert_log_format "test_manager.log lines" "$exec_dir/logs/test_manager.log"
assert_contains "environment record" "$(cat "$exec_dir/logs/test_manager.log")" "msg=Environment information hostOs=linux"

# A secret in the environment never reaches the log.
rm -rf "$T/results"/*
NIMBUS_SECRET_ACCESS_KEY=supersecretvalue MY_PASSWORD=hunter2 "$V" version >/dev/null
all_logs=$(cat "$T"/results/*/logs/*)
assert_not_contains "secret access key masked" "$all_logs" "supersecretvalue"
assert_not_contains "password masked" "$all_logs" "hunter2"

# The single-instance guard: an abstract socket named after the installation folder.
key="VETRA_$(printf '%s' "$(realpath "$T")" | md5sum | cut -d' ' -f1)"
socat ABSTRACT-LISTEN:"vetra.lock.$key",fork /dev/null &
holder=$!
CLEANUP+=("kill $holder 2>/dev/null")
# Listening once the name shows among the abstract sockets.
for _ in $(seq 200); do grep -q "@vetra.lock.$key" /proc/net/unix && break; sleep 0.05; done
out=$("$V" version 2>&1); rc=$?
assert_eq "second instance exits 1" 1 $rc
assert_contains "second instance message" "$out" "another instance of VETRA is already running - please wait until it finishes and retry"
new_tree T2
"$T2/bin/vetra" version >/dev/null; rc=$?
assert_eq "a copy in another folder is not excluded" 0 $rc
kill $holder; wait $holder 2>/dev/null

# Start-up failures end with exit 1 and never touch the store.
rm -rf "$T/internal"
mv "$T/configs/config.json" "$T/configs/config.json.bak"
out=$("$V" version 2>&1); rc=$?
assert_eq "missing config exits 1" 1 $rc
assert_contains "missing config message" "$out" "Unexpected runtime error: there was a problem during initialization ("
echo '{"log": ' >"$T/configs/config.json"
"$V" version >/dev/null 2>&1; rc=$?
assert_eq "malformed config exits 1" 1 $rc
mv "$T/configs/config.json.bak" "$T/configs/config.json"
cp "$T/version" "$T/version.bak"
echo "4.1" >"$T/version"
out=$("$V" version 2>&1); rc=$?
assert_eq "two-part version file exits 1" 1 $rc
assert_contains "version file message" "$out" "major, minor, and patch versions are not in the version file"
mv "$T/version.bak" "$T/version"
[ -e "$T/internal/db" ] && fail "start-up failure created the store" || pass "start-up failures leave no store"

# A corrupted store: one run fails and marks it, the next moves it aside and starts afresh.
"$V" version >/dev/null
head -c 8192 /dev/urandom >"$T/internal/db/data.mdb"
out=$("$V" version 2>&1); rc=$?
assert_eq "corrupted store fails the run" 1 $rc
assert_contains "corruption message" "$out" "detected that internal database is corrupted - Please restart VETRA to start with a fresh database"
[ -f "$T/internal/db/corrupted" ] && pass "corruption marker written" || fail "no corruption marker"
"$V" version >/dev/null; rc=$?
assert_eq "next run starts with a fresh store" 0 $rc
ls -d "$T"/internal/db_CORRUPTED_* >/dev/null 2>&1 && pass "corrupted store moved aside" || fail "corrupted store not moved aside"

# Metrics without usable credentials never hold up the exit.
start=$(date +%s%N)
env -u NIMBUS_ACCESS_KEY_ID -u NIMBUS_ACCESS_KEY "$V" version >/dev/null
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
[ "$elapsed_ms" -lt 3000 ] && pass "no credentials: exit without send retries (${elapsed_ms} ms)" || fail "exit took ${elapsed_ms} ms"

finish
