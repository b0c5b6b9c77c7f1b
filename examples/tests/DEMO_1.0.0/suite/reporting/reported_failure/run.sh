#!/bin/sh
# Reports a failure, to show how a failed test appears in the reports.
. ../../lib/vetra_api.sh
echo "comparing the expected and the measured value" >&2
vetra_fail "[Error: demo] expected 2, measured 3"
