#!/bin/sh
# Skips itself, as a test does when the device lacks a feature.
. ../../lib/vetra_api.sh
vetra_skip "nothing to check on this host"
