#!/usr/bin/env bash
# A suite run on a real device: a private sshd on loopback stands in for the device; the
# test case runs a command on it and copies a file to it through the runner's API.
source "$(dirname "$0")/lib.sh"

if [ "$(id -u)" -ne 0 ] || [ ! -x /usr/sbin/sshd ]; then
  service_unavailable "needs root and openssh-server"
fi

SRC=$(cd "$(dirname "$0")/../.." && pwd)
SSHD=$(mktemp -d /tmp/vetra-e2e-sshd-XXXXXX)
CLEANUP+=("bash '$SRC/scripts/testenv/sshd.sh' stop '$SSHD' >/dev/null 2>&1; rm -rf '$SSHD'")
bash "$SRC/scripts/testenv/sshd.sh" start "$SSHD" >/dev/null
source "$SSHD/env"

new_tree T
cd "$T"
cat >"$T/configs/device.json" <<JSON
[{"id": "ssh-pool", "sku": "loopback", "features": [],
  "devices": [{"id": "board-1", "connectivity": {"protocol": "ssh", "ip": "127.0.0.1", "port": $PORT,
    "auth": {"method": "pki", "credentials": {"user": "$USER", "privKeyPath": "$KEY"}}}}]}]
JSON
S="$T/tests/DEV_1.0.0/suite"
mkdir -p "$S/g/ondevice"
cp "$T/tests/DEMO_1.0.0/suite/lib/vetra_api.sh" "$S/api.sh"
echo '{"id":"DEV_1.0.0","title":"device","details":"d","userDataRequired":false}' >"$S/suite.json"
echo '{"id":"g","title":"g","details":"d"}' >"$S/g/group.json"
echo '{"id":"ondevice","title":"t","details":"d","execution":{"timeout":60000,"linux":{"cmd":"./run.sh"},"mac":{"cmd":"./run.sh"},"win":{"cmd":"x"}}}' >"$S/g/ondevice/test.json"
echo "payload from the host" >"$S/g/ondevice/payload.txt"
cat >"$S/g/ondevice/run.sh" <<SH
#!/bin/sh
. ../../api.sh
target="$SCRATCH/copied file.txt"
r=\$(vetra_call copyToDevice "\"sourcePath\":\"\$PWD/payload.txt\",\"targetPath\":\"\$target\"") || { vetra_fail "copy failed: \$r"; exit 0; }
r=\$(vetra_call executeOnDevice "\"command\":{\"commandLine\":\"cat '\$target'; uname -s\",\"timeout\":10000000000}")
echo "\$r" >"\$VETRA_MARK"
case "\$r" in
  *'"exitCode":0'*) vetra_pass ;;
  *) vetra_fail "command failed: \$r" ;;
esac
SH
chmod +x "$S/g/ondevice/run.sh"
export VETRA_MARK="$T/device-reply"

out=$("$T/bin/vetra" run-suite --suite-id DEV_1.0.0 --pool-id ssh-pool 2>&1); rc=$?
assert_eq "device run exits 0" 0 $rc
assert_contains "test passed on the device" "$out" "Tests Passed: 		1"
[ -f "$SCRATCH/copied file.txt" ] && pass "file copied to the device" || fail "file not on the device"
assert_eq "copied file intact" "payload from the host" "$(cat "$SCRATCH/copied file.txt" 2>/dev/null)"
reply=$(cat "$VETRA_MARK" 2>/dev/null)
stdout=$(echo "$reply" | sed -n 's/.*"stdout":"\([^"]*\)".*/\1/p' | base64 -d 2>/dev/null)
assert_contains "command output came back from the device" "$stdout" "payload from the host"
[ -s "$T/internal/known_hosts" ] && pass "device host key recorded by the runner" || fail "no known_hosts record"

finish
