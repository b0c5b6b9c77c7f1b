# Shared helpers of the end-to-end tests: an installed tree in a temporary folder, and
# assertions that print what they compared. Source it; VETRA_BUILD_DIR names the build.
set -u

BUILD_DIR=${VETRA_BUILD_DIR:?VETRA_BUILD_DIR must name the build folder}
FAILURES=0
PASSES=0
CLEANUP=()

cleanup() {
  for c in "${CLEANUP[@]}"; do eval "$c" || true; done
}
trap cleanup EXIT

# install_tree DIR: lays out a fresh installation in DIR.
install_tree() {
  cmake --install "$BUILD_DIR" --prefix "$1" >/dev/null
}

# new_tree VAR: installs a fresh tree and names it in VAR. Not called as $(new_tree): in a
# subshell the clean-up entry would be lost and the tree left behind.
new_tree() {
  local d
  d=$(mktemp -d /tmp/vetra-e2e-XXXXXX)
  CLEANUP+=("rm -rf '$d'")
  install_tree "$d"
  printf -v "$1" '%s' "$d"
}

pass() { PASSES=$((PASSES + 1)); echo "ok   - $1"; }
fail() { FAILURES=$((FAILURES + 1)); echo "FAIL - $1"; }

assert_eq() {  # NAME WANT GOT
  if [ "$2" == "$3" ]; then pass "$1"; else fail "$1: want [$2] got [$3]"; fi
}
assert_contains() {  # NAME HAYSTACK NEEDLE
  if [[ "$2" == *"$3"* ]]; then pass "$1"; else fail "$1: [$3] not in:"; echo "$2" | sed 's/^/    /' | head -20; fi
}
assert_not_contains() {
  if [[ "$2" != *"$3"* ]]; then pass "$1"; else fail "$1: [$3] unexpectedly in output"; fi
}

# Every entry starts with time="<RFC 3339>" level=<name> msg= (a message may span lines, so
# only lines that start an entry are checked, and the file must hold at least one).
assert_log_format() {  # NAME FILE
  local bad
  grep -q '^time=' "$2" || { fail "$1: no log entries"; return; }
  bad=$(grep '^time=' "$2" | grep -v -E '^time="[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(Z|[+-][0-9]{2}:[0-9]{2})" level=(panic|fatal|error|warning|info|debug|trace) msg=' | head -3)
  if [ -z "$bad" ]; then pass "$1"; else fail "$1: lines not in the log format:"; echo "$bad"; fi
}

# service_unavailable WHY: the script cannot get a service it needs (sshd, dockerd). It
# skips, or fails when VETRA_REQUIRE_SERVICES=1 (as in CI), and ends the script.
service_unavailable() {
  if [ "${VETRA_REQUIRE_SERVICES:-}" = 1 ]; then
    echo "FAIL - $1 (VETRA_REQUIRE_SERVICES=1)"
    echo "0 passed, 1 failed"
    exit 1
  fi
  echo "skipping: $1"
  echo "0 passed, 0 failed, 1 skipped"
  exit 0
}

finish() {
  echo "$PASSES passed, $FAILURES failed"
  [ "$FAILURES" -eq 0 ]
}
