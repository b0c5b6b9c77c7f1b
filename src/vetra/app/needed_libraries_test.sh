#!/bin/sh
# Every command pays at start for the libraries the binary needs: the ones loaded on first use
# (libcurl, libarchive, libssh) must not be among them, directly or through another library.
# Usage: needed_libraries_test.sh VETRA_BINARY LAZY_SONAME...
set -eu
bin=$1
shift
loaded=$(ldd "$bin")
status=0
for so in "$@"; do
  if printf '%s\n' "$loaded" | grep -qF "$so"; then
    echo "FAIL: $bin loads $so at start; it should be loaded on first use"
    status=1
  fi
done
# The C and C++ runtimes, libm, libgcc_s and libcrypto: a new start-up library is a decision,
# not an accident of linking.
count=$(printf '%s\n' "$loaded" | grep -c '=>' || true)
if [ "$count" -gt 5 ]; then
  echo "FAIL: $bin loads $count libraries at start (at most 5 expected):"
  printf '%s\n' "$loaded"
  status=1
fi
[ "$status" -eq 0 ] && echo "ok: $count libraries at start, none of: $*"
exit "$status"
