#!/usr/bin/env bash
# Runs FLV2Q groups on a device container and reports each one's result and time; on demand,
# for the table of architectures and SSH servers:
#
#   VETRA_BUILD_DIR=build VETRA_DEVICE_ARCH=aarch64 VETRA_DEVICE_SSH=dropbear \
#     bash tests/e2e/flv2q_device_run.sh pretestvalidation,dependencychecks,versioncompatibility
#
# GROUPS "" runs the whole suite. The device, the emulator and the tree go at the end.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/flv2q_env.sh"
export VETRA_FLV2Q_DEVICE=container
groups=${1-pretestvalidation,dependencychecks,versioncompatibility}

started=$(date +%s)
flv2q_env_setup
ready=$(date +%s)
echo "device ${ARCH} ${SSH_SERVER} up in $((ready - started)) s (set-up, tree and emulator included)"
flv2q_run "$groups"
ended=$(date +%s)
echo "$out" | tail -n 25
report=$(flv2q_report)
if [ -f "$report" ]; then
  xmllint --xpath '//testsuite' "$report" 2>/dev/null | grep -o '<testsuite [^>]*>' |
    sed -E 's/.*name="([^"]*)".*tests="([^"]*)".*failures="([^"]*)".*time="([^"]*)".*/group \1: \2 tests, \3 failures, \4 s/'
fi
assert_eq "${groups:-all groups} pass on ${ARCH} with ${SSH_SERVER} (run took $((ended - ready)) s)" 0 "$rc"
assert_eq "the device holds nothing of the run" "" "$(flv2q_device_leftovers)"
finish
