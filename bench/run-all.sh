#!/usr/bin/env bash
# Builds the benchmarks in a build folder of their own, runs every one of them, and prints
# one Markdown table of the `figure` lines they print (see bench/README.md). A benchmark that
# misses its target or fails does not stop the others; the script exits 1 if any did.
#
#   bench/run-all.sh [BUILD_DIR]          (default: build-bench beside the sources)
#   RUN_ALL_QUICK=1 bench/run-all.sh      smaller sizes: each long benchmark reads it itself
#   RUN_ALL_ONLY="server startup" ...     only the benchmarks named
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${1:-$root/build-bench}
case $build in /*) ;; *) build=$PWD/$build ;; esac
quick=${RUN_ALL_QUICK:-0}
export RUN_ALL_QUICK=$quick
logs=$(mktemp -d /tmp/vetra-bench-logs-XXXXXX)

# The benchmarks in the order they run; each name is its folder below bench/.
all=(scheduler report suites schema server startup connect engine)
only=(${RUN_ALL_ONLY:-${all[*]}})

echo "== building in $build" >&2
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVETRA_BENCH=ON -DVETRA_TESTS=OFF \
  >"$logs/cmake.log" 2>&1 || { cat "$logs/cmake.log" >&2; exit 2; }
nice ninja -C "$build" -j2 >"$logs/build.log" 2>&1 || { tail -50 "$logs/build.log" >&2; exit 2; }

load() { cut -d' ' -f1-3 /proc/loadavg; }
started_load=$(load)
failed=()

# run NAME COMMAND...: runs one benchmark, its output to the terminal (stderr) and its log.
run() {
  local name=$1
  shift
  echo "== $name (load $(load))" >&2
  "$@" 2>&1 | tee "$logs/$name.log" >&2
  local rc=${PIPESTATUS[0]}
  if ! grep -q '^figure	' "$logs/$name.log"; then
    printf 'figure\t%s\t(no figures)\t-\t-\t-\tFAILED (exit %d)\n' "$name" "$rc" >>"$logs/$name.log"
  fi
  [ "$rc" -eq 0 ] || failed+=("$name")
}

bin=$build/bench
for name in "${only[@]}"; do
  case $name in
    scheduler) run scheduler "$bin/scheduler/scheduler_bench" ;;
    report)    run report "$bin/report/report_bench" ;;
    suites)    run suites "$bin/suites/suites_bench" ;;
    schema)    run schema "$bin/schema/schema_bench" ;;
    server)    run server "$bin/server/server_bench" ;;
    startup)   run startup bash "$here/startup/run.sh" "$build" ;;
    connect)   run connect bash "$here/connect/run.sh" "$build" ;;
    engine)    run engine "$bin/engine/engine_bench" ;;
    *)         echo "unknown benchmark: $name" >&2; failed+=("$name") ;;
  esac
done

echo
echo "Load average (1, 5, 15 min): $started_load at the start, $(load) at the end; $(nproc) cores."
echo
echo "| benchmark | figure | value | anchor (same run) | target | result |"
echo "| --- | --- | --- | --- | --- | --- |"
for name in "${only[@]}"; do
  [ -f "$logs/$name.log" ] || continue
  grep '^figure	' "$logs/$name.log" | awk -F'\t' '{ printf "| %s | %s | %s | %s | %s | %s |\n", $2, $3, $4, $5, $6, $7 }'
done
rm -rf "$logs"
if [ ${#failed[@]} -gt 0 ]; then
  echo
  echo "Missed or failed: ${failed[*]}"
  exit 1
fi
