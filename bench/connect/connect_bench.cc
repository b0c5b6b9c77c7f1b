// Latency of running `true` on a device: the SSH transport (one connection, a session per
// command) beside OpenSSH's client multiplexed over a master connection and started fresh
// for every command. Medians and ratios on standard output.
//
//   connect_bench <port> <user> <private key> <work folder> [commands]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "platform/process.h"
#include "vetra/connect/ssh/ssh.h"

namespace {

using Clock = std::chrono::steady_clock;

// Both figures are in milliseconds and stay zero when there are no samples.
struct Stats {
  double median = 0, p90 = 0;  // milliseconds
};

// Sorts a copy, then takes the upper middle as the median and the element at index size*9/10 as
// the 90th percentile, clamped to the last index. For 200 samples that is index 100 and index 180;
// for 10 samples, index 5 and min(9, 9) = 9. An empty list gives the zeroed Stats.
Stats Summarise(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) return {};
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 9 / 10)]};
}

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Runs `ssh args...` to its end; false when it failed.
bool RunSsh(const std::vector<std::string>& args) {
  platform::ProcessOptions o;
  o.program = "ssh";
  o.args = args;
  o.stdout_mode = platform::Stdio::kNull;
  o.stderr_mode = platform::Stdio::kNull;
  auto p = platform::StartProcess(o);
  if (!p) return false;
  auto st = (*p)->Wait();
  return st && st->Success();
}

}  // namespace

// Exits 2 on a usage error and 1 when a command fails or a target is missed.
int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s <port> <user> <private key> <work folder> [commands]\n", argv[0]);
    return 2;
  }
  const int port = std::stoi(argv[1]);
  const std::string user = argv[2], key = argv[3], work = argv[4];
  // std::stoi throws on a non-numeric port or count. Without a count, 200 timed commands are run
  // per method, plus warm-up rounds.
  const int n = argc > 5 ? std::stoi(argv[5]) : 200;
  // The logger writes into a memory sink at error level and is handed to every ExecuteOnDevice
  // call, so the transport's logging stays off the console.
  base::log::Logger quiet("bench", std::make_shared<base::log::MemorySink>(), base::log::Level::kError);

  // The transport.
  device::Connectivity c;
  c.Protocol = "ssh";
  c.Ip = "127.0.0.1";
  c.Port = port;
  c.Auth = device::Auth{"pki", {user, "", key}};
  connectable::ssh::SshOptions options;
  // The transport keeps its own known-hosts file in the work folder, apart from the one OpenSSH is
  // given below.
  options.knownHostsPath = work + "/vetra_known_hosts";
  options.connectDeadline = std::chrono::seconds(5);
  // One connection serves all n + 5 commands of the loop below, so its handshake stays out of the
  // per-command times.
  auto conn = connectable::ssh::NewConnectionCreator(options)->Connect(c);
  if (!conn) {
    std::fprintf(stderr, "connect: %s\n", conn.error().message().c_str());
    return 1;
  }
  auto shell = (*conn)->AsShellRunner();
  connectable::ExecuteOnDeviceRequest req;
  req.Command.CommandLine = "true";
  std::vector<double> transport;
  for (int i = 0; i < n + 5; ++i) {
    auto t0 = Clock::now();
    auto r = shell->ExecuteOnDevice(req, quiet);
    auto t1 = Clock::now();
    if (!r || r->ExitCode != 0) {
      std::fprintf(stderr, "transport command failed\n");
      return 1;
    }
    if (i >= 5) transport.push_back(Millis(t1 - t0));  // the first few warm up
  }
  (void)(*conn)->Disconnect();

  // -F /dev/null ignores any user ssh configuration, BatchMode stops any prompt, and
  // StrictHostKeyChecking=no accepts the host key into a known-hosts file of its own.
  const std::vector<std::string> common = {"-p", std::to_string(port), "-i", key, "-o", "IdentitiesOnly=yes",
                                           "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o",
                                           "UserKnownHostsFile=" + work + "/openssh_known_hosts", "-o", "LogLevel=ERROR",
                                           "-F", "/dev/null"};
  const std::string target = user + "@127.0.0.1";
  // Copies the common options and appends `extra`; the target and command stay last because ssh
  // reads options before the destination.
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> a = common;
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };

  // OpenSSH multiplexed over one master connection.
  const std::string control = work + "/mux.sock";
  // -N runs no remote command, so the master only holds the connection open until it is killed
  // below.
  platform::ProcessOptions master;
  master.program = "ssh";
  master.args = with({"-N", "-o", "ControlMaster=yes", "-o", "ControlPath=" + control, target});
  master.stdout_mode = platform::Stdio::kNull;
  master.stderr_mode = platform::Stdio::kNull;
  auto masterProc = platform::StartProcess(master);
  if (!masterProc) {
    std::fprintf(stderr, "ssh master: %s\n", masterProc.error().message().c_str());
    return 1;
  }
  bool up = false;
  // Polls `ssh -O check` up to 100 times, 50 ms apart (about 5 s). If the master never answers,
  // the timed loop below does not run and `mux` stays empty, so its stats are zero.
  for (int i = 0; i < 100 && !up; ++i) {
    up = RunSsh(with({"-o", "ControlPath=" + control, "-O", "check", target}));
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::vector<double> mux;
  for (int i = 0; up && i < n + 5; ++i) {
    auto t0 = Clock::now();
    bool ok = RunSsh(with({"-o", "ControlMaster=no", "-o", "ControlPath=" + control, target, "true"}));
    auto t1 = Clock::now();
    if (!ok) {
      std::fprintf(stderr, "multiplexed ssh failed\n");
      return 1;
    }
    if (i >= 5) mux.push_back(Millis(t1 - t0));
  }
  (void)(*masterProc)->Kill();
  (void)(*masterProc)->Wait();

  // OpenSSH with a new connection per command (fewer rounds: each costs a key exchange).
  std::vector<double> fresh;
  // With the default n = 200 this makes max(10, 50) + 2 = 52 rounds; the first 2 are dropped,
  // leaving 50 samples.
  for (int i = 0; i < std::max(10, n / 4) + 2; ++i) {
    auto t0 = Clock::now();
    // ControlPath=none keeps this client from reusing any master, so each command pays a full
    // connection and key exchange.
    bool ok = RunSsh(with({"-o", "ControlMaster=no", "-o", "ControlPath=none", target, "true"}));
    auto t1 = Clock::now();
    if (!ok) {
      std::fprintf(stderr, "fresh ssh failed\n");
      return 1;
    }
    if (i >= 2) fresh.push_back(Millis(t1 - t0));
  }

  Stats t = Summarise(transport), m = Summarise(mux), f = Summarise(fresh);
  std::printf("%-34s %10s %10s %8s\n", "`true` on the device", "median ms", "p90 ms", "runs");
  std::printf("%-34s %10.2f %10.2f %8zu\n", "vetra SSH transport", t.median, t.p90, transport.size());
  std::printf("%-34s %10.2f %10.2f %8zu\n", "OpenSSH, multiplexed (ControlMaster)", m.median, m.p90, mux.size());
  std::printf("%-34s %10.2f %10.2f %8zu\n", "OpenSSH, fresh connection", f.median, f.p90, fresh.size());
  // A ratio above 1 means the transport's median was lower.
  std::printf("multiplexed OpenSSH / transport: %.2fx\n", m.median / t.median);
  std::printf("fresh OpenSSH / transport:       %.2fx\n", f.median / t.median);
  // For example, a transport median of 2 ms beside a fresh median of 25 ms gives 12.5x, which
  // meets the tenfold target.
  bool asFast = t.median <= m.median, tenTimes = f.median >= 10 * t.median;
  std::printf("targets (no slower than multiplexed, 10x faster than fresh): %s\n",
              asFast && tenTimes ? "met" : "NOT met");
  // Each figure line is tab-separated. The first gives the transport's median as a fraction of the
  // multiplexed median, and the second gives how many times faster it is than fresh OpenSSH.
  std::printf("figure\tconnect\tcommand on the device, median\t%.2f ms (%.2fx)\tmultiplexed OpenSSH %.2f ms\t"
              "no slower than multiplexed OpenSSH\t%s\n",
              t.median, t.median / m.median, m.median, asFast ? "ok" : "MISSED");
  std::printf("figure\tconnect\tcommand on the device, median\t%.2f ms (%.1fx faster)\tfresh OpenSSH %.2f ms\t"
              "10x faster than fresh OpenSSH\t%s\n",
              t.median, f.median / t.median, f.median, tenTimes ? "ok" : "MISSED");
  return asFast && tenTimes ? 0 : 1;
}
