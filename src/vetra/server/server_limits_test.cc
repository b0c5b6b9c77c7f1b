// The server's limits towards hostile or broken clients: body size, announced lengths,
// idle and half-sent requests, the number of connections; and requests being handled, which
// no limit may cut short.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "base/json.h"
#include "platform/thread.h"
#include "vetra/server/server.h"
#include "vetra/server/testing/fakes.h"
#include "vetra/server/testing/http_test_client.h"
#include "vetra/testrun/tracker.h"

namespace server {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testing::SendHttp;

using testing::RawConn;

// Virtual size and resident size of this process, in KiB.
std::pair<long, long> Memory() {
  std::ifstream status("/proc/self/status");
  long vm = 0, rss = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) vm = std::atol(line.c_str() + 7);
    if (line.rfind("VmRSS:", 0) == 0) rss = std::atol(line.c_str() + 6);
  }
  return {vm, rss};
}

class ServerLimitsTest : public ::testing::Test {
 protected:
  void Start(config::ServerSettings limits) {
    tracker_ = testrun::NewTestRunTracker(testing::NullLogger());
    ASSERT_TRUE(tracker_->StoreTestRun("G_T", testing::NewTestRun("T", "G", "/tmp", "/tmp")));
    connections_ = std::make_shared<testing::FakeDeviceConnections>();
    config_ = NewServerConfig(testing::NullLogger(), testing::NullLogger(), tracker_, connections_, nullptr);
    server_ = NewVETRAServer(config_, limits);
    ASSERT_TRUE(server_->StartListening(0));
    port_ = config_->ListeningPort();
  }
  void TearDown() override {
    if (server_) (void)server_->StopListening();
  }
  std::string Authed(const std::string& members = "") {
    std::string body = R"({"secret":")" + config_->Secret() + R"(","uniqueId":"G_T")";
    if (!members.empty()) body += "," + members;
    return body + "}";
  }
  // A poll for notifications; its round trip time goes to `took`.
  void Poll(Clock::duration* took = nullptr) {
    auto t0 = Clock::now();
    auto r = SendHttp(port_, "POST", "/pollForNotifications/v1", Authed());
    if (took) *took = Clock::now() - t0;
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, R"({"data":{"cancellationRequested":false}})");
  }

  std::shared_ptr<testrun::TestRunTracker> tracker_;
  std::shared_ptr<testing::FakeDeviceConnections> connections_;
  std::shared_ptr<ServerConfig> config_;
  std::shared_ptr<VETRAServer> server_;
  int port_ = 0;
};

TEST_F(ServerLimitsTest, BodyAboveTheLimitIsRefusedWithoutBeingRead) {
  Start({});  // the default limit
  const auto before = Memory();
  RawConn c(port_);
  ASSERT_TRUE(c.ok());
  const size_t size = 200u << 20;
  auto t0 = Clock::now();
  ASSERT_TRUE(c.Send("POST /pollForNotifications/v1 HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(size) +
                     "\r\n\r\n"));
  // The client goes on sending, as a client that never waits for an answer does.
  auto sender = platform::StartThread("sender", [&] {
    std::string chunk(1 << 20, '{');
    for (size_t sent = 0; sent < size && c.Send(chunk); sent += chunk.size()) {
    }
  });
  auto reply = c.ReadToEnd(std::chrono::seconds(5));
  auto took = Clock::now() - t0;
  ::shutdown(c.fd(), SHUT_RDWR);
  sender.join();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->rfind("HTTP/1.1 413 ", 0), 0u) << reply->substr(0, 200);
  EXPECT_NE(reply->find(R"({"errorMessage":"request body is larger than 67108864 bytes"})"), std::string::npos);
  EXPECT_LT(took, std::chrono::seconds(1));
  EXPECT_LT(Memory().second - before.second, 32 * 1024) << "resident KiB grew";

  // curl asks first ("Expect: 100-continue") and gets the refusal before sending anything.
  RawConn asking(port_);
  ASSERT_TRUE(asking.Send("POST /sendResult/v1 HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: " +
                          std::to_string(size) + "\r\n\r\n"));
  auto refused = asking.ReadToEnd(std::chrono::seconds(3));
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->rfind("HTTP/1.1 413 ", 0), 0u) << *refused;

  // Chunked bodies count too.
  config::ServerSettings small;
  small.MaxRequestBodyBytes = 1000;
  (void)server_->StopListening();
  Start(small);
  RawConn chunked(port_);
  ASSERT_TRUE(chunked.Send("POST /sendResult/v1 HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                           "3e8\r\n" + std::string(1000, ' ') + "\r\n1\r\n \r\n0\r\n\r\n"));
  auto chunkedReply = chunked.ReadToEnd(std::chrono::seconds(3));
  ASSERT_TRUE(chunkedReply.has_value());
  EXPECT_EQ(chunkedReply->rfind("HTTP/1.1 413 ", 0), 0u) << *chunkedReply;
  // Up to the limit is fine.
  auto fits = SendHttp(port_, "POST", "/pollForNotifications/v1",
                       Authed(R"("pad":")" + std::string(1000 - Authed().size() - 10, 'x') + "\""));
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->status, 200) << fits->body;
}

TEST_F(ServerLimitsTest, AnnouncedLengthIsNotTrustedForMemory) {
  config::ServerSettings limits;
  limits.MaxRequestBodyBytes = int64_t{1} << 40;  // a limit the length fits under
  limits.RequestReadTimeoutMs = 1000;
  Start(limits);
  const auto before = Memory();
  RawConn c(port_);
  auto t0 = Clock::now();
  ASSERT_TRUE(c.Send("POST /pollForNotifications/v1 HTTP/1.1\r\nHost: x\r\nContent-Length: 16000000000\r\n\r\n{"));
  std::this_thread::sleep_for(milliseconds(300));
  const auto during = Memory();
  // A new thread reserves address space for its stack and malloc arena (up to 64 MB each);
  // the announced 16 GB must not be.
  EXPECT_LT(during.first - before.first, 512 * 1024) << "virtual KiB grew";
  EXPECT_LT(during.second - before.second, 16 * 1024) << "resident KiB grew";
  auto closed = c.ReadToEnd(std::chrono::seconds(3));
  ASSERT_TRUE(closed.has_value()) << "connection not closed";
  auto took = Clock::now() - t0;
  EXPECT_GE(took, milliseconds(900));
  EXPECT_LT(took, milliseconds(1800));
  Poll();
}

TEST_F(ServerLimitsTest, RequestsThatDoNotArriveInTimeAreCutOffButHandlingIsNot) {
  config::ServerSettings limits;
  limits.RequestReadTimeoutMs = 1000;
  Start(limits);
  // A device command that runs longer than the read limit (two minutes by hand:
  // VETRA_LONG_REQUEST_SECONDS=120).
  const char* longEnv = std::getenv("VETRA_LONG_REQUEST_SECONDS");
  const int longSeconds = longEnv ? std::atoi(longEnv) : 3;
  auto slow = std::make_shared<testing::FakeShellRunner>();
  slow->onExecute = [longSeconds](const ExecuteOnDeviceRequest&) -> base::Result<ExecuteOnDeviceResponse> {
    std::this_thread::sleep_for(std::chrono::seconds(longSeconds));
    return ExecuteOnDeviceResponse{std::string("done"), std::nullopt, 0, false};
  };
  connections_->shellRunners[{"G_T", ""}] = slow;
  auto t0 = Clock::now();
  auto handled = std::async(std::launch::async, [&] {
    return SendHttp(port_, "POST", "/executeOnDevice/v1", Authed(R"("command":{"commandLine":"sleep"})"));
  });

  RawConn silent(port_), halfHeader(port_), halfBody(port_), keptAlive(port_);
  ASSERT_TRUE(halfHeader.Send("POST /pollForNotifications/v1 HTTP/1.1\r\nHost: x\r\n"));
  ASSERT_TRUE(halfBody.Send("POST /pollForNotifications/v1 HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"se"));
  std::string body = Authed();
  ASSERT_TRUE(keptAlive.Send("POST /pollForNotifications/v1 HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body));
  // A half-sent request that trickles on is cut off all the same.
  RawConn trickle(port_);
  auto trickler = platform::StartThread("trickler", [&] {
    for (char ch : std::string("POST /pollForNotifications/v1 HTTP/1.1\r\n")) {
      if (!trickle.Send(std::string(1, ch))) break;
      std::this_thread::sleep_for(milliseconds(30));
    }
  });
  struct Named {
    const char* name;
    RawConn* conn;
  } waiting[] = {{"silent", &silent}, {"half header", &halfHeader}, {"half body", &halfBody},
                 {"kept alive", &keptAlive}, {"trickle", &trickle}};
  for (const auto& w : waiting) {
    auto rest = w.conn->ReadToEnd(std::chrono::seconds(3));
    auto at = Clock::now() - t0;
    ASSERT_TRUE(rest.has_value()) << w.name << " still open";
    EXPECT_LT(at, milliseconds(1700)) << w.name;
    if (w.conn == &keptAlive) {
      EXPECT_NE(rest->find("cancellationRequested"), std::string::npos) << *rest;
    }
  }
  EXPECT_GE(Clock::now() - t0, milliseconds(900));
  ::shutdown(trickle.fd(), SHUT_RDWR);
  trickler.join();

  auto r = handled.get();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_GE(Clock::now() - t0, std::chrono::seconds(longSeconds));
}

TEST_F(ServerLimitsTest, TenThousandIdleConnectionsLockNobodyOut) {
  constexpr int kIdle = 10000;
  rlimit rl{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
  // Both ends live in this process; the server holds at most its connection limit.
  const rlim_t need = kIdle + 3000;
  if (rl.rlim_cur < need) {
    rlimit raised{need, std::max(rl.rlim_max, need)};
    if (setrlimit(RLIMIT_NOFILE, &raised) != 0) {  // not allowed above the hard limit
      raised = {rl.rlim_max, rl.rlim_max};
      ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
      if (raised.rlim_cur < need) GTEST_SKIP() << "descriptor limit " << raised.rlim_cur << " is below " << need;
    }
  }
  config::ServerSettings limits;  // the default number of connections
  limits.RequestReadTimeoutMs = 1000;
  Start(limits);

  std::vector<RawConn> idle;
  idle.reserve(kIdle);
  auto t0 = Clock::now();
  for (int i = 0; i < kIdle; ++i) {
    idle.emplace_back(port_);
    ASSERT_TRUE(idle.back().ok()) << "connection " << i << ": " << std::strerror(errno);
  }
  // A moment for the server to take the last of them from the backlog; then polls answer
  // at once (the middle one of three counts, against a busy machine's hiccups). A poll's
  // connection queues behind the idle ones, so once the first is answered the server has
  // taken them all: their read time limits run from before that answer.
  std::this_thread::sleep_for(milliseconds(100));
  std::vector<Clock::duration> polls(3);
  Poll(&polls[0]);
  const auto taken = Clock::now();
  Poll(&polls[1]);
  Poll(&polls[2]);
  std::sort(polls.begin(), polls.end());
  EXPECT_LT(polls[1], milliseconds(50));

  // Every idle connection is closed by the server: the oldest to make room, the rest once
  // the read time limit has passed. Waited for without a window, so that a slow build
  // shows how late the last one was instead of how many were left.
  size_t open = idle.size();
  std::vector<pollfd> fds(idle.size());
  for (size_t i = 0; i < idle.size(); ++i) fds[i] = {idle[i].fd(), POLLIN, 0};
  const auto giveUp = taken + std::chrono::seconds(60);
  auto lastClosed = Clock::now();
  while (open > 0 && Clock::now() < giveUp) {
    ::poll(fds.data(), fds.size(), 50);
    for (auto& p : fds) {
      if (p.fd < 0 || p.revents == 0) continue;
      char b;
      if (::recv(p.fd, &b, 1, MSG_DONTWAIT) <= 0) {
        p.fd = -p.fd - 1;  // closed by the server: look no further
        --open;
        lastClosed = Clock::now();
      }
    }
  }
  ASSERT_EQ(open, 0u) << "idle connections still open " << std::chrono::duration_cast<milliseconds>(Clock::now() - t0).count()
                      << " ms after the first was opened";
  // The margin is that of a window counted from the last connect, less the moment above.
  EXPECT_LT(lastClosed - taken, milliseconds(limits.RequestReadTimeoutMs + 600))
      << "the last idle connection was closed "
      << std::chrono::duration_cast<milliseconds>(lastClosed - taken).count() << " ms after all had been taken";
  idle.clear();
  Clock::duration took{};
  Poll(&took);
  EXPECT_LT(took, milliseconds(50));
}

}  // namespace
}  // namespace server
