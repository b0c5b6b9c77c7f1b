#!/usr/bin/env bash
# Runs connect_bench against a private sshd that this script starts and stops (needs root
# and openssh-server/openssh-client, like the tests).
#   bench/connect/run.sh [build folder] [commands]   (RUN_ALL_QUICK=1: 50 commands)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
count=${2:-$([ "${RUN_ALL_QUICK:-0}" = 1 ] && echo 50 || echo 200)}
bin="$build/bench/connect/connect_bench"
[ -x "$bin" ] || { echo "build it first: ninja -C $build connect_bench" >&2; exit 1; }

dir=$(mktemp -d /tmp/vbench.XXXXXX)
trap 'bash "$root/scripts/testenv/sshd.sh" stop "$dir"' EXIT
bash "$root/scripts/testenv/sshd.sh" start "$dir"
# shellcheck disable=SC1091
. "$dir/env"
"$bin" "$PORT" "$USER" "$KEY" "$dir" "$count"
