#!/bin/sh
# Runs "uname -s" on the host through the runner; passes when it exits 0.
. ../../lib/vetra_api.sh
reply=$(vetra_call executeOnHost '"command":{"cmd":"uname","args":["-s"],"timeout":10000000000}') || { vetra_fail "executeOnHost failed"; exit 1; }
case "$reply" in
  *'"exitCode":0'*) echo "uname ran on the host"; vetra_pass ;;
  *) vetra_fail "uname did not exit 0: $reply" ;;
esac
