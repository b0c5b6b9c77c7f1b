#!/usr/bin/env bash
# The quick cases of the FLV2Q fault matrix on one bench: a device whose Java is too old, SIGTERM
# while a runtime test provisions its cloud identity, and the
# device's sshd killed while a runtime test sets up. The other cases take the suite's full
# waits; run them with tests/e2e/flv2q_fault_matrix.sh.
exec bash "$(dirname "$0")/flv2q_fault_matrix.sh" old_java sigterm_provisioning sshd_killed
