// Latency and throughput of the runner's local API on loopback, with the server's default
// connection limits in place:
// - one client on a reused connection: p50 of pollForNotifications against the p50 of a
//   minimal echo over loopback TCP measured in the same run, the two interleaved so that both
//   see the same load (target: within 2x);
// - 100 clients on reused connections, each with one request in flight (target: above
//   50,000 requests/s);
// - the test client library (libcurl) with 1 and 8 clients, as test cases call the API.
// RUN_ALL_QUICK=1 shortens every phase.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "vetra/context/context.h"
#include "vetra/server/server.h"
#include "vetra/testrun/tracker.h"
#include "vetraclient/client.h"

namespace {

using Clock = std::chrono::steady_clock;

class NullSink : public base::log::Sink {
 public:
  void Write(std::string_view) override {}
};

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(static_cast<double>(v.size()) * p))];
}

std::string Thousands(double value) {
  std::string digits = std::to_string(static_cast<long long>(value + 0.5));
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

void Die(const char* what) {
  std::fprintf(stderr, "%s: %s\n", what, std::strerror(errno));
  std::exit(2);
}

int Connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) Die("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Die("connect");
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The anchor: a thread per connection that sends back whatever arrives, the least any
// request/reply exchange over loopback TCP can cost.
class EchoServer {
 public:
  EchoServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      Die("echo listener");
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] {
      for (;;) {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::thread([fd] {
          char buf[16384];
          for (;;) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0 || !SendAll(fd, std::string_view(buf, static_cast<size_t>(n)))) break;
          }
          ::close(fd);
        }).detach();
      }
    });
  }
  ~EchoServer() {
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
};

// One request/reply exchange over loopback: `message` out, as many bytes back.
bool EchoRoundTrip(int fd, const std::string& message) {
  if (!SendAll(fd, message)) return false;
  char buf[16384];
  size_t got = 0;
  while (got < message.size()) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// An HTTP/1.1 reply read off a keep-alive connection: complete once its header and
// Content-Length bytes of body are in.
class ReplyReader {
 public:
  // Adds what arrived; true once the reply is complete (`ok` then tells whether it was a 200).
  bool Feed(const char* data, size_t n) {
    buf_.append(data, n);
    if (headerEnd_ == std::string::npos) {
      headerEnd_ = buf_.find("\r\n\r\n");
      if (headerEnd_ == std::string::npos) return false;
      headerEnd_ += 4;
      ok_ = buf_.compare(0, 13, "HTTP/1.1 200 ") == 0;
      size_t at = buf_.find("Content-Length: ");
      bodyLength_ = at < headerEnd_ ? std::strtoul(buf_.c_str() + at + 16, nullptr, 10) : 0;
    }
    return buf_.size() >= headerEnd_ + bodyLength_;
  }
  bool ok() const { return ok_ && buf_.size() == headerEnd_ + bodyLength_; }
  void Reset() {
    buf_.clear();
    headerEnd_ = std::string::npos;
    bodyLength_ = 0;
    ok_ = false;
  }

 private:
  std::string buf_;
  size_t headerEnd_ = std::string::npos;
  size_t bodyLength_ = 0;
  bool ok_ = false;
};

bool HttpRoundTrip(int fd, const std::string& request, ReplyReader& reader) {
  reader.Reset();
  if (!SendAll(fd, request)) return false;
  char buf[16384];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    if (reader.Feed(buf, static_cast<size_t>(n))) return reader.ok();
  }
}

// The request as the test client library sends it.
std::string HttpRequest(int port, const std::string& path, const nlohmann::json& body) {
  std::string text = body.dump();
  return "POST " + path + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
         "\r\nAccept: */*\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(text.size()) +
         "\r\n\r\n" + text;
}

struct OneClient {
  double echoP50 = 0, echoP99 = 0, apiP50 = 0, apiP99 = 0;
  size_t samples = 0, failures = 0;
};

// Echo and API round trips in alternating rounds on one connection each, so that a change
// of load meets both alike.
OneClient MeasureOneClient(int apiPort, int echoPort, const std::string& request, int rounds, int perRound) {
  int api = Connect(apiPort);
  int echo = Connect(echoPort);
  ReplyReader reader;
  OneClient r;
  for (int i = 0; i < 200; ++i) {  // warm up both paths
    if (!HttpRoundTrip(api, request, reader)) ++r.failures;
    EchoRoundTrip(echo, request);
  }
  std::vector<double> echoUs, apiUs;
  for (int round = 0; round < rounds; ++round) {
    for (int i = 0; i < perRound; ++i) {
      auto t0 = Clock::now();
      if (!EchoRoundTrip(echo, request)) Die("echo");
      echoUs.push_back(Micros(Clock::now() - t0));
    }
    for (int i = 0; i < perRound; ++i) {
      auto t0 = Clock::now();
      if (!HttpRoundTrip(api, request, reader)) ++r.failures;
      apiUs.push_back(Micros(Clock::now() - t0));
    }
  }
  ::close(api);
  ::close(echo);
  r.echoP50 = Percentile(echoUs, 0.5);
  r.echoP99 = Percentile(echoUs, 0.99);
  r.apiP50 = Percentile(apiUs, 0.5);
  r.apiP99 = Percentile(apiUs, 0.99);
  r.samples = apiUs.size();
  return r;
}

double CpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

struct Load {
  double rps = 0, p50 = 0, p99 = 0;
  double cpuUsPerRequest = 0;  // server and load generator together, user and system time
  size_t requests = 0, failures = 0;
};

// `clients` keep-alive connections, each with one request in flight, driven by one thread
// with epoll so that the load generator takes as little of the CPU as it can. Requests that
// finish within the first `warmup` are not counted.
Load MeasureManyClients(int port, const std::string& request, int clients, Clock::duration warmup,
                        Clock::duration measure) {
  struct Conn {
    int fd;
    ReplyReader reader;
    Clock::time_point sent;
  };
  std::vector<Conn> conns(static_cast<size_t>(clients));
  int ep = ::epoll_create1(EPOLL_CLOEXEC);
  for (int i = 0; i < clients; ++i) {
    conns[i].fd = Connect(port);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u32 = static_cast<uint32_t>(i);
    ::epoll_ctl(ep, EPOLL_CTL_ADD, conns[i].fd, &ev);
  }
  Load r;
  std::vector<double> latencies;
  latencies.reserve(1 << 20);
  const auto start = Clock::now();
  const auto countFrom = start + warmup;
  const auto end = countFrom + measure;
  double cpuFrom = -1, cpuTo = -1;
  for (auto& c : conns) {
    c.sent = Clock::now();
    if (!SendAll(c.fd, request)) Die("send");
  }
  std::vector<epoll_event> events(static_cast<size_t>(clients));
  char buf[16384];
  size_t inFlight = conns.size();
  bool stopping = false;
  while (inFlight > 0) {
    int n = ::epoll_wait(ep, events.data(), clients, 1000);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // nothing for a second: a reply was lost
    auto now = Clock::now();
    if (cpuFrom < 0 && now >= countFrom) cpuFrom = CpuSeconds();
    if (now >= end && !stopping) {
      stopping = true;
      cpuTo = CpuSeconds();
    }
    for (int e = 0; e < n; ++e) {
      Conn& c = conns[events[e].data.u32];
      ssize_t got = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (got <= 0) Die("connection closed under load");
      if (!c.reader.Feed(buf, static_cast<size_t>(got))) continue;
      if (c.sent >= countFrom && now < end) {
        ++r.requests;
        if (!c.reader.ok()) ++r.failures;
        latencies.push_back(Micros(now - c.sent));
      }
      c.reader.Reset();
      if (stopping) {
        --inFlight;
        continue;
      }
      c.sent = now;
      if (!SendAll(c.fd, request)) Die("send");
    }
  }
  for (auto& c : conns) ::close(c.fd);
  ::close(ep);
  r.rps = static_cast<double>(r.requests) / std::chrono::duration<double>(measure).count();
  if (r.requests > 0 && cpuFrom >= 0 && cpuTo >= 0) r.cpuUsPerRequest = (cpuTo - cpuFrom) * 1e6 / static_cast<double>(r.requests);
  r.p50 = Percentile(latencies, 0.5);
  r.p99 = Percentile(latencies, 0.99);
  return r;
}

struct Result {
  double p50us = 0, p99us = 0, rps = 0;
  size_t requests = 0, failures = 0;
};

// Each of `clients` threads makes its own test client and calls `op` until it has made
// `perClient` calls or the time budget is spent.
Result MeasureTestClient(int clients, size_t perClient, const std::string& port, const std::string& secret,
                         const std::function<bool(vetraclient::Client&)>& op) {
  std::vector<std::vector<double>> latencies(clients);
  std::vector<size_t> failures(clients, 0);
  const auto budget = std::chrono::seconds(20);
  std::vector<std::thread> threads;
  auto start = Clock::now();
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      auto client = vetraclient::NewClientFor(port, secret, "G_T");
      for (int i = 0; i < 50; ++i) op(*client);  // connect and warm up
      latencies[c].reserve(perClient);
      for (size_t i = 0; i < perClient && Clock::now() - start < budget; ++i) {
        auto t0 = Clock::now();
        bool ok = op(*client);
        latencies[c].push_back(Micros(Clock::now() - t0));
        if (!ok) ++failures[c];
      }
    });
  }
  for (auto& t : threads) t.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  Result r;
  for (int c = 0; c < clients; ++c) {
    all.insert(all.end(), latencies[c].begin(), latencies[c].end());
    r.failures += failures[c];
  }
  r.requests = all.size();
  r.p50us = Percentile(all, 0.5);
  r.p99us = Percentile(all, 0.99);
  // Warm-up calls are left out of the count but not of the time: a slight underestimate.
  r.rps = static_cast<double>(r.requests) / seconds;
  return r;
}

std::string LoadAverage() {
  double l[3] = {0, 0, 0};
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf %lf %lf", &l[0], &l[1], &l[2]) != 3) l[0] = l[1] = l[2] = 0;
    std::fclose(f);
  }
  char out[64];
  std::snprintf(out, sizeof out, "%.2f %.2f %.2f", l[0], l[1], l[2]);
  return out;
}

void Figure(const std::string& what, const std::string& value, const std::string& anchor, const std::string& target,
            bool ok) {
  std::printf("figure\tserver\t%s\t%s\t%s\t%s\t%s\n", what.c_str(), value.c_str(), anchor.c_str(), target.c_str(),
              ok ? "ok" : "MISSED");
}

}  // namespace

namespace {

struct Setup {
  int port = 0;
  std::string secret;
  std::string poll;      // pollForNotifications, as the test client sends it
  std::string getValue;  // getContextValue of a placeholder text
  bool quick = false;
};

// One client against the loopback anchor.
bool RunOneClient(const Setup& s, const EchoServer& echo) {
  OneClient one = MeasureOneClient(s.port, echo.port(), s.poll, s.quick ? 4 : 10, s.quick ? 500 : 2000);
  double ratio = one.apiP50 / one.echoP50;
  std::printf("\none client, reused connection (%zu round trips each, interleaved)\n", one.samples);
  std::printf("  %-34s p50 %7.1f us  p99 %7.1f us\n", "loopback TCP echo (anchor)", one.echoP50, one.echoP99);
  std::printf("  %-34s p50 %7.1f us  p99 %7.1f us  (%.2fx the echo)  failures %zu\n", "pollForNotifications",
              one.apiP50, one.apiP99, ratio, one.failures);
  bool ok = ratio <= 2.0 && one.failures == 0;
  char value[64], anchor[64];
  std::snprintf(value, sizeof value, "%.1f us (%.2fx)", one.apiP50, ratio);
  std::snprintf(anchor, sizeof anchor, "loopback TCP echo p50 %.1f us", one.echoP50);
  Figure("1 client p50, pollForNotifications", value, anchor, "within 2x loopback echo", ok);
  return ok;
}

// 100 clients on reused connections: the target is on pollForNotifications, the call every
// test case makes in a loop; getContextValue, which also resolves placeholders, is shown.
bool RunManyClients(const Setup& s) {
  const auto warmup = std::chrono::milliseconds(s.quick ? 200 : 500);
  const auto measure = std::chrono::milliseconds(s.quick ? 1000 : 3000);
  std::printf("\n100 clients, reused connections, one request in flight each\n");
  bool ok = true;
  for (bool target : {true, false}) {
    const char* name = target ? "pollForNotifications" : "getContextValue";
    Load l = MeasureManyClients(s.port, target ? s.poll : s.getValue, 100, warmup, measure);
    std::printf("  %-22s %9.0f requests/s  p50 %7.1f us  p99 %7.1f us  CPU %5.1f us/request  failures %zu  (load %s)\n",
                name, l.rps, l.p50, l.p99, l.cpuUsPerRequest, l.failures, LoadAverage().c_str());
    ok = ok && l.failures == 0;
    if (!target) continue;
    bool met = l.rps > 50000 && l.failures == 0;
    char value[96];
    std::snprintf(value, sizeof value, "%s req/s (%.0f us CPU/request)", Thousands(l.rps).c_str(), l.cpuUsPerRequest);
    Figure("100 clients, reused connections, pollForNotifications", value, "-", "> 50,000 req/s", met);
    ok = ok && met;
  }
  return ok;
}

// The test client library, as test cases use it (libcurl on both ends of the measure).
bool RunTestClient(const Setup& s) {
  struct Op {
    const char* name;
    std::function<bool(vetraclient::Client&)> call;
  };
  const Op ops[] = {
      {"pollForNotifications", [](vetraclient::Client& c) { return c.PollForNotifications().has_value(); }},
      {"getContextValue", [](vetraclient::Client& c) { return c.GetContextValue({"userData.greeting", {}}).has_value(); }},
  };
  std::printf("\ntest client library (libcurl)\n");
  std::printf("  %-22s %8s %10s %10s %12s %9s\n", "operation", "clients", "p50 (us)", "p99 (us)", "requests/s",
              "failures");
  bool ok = true;
  for (const auto& op : ops) {
    for (int clients : {1, 8}) {
      Result r = MeasureTestClient(clients, s.quick ? 2000 : (clients == 1 ? 10000 : 4000), std::to_string(s.port),
                                   s.secret, op.call);
      std::printf("  %-22s %8d %10.1f %10.1f %12.0f %9zu\n", op.name, clients, r.p50us, r.p99us, r.rps, r.failures);
      if (r.failures != 0) ok = false;
    }
  }
  return ok;
}

}  // namespace

// A phase named on the command line (one, many, client) runs alone, e.g. under a profiler.
int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  auto runs = [&](const char* phase) { return only.empty() || only == phase; };
  auto quiet = std::make_shared<base::log::Logger>("bench", std::make_shared<NullSink>(), base::log::Level::kError);
  auto tracker = testrun::NewTestRunTracker(quiet);
  auto run = std::make_shared<testrun::Testrun>();
  (void)run->Context->PutValue("userData", nlohmann::json{{"name", "edge-device"}, {"greeting", "hi {{userData.name}}"}});
  (void)tracker->StoreTestRun("G_T", run);
  auto config = server::NewServerConfig(quiet, quiet, tracker, nullptr, nullptr);
  auto srv = server::NewVETRAServer(config);  // the default limits: body size, connections, read time
  if (auto st = srv->StartListening(0); !st) {
    std::fprintf(stderr, "cannot listen: %s\n", st.error().message().c_str());
    return 2;
  }
  EchoServer echo;
  std::printf("load average at the start: %s (%u cores)\n", LoadAverage().c_str(), std::thread::hardware_concurrency());

  Setup s;
  s.port = config->ListeningPort();
  s.secret = config->Secret();
  s.quick = std::getenv("RUN_ALL_QUICK") != nullptr && std::string(std::getenv("RUN_ALL_QUICK")) == "1";
  const nlohmann::json envelope = {{"secret", s.secret}, {"uniqueId", "G_T"}};
  nlohmann::json lookup = envelope;
  lookup["jsonPath"] = "userData.greeting";
  lookup["extraDefs"] = nlohmann::json::object();
  s.poll = HttpRequest(s.port, "/pollForNotifications/v1", envelope);
  s.getValue = HttpRequest(s.port, "/getContextValue/v1", lookup);

  bool met = true;
  if (runs("one")) met = RunOneClient(s, echo) && met;
  if (runs("many")) met = RunManyClients(s) && met;
  if (runs("client")) met = RunTestClient(s) && met;
  (void)srv->StopListening();
  std::printf("\nload average at the end: %s\n", LoadAverage().c_str());
  std::printf("targets (1 client p50 within 2x loopback echo; > 50,000 requests/s with 100 clients): %s\n",
              met ? "met" : "missed");
  return met ? 0 : 1;
}
