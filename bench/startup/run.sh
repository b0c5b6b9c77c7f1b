#!/usr/bin/env bash
# Times `vetra version` from process start to exit on an installed tree against `ssh -V`
# (the anchor: a small program of the same kind), the two interleaved so that both see the
# same load. Prints the median, p90 and best of each, the shared libraries each loads, and
# the figure. Target: the median of `vetra version` within 2x the median of `ssh -V`.
# Usage: bench/startup/run.sh [BUILD_DIR] [RUNS]   (RUN_ALL_QUICK=1: 30 runs)
set -euo pipefail
build=${1:-build}
runs=${2:-$([ "${RUN_ALL_QUICK:-0}" = 1 ] && echo 30 || echo 100)}
prefix=$(mktemp -d /tmp/vetra-bench-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
vetra=$prefix/bin/vetra
ssh=$(command -v ssh) || { echo "ssh (OpenSSH's client) is needed as the anchor" >&2; exit 2; }

libs() { ldd "$1" | grep -c '=>\|ld-linux' || true; }
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores)"
echo "shared libraries loaded at start: vetra $(libs "$vetra"), ssh $(libs "$ssh")"

python3 - "$runs" "$vetra" "$ssh" <<'EOF'
import statistics, subprocess, sys, time

runs, vetra, ssh = int(sys.argv[1]), sys.argv[2], sys.argv[3]
commands = {"vetra version": [vetra, "version"], "ssh -V": [ssh, "-V"]}

def once(argv):
    t0 = time.perf_counter_ns()
    rc = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    took = (time.perf_counter_ns() - t0) / 1e6
    if rc != 0:
        sys.exit(f"{' '.join(argv)} exited with {rc}")
    return took

for argv in commands.values():  # warm the page cache
    once(argv)
times = {name: [] for name in commands}
for _ in range(runs):
    for name, argv in commands.items():
        times[name].append(once(argv))

stats = {}
for name, ms in times.items():
    ms.sort()
    stats[name] = (statistics.median(ms), ms[min(len(ms) - 1, len(ms) * 9 // 10)], ms[0])
    print(f"{name:14s} {runs} runs: median {stats[name][0]:6.1f} ms, p90 {stats[name][1]:6.1f} ms, best {stats[name][2]:6.1f} ms")
ratio = stats["vetra version"][0] / stats["ssh -V"][0]
ok = ratio <= 2.0
print(f"vetra version / ssh -V (medians): {ratio:.2f}x (target: within 2x)")
print(f"figure\tstartup\tvetra version median\t{stats['vetra version'][0]:.1f} ms ({ratio:.2f}x)\t"
      f"ssh -V {stats['ssh -V'][0]:.1f} ms\twithin 2x ssh -V\t{'ok' if ok else 'MISSED'}")
sys.exit(0 if ok else 1)
EOF
