#!/usr/bin/env bash
# The FLV2Q suite's three short test cases run by vetra against a real device: a private sshd
# on loopback whose user has password-less sudo and Debian's Java, and the cloud test-suite
# service served by the local emulator. Then the same device without sudo, and with a PATH
# that lacks mkfifo and ln; and a full-suite run for the signed qualification report.
source "$(dirname "$0")/lib.sh"

if [ "$(id -u)" -ne 0 ] || [ ! -x /usr/sbin/sshd ] || ! command -v java >/dev/null || ! command -v zip >/dev/null; then
  service_unavailable "needs root, openssh-server, Java and zip"
fi

SRC=$(cd "$(dirname "$0")/../.." && pwd)
# Its full-suite run starts the long tests, which stop every runtime on this machine.
source "$(dirname "$0")/flv2q_env.sh"
flv2q_lock
export VETRA_SSH_TEST_USER=vetraflv2q
user_existed=0
id "$VETRA_SSH_TEST_USER" >/dev/null 2>&1 && user_existed=1
SSHD=$(mktemp -d /tmp/vetra-e2e-sshd-XXXXXX)
CLEANUP+=("bash '$SRC/scripts/testenv/sshd.sh' stop '$SSHD' >/dev/null 2>&1; rm -rf '$SSHD'")
[ $user_existed -eq 0 ] && CLEANUP+=("userdel -r '$VETRA_SSH_TEST_USER' >/dev/null 2>&1; rm -f '/etc/sudoers.d/$VETRA_SSH_TEST_USER'")
bash "$SRC/scripts/testenv/sshd.sh" start "$SSHD" >/dev/null
source "$SSHD/env"

new_tree T
V="$T/bin/vetra"
cd "$T"
SUITE=$(cd "$T/tests" && ls -d FLV2Q_* | head -n1)
SUITE_VERSION=${SUITE#FLV2Q_}
[ -x "$T/tests/$SUITE/fernqual" ] && pass "fernqual installed beside the suite" || fail "no tests/$SUITE/fernqual"
[ -x "$T/tests/$SUITE/suite/vetraprobe" ] && pass "vetraprobe installed in the suite" || fail "no vetraprobe"
for a in x86_64 armv6l armv7l aarch64; do
  [ -x "$T/tests/$SUITE/suite/resources/busybox/busybox-$a" ] && pass "busybox for $a" || fail "no busybox-$a"
done
bb_applets=$("$T/tests/$SUITE/suite/resources/busybox/busybox-$(uname -m)" --list 2>/dev/null | grep -cxE 'adduser|addgroup|deluser|delgroup')
[ "$bb_applets" = 4 ] && pass "host busybox has the user and group applets" || fail "host busybox lacks adduser/addgroup/deluser/delgroup"

# The cloud: the emulator with the test key pair; the suite is current and 2.11.0 supported.
"$BUILD_DIR/tools/nimbus-emulator/nimbus-emulator" --port 0 >"$T/emulator.out" 2>"$T/emulator.err" &
emu=$!
CLEANUP+=("kill $emu 2>/dev/null")
for _ in $(seq 100); do [ -s "$T/emulator.out" ] && break; sleep 0.1; done
export NIMBUS_ENDPOINT_URL="http://127.0.0.1:$(head -n1 "$T/emulator.out")"
export NIMBUS_ACCESS_KEY_ID=NIMBUSEMULATORKEY NIMBUS_SECRET_ACCESS_KEY=nimbus-emulator-secret NIMBUS_REGION=us-west-2
emu_reply() { curl -s -X POST "$NIMBUS_ENDPOINT_URL/_emu/testsuite/replies" -d "$1" >/dev/null; }
emu_reply '{"operation":"testsuite","body":{"Success":true,"LatestTestSuite":{"Version":"'"$SUITE_VERSION"'"},
  "CurrentTestSuite":{"Version":"'"$SUITE_VERSION"'","Supported":true},"LatestTg":{"Version":"4.1.0"}}}'
emu_reply '{"operation":"checkversion","body":{"Success":false,"Message":"unknown product"}}'
emu_reply '{"operation":"checkversion","query":{"ProductVersion":"2.11.0"},"body":{"Success":true,"LatestTg":{"Version":"4.1.0"}}}'

# The runtime's distribution zip: only its version matters to the short tests.
mkdir -p "$T/zip/conf"
printf 'nucleus.name=fernleaf\nnucleus.version=2.11.0\n' >"$T/zip/conf/nucleus-build.properties"
(cd "$T/zip" && zip -qr "$T/nucleus.zip" conf)
SCRATCH_DIR="$SCRATCH/flv2q tmp"
cat >"$T/configs/userdata.json" <<JSON
{"TempResourcesDirOnDevice": "$SCRATCH_DIR/", "InstallationDirRootOnDevice": "$SCRATCH/rt",
 "FernleafNucleusZip": "$T/nucleus.zip", "FernleafCliVersion": "2.11.0"}
JSON
cat >"$T/configs/device.json" <<JSON
[{"id": "flv2q-pool", "sku": "loopback-x86", "features": [{"name": "os", "value": "linux"}, {"name": "arch", "value": "$(uname -m)"}],
  "devices": [{"id": "board-1", "connectivity": {"protocol": "ssh", "ip": "127.0.0.1", "port": $PORT,
    "auth": {"method": "pki", "credentials": {"user": "$USER", "privKeyPath": "$KEY"}}}}]}]
JSON

latest_exec() { ls -t "$T/results" | head -1; }
run_groups() {  # GROUPS -> output in $out, exit code in $rc
  out=$("$V" run-suite --suite-id "$SUITE" --pool-id flv2q-pool --userdata userdata.json --group-id "$1" 2>&1); rc=$?
}

# --- The three short groups pass. The runner removes the test folders when it writes its
# reports, so for this run a wrapper around the program keeps a copy of the product version
# file as each test case ends (the program itself still runs from the suite folder).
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
"$V" run-suite --suite-id "$SUITE" --pool-id flv2q-pool --userdata userdata.json \
  --group-id pretestvalidation,dependencychecks,versioncompatibility >"$T/short.out" 2>&1; rc=$?
mv "$P.real" "$P"
out=$(cat "$T/short.out")
assert_eq "short groups exit 0" 0 $rc
id=$(latest_exec)
assert_eq "three tests passed" "3" "$(echo "$out" | sed -n 's/.*Tests Passed:[[:space:]]*\([0-9]*\).*/\1/p' | head -1)"
report="$T/results/$id/FLV2Q_Report.xml"
xml=$(cat "$report" 2>/dev/null)
for t in preTestValidation javaVersion versionCompatibility; do
  assert_contains "JUnit report holds $t" "$xml" "name=\"$t\""
done
assert_contains "no failures in the JUnit report" "$xml" 'failures="0"'
assert_eq "product_version.json holds the zip's version" '{"version":"2.11.0"}' "$(cat "$T/product_version.seen" 2>/dev/null)"
assert_contains "version check signed and sent" "$(curl -s "$NIMBUS_ENDPOINT_URL/_emu/log")" "TestSuiteVersion"
[ ! -e "$SCRATCH_DIR" ] && pass "scratch folder removed from the device" || fail "scratch folder left on the device"
log="$T/results/$id/logs/pretestvalidation__preTestValidation.log"
assert_contains "first log line names the host" "$(head -1 "$log" 2>/dev/null)" "msg=FLV2 Suite Info hostOs=linux"
assert_contains "busybox went to the device" "$(cat "$log")" "Device architecture: $(uname -m)"
assert_eq "no secret in any log of the run" "" "$(grep -rl nimbus-emulator-secret "$T/results/$id")"

# --- An unsupported runtime version fails the version test with the service's verdict.
printf 'nucleus.version=1.0.0\n' >"$T/zip/conf/nucleus-build.properties"
rm -f "$T/nucleus.zip"; (cd "$T/zip" && zip -qr "$T/nucleus.zip" conf)
run_groups versioncompatibility
id=$(latest_exec)
assert_contains "unsupported version fails" "$(cat "$T/results/$id/FLV2Q_Report.xml")" "Failed version compatibility test"
assert_contains "verdict logged" "$(cat "$T/results/$id/logs/versioncompatibility__versionCompatibility.log")" \
  "Failed version compatibility check, as the product version 1.0.0 is not compatible with this test suite version"
printf 'nucleus.version=2.11.0\n' >"$T/zip/conf/nucleus-build.properties"
rm -f "$T/nucleus.zip"; (cd "$T/zip" && zip -qr "$T/nucleus.zip" conf)

# --- The device user without sudo rights.
mv "/etc/sudoers.d/$USER" "$T/sudoers.saved"
CLEANUP+=("[ -f '$T/sudoers.saved' ] && mv '$T/sudoers.saved' '/etc/sudoers.d/$USER'")
run_groups pretestvalidation
id=$(latest_exec)
mv "$T/sudoers.saved" "/etc/sudoers.d/$USER"
assert_contains "no sudo fails the pre-test validation" "$(cat "$T/results/$id/FLV2Q_Report.xml")" \
  "Test execution environment check failed"
assert_contains "no sudo message" "$(cat "$T/results/$id/logs/pretestvalidation__preTestValidation.log")" \
  "Encountered failure running pretest validation with  
 your device doesn't have sudo permissions"
rm -rf "$SCRATCH_DIR"

# --- A device whose PATH lacks mkfifo and ln: the login shell sets a PATH of chosen tools.
mkdir -p "$T/limited-bin"
for c in ps kill sh cp uname grep chmod rm echo cat mkdir id sudo java; do ln -s "$(type -P $c)" "$T/limited-bin/$c"; done
cat >"$T/limited-sh" <<SH
#!/bin/sh
PATH=$T/limited-bin
export PATH
exec /bin/sh "\$@"
SH
chmod 755 "$T" "$T/limited-sh" "$T/limited-bin"
usermod -s "$T/limited-sh" "$USER"
CLEANUP+=("usermod -s /bin/bash '$USER' 2>/dev/null")
run_groups pretestvalidation
id=$(latest_exec)
usermod -s /bin/bash "$USER"
assert_contains "missing commands fail the pre-test validation" "$(cat "$T/results/$id/FLV2Q_Report.xml")" \
  "Test execution environment check failed"
assert_contains "missing commands named in list order" "$(cat "$T/results/$id/logs/pretestvalidation__preTestValidation.log")" \
  "The following command(s) are not present in your device - mkfifo, ln. Please make sure these commands are present in your device."

# --- The whole suite: the qualification report is signed and names the product version.
out=$("$V" run-suite --suite-id "$SUITE" --pool-id flv2q-pool --userdata userdata.json 2>&1); rc=$?
assert_eq "full suite run exits 0" 0 $rc
id=$(latest_exec)
q="$T/results/$id/nimbusiotvetra_report.xml"
[ -f "$q" ] && pass "qualification report for the full run" || fail "no qualification report: $(echo "$out" | tail -5)"
qxml=$(cat "$q" 2>/dev/null)
assert_contains "product version in the qualification report" "$qxml" "<version>2.11.0</version>"
sig=$(echo "$qxml" | sed -n 's/.*<signature>\([0-9a-f]*\)<\/signature>.*/\1/p')
assert_eq "report signature is 128 hex digits" 128 ${#sig}
[ ! -e "$SCRATCH_DIR" ] && pass "full run leaves no scratch folder" || fail "scratch folder left after the full run"

finish
