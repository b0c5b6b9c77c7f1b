/*
 * Starts a real VETRA server on a free loopback port for each test and drives it over HTTP. The
 * tests cover secret generation, the status each route returns, exact path matching, stopping and
 * restarting, large bodies sent by curl, and concurrency of slow device calls. SetUp wires a real
 * test-run tracker and fake device connections into the config, so tests script device behaviour
 * through connections_ and register runs through tracker_ before sending requests. TearDown stops
 * listening, which is harmless when a test has already stopped the server.
 */
#include "vetra/server/server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include "base/file.h"
#include "base/json.h"
#include "platform/process.h"
#include "vetra/server/testing/fakes.h"
#include "vetra/server/testing/http_test_client.h"
#include "vetra/testrun/tracker.h"

namespace server {
namespace {

using testing::SendHttp;

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tracker_ = testrun::NewTestRunTracker(testing::NullLogger());
    connections_ = std::make_shared<testing::FakeDeviceConnections>();
    config_ = NewServerConfig(testing::NullLogger(), testing::NullLogger(), tracker_, connections_, nullptr);
    server_ = NewVETRAServer(config_);
    // Port 0 lets the system pick a free port; the bound one is read back from the config, not
    // from the server.
    ASSERT_TRUE(server_->StartListening(0));
    port_ = config_->ListeningPort();
  }
  void TearDown() override { (void)server_->StopListening(); }

  // Builds a request body with the real secret and unique id G_T, with `members` spliced in as raw
  // JSON text; Authed(R"("a":1)") gives {"secret":"<secret>","uniqueId":"G_T","a":1}.
  std::string Authed(const std::string& members = "") {
    std::string body = R"({"secret":")" + config_->Secret() + R"(","uniqueId":"G_T")";
    if (!members.empty()) body += "," + members;
    return body + "}";
  }

  std::shared_ptr<testrun::TestRunTracker> tracker_;
  std::shared_ptr<testing::FakeDeviceConnections> connections_;
  std::shared_ptr<ServerConfig> config_;
  std::shared_ptr<VETRAServer> server_;
  int port_ = 0;
};

TEST_F(ServerTest, SecretIsARandomUuidAndPortIsTheBoundOne) {
  EXPECT_NE(port_, 0);
  const std::string& s = config_->Secret();
  // 36 characters is the hyphenated text form of a UUID, and index 14 holds its version digit.
  ASSERT_EQ(s.size(), 36u);
  EXPECT_EQ(s[14], '4');  // version 4
  // Each config draws its own secret. One built from all-null arguments reports debug mode, while
  // the fixture's config, built with loggers, does not.
  EXPECT_NE(NewServerConfig(nullptr, nullptr, nullptr, nullptr, nullptr)->Secret(), s);
  EXPECT_TRUE(NewServerConfig(nullptr, nullptr, nullptr, nullptr, nullptr)->IsDebugMode());
  EXPECT_FALSE(config_->IsDebugMode());
  // A second start while listening changes nothing.
  ASSERT_TRUE(server_->StartListening(0));
  EXPECT_EQ(config_->ListeningPort(), port_);
}

// A wrong secret gets 401 on every route, whatever the method, so the secret check comes before
// any method filtering.
TEST_F(ServerTest, EveryRouteAnswersAnyMethodWithABody) {
  const char* paths[] = {"/executeOnHost/v1",  "/executeOnDevice/v1", "/getContextValue/v1", "/getDeviceList/v1",
                         "/copyToDevice/v1",   "/readFromDevice/v1",  "/sendResult/v1",      "/pollForNotifications/v1"};
  for (const char* path : paths) {
    for (const char* method : {"POST", "GET", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
      auto r = SendHttp(port_, method, path, R"({"secret":"nope"})");
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->status, 401) << method << " " << path;
      EXPECT_EQ(r->body, R"({"errorMessage":"wrong secret provided by test case"})");
    }
  }
  // An empty body carries no secret, so it fails the same check rather than being reported as
  // malformed JSON.
  auto empty = SendHttp(port_, "POST", "/pollForNotifications/v1", "");
  EXPECT_EQ(empty->status, 401);
  EXPECT_EQ(empty->body, R"({"errorMessage":"wrong secret provided by test case"})");

  // The secret in a GET body is read like any other; an unknown run fails validation.
  auto unknown = SendHttp(port_, "GET", "/pollForNotifications/v1?x=1", Authed());
  // The query string plays no part in routing. With the right secret the request reaches
  // validation, which fails because this test stored no run G_T.
  EXPECT_EQ(unknown->status, 400);
  EXPECT_EQ(unknown->body, R"({"errorMessage":"there is no stored test run with unique id 'G_T'"})");
}

TEST_F(ServerTest, OtherPathsAreNotFound) {
  // Matching is exact: a different version, a missing version, a trailing slash or another letter
  // case each fall through to the plain-text 404.
  for (const char* path : {"/pollForNotifications/v2", "/pollForNotifications", "/", "/executeOnHost/v1/",
                           "/EXECUTEONHOST/v1", "/nope"}) {
    auto r = SendHttp(port_, "POST", path, Authed());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404) << path;
    EXPECT_EQ(r->body, "404 page not found\n");
    EXPECT_EQ(r->headers["content-type"], "text/plain; charset=utf-8");
  }
}

TEST_F(ServerTest, StopRefusesNewConnectionsAndListeningAgainWorks) {
  ASSERT_TRUE(server_->StopListening());
  EXPECT_TRUE(server_->StopListening());  // not listening: nothing to do
  // After stopping, the connection itself is refused, so SendHttp returns an error instead of a
  // reply.
  EXPECT_FALSE(SendHttp(port_, "POST", "/pollForNotifications/v1", ""));

  // Binding the same port again right after stopping must succeed.
  ASSERT_TRUE(server_->StartListening(port_));
  EXPECT_EQ(config_->ListeningPort(), port_);
  EXPECT_EQ(SendHttp(port_, "POST", "/pollForNotifications/v1", "")->status, 401);

  // The port is taken now: the system's error comes back.
  auto other = NewVETRAServer(NewServerConfig(nullptr, testing::NullLogger(), nullptr, nullptr, nullptr));
  auto st = other->StartListening(port_);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("bind"), std::string::npos) << st.error().message();
}

TEST_F(ServerTest, CurlWithALargeBodyGetsItsReply) {
  // curl asks for "100 Continue" before sending a large body; test-case scripts use it.
  ASSERT_TRUE(tracker_->StoreTestRun("G_T", testing::NewTestRun("T", "G", "/tmp", "/tmp")));
  std::string file = ::testing::TempDir() + "/large-body-" + std::to_string(port_) + ".json";
  // 3 << 20 is 3,145,728 padding bytes. The port in the file name gives fixtures on different
  // ports different files.
  ASSERT_TRUE(base::file::WriteFile(file, Authed(R"("pad":")" + std::string(3 << 20, 'x') + "\"")));
  platform::ProcessOptions o;
  o.program = "curl";
  // -w appends a space and the status code to stdout, so a full success reads as the JSON body
  // followed by " 200".
  o.args = {"-sS", "-w", " %{http_code}", "--data-binary", "@" + file,
            "http://127.0.0.1:" + std::to_string(port_) + "/pollForNotifications/v1"};
  auto p = platform::StartProcess(o);
  ASSERT_TRUE(p) << p.error().message();
  std::string out;
  char buf[4096];
  // A zero-byte read ends the loop at end of output, and a failed read ends it through the falsy
  // result.
  while (auto n = (*p)->Stdout()->Read(buf, sizeof buf)) {
    if (*n == 0) break;
    out.append(buf, *n);
  }
  ASSERT_TRUE((*p)->Wait());
  std::remove(file.c_str());
  EXPECT_EQ(out, R"({"data":{"cancellationRequested":false}} 200)");
}

TEST_F(ServerTest, SlowDeviceCallsDoNotDelayOtherRequests) {
  auto run = testing::NewTestRun("T", "G", "/tmp", "/tmp");
  ASSERT_TRUE(tracker_->StoreTestRun("G_T", run));
  auto slow = std::make_shared<testing::FakeShellRunner>();
  slow->onExecute = [](const ExecuteOnDeviceRequest&) -> base::Result<ExecuteOnDeviceResponse> {
    std::this_thread::sleep_for(std::chrono::seconds(5));
    return ExecuteOnDeviceResponse{std::string("done"), std::nullopt, 0, false};
  };
  // The empty device name stands for the device under test, so all ten calls land in this runner
  // and each sleeps five seconds.
  connections_->shellRunners[{"G_T", ""}] = slow;

  auto start = std::chrono::steady_clock::now();
  std::vector<std::future<base::Result<testing::HttpResult>>> calls;
  for (int i = 0; i < 10; ++i) {
    // The lambda captures by reference, so each worker thread builds its body from the fixture's
    // config.
    calls.push_back(std::async(std::launch::async, [&] {
      return SendHttp(port_, "POST", "/executeOnDevice/v1", Authed(R"("command":{"commandLine":"sleep"})"));
    }));
  }
  // Let the ten reach the runner before the poll goes out.
  while (slow->Executed().size() < 10 && std::chrono::steady_clock::now() - start < std::chrono::seconds(4))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // All ten must be blocked inside the runner at the same time, which already shows the calls are
  // served in parallel.
  ASSERT_EQ(slow->Executed().size(), 10u);

  auto pollStart = std::chrono::steady_clock::now();
  auto poll = SendHttp(port_, "POST", "/pollForNotifications/v1", Authed());
  auto pollTime = std::chrono::steady_clock::now() - pollStart;
  ASSERT_TRUE(poll);
  EXPECT_EQ(poll->status, 200);
  EXPECT_EQ(poll->body, R"({"data":{"cancellationRequested":false}})");
  // The poll must not queue behind the ten blocked calls.
  EXPECT_LT(pollTime, std::chrono::milliseconds(500));

  for (auto& c : calls) {
    auto r = c.get();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
  }
  // Run one after another, the ten calls would take 50 seconds; finishing within 6.5 shows they
  // overlapped.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(6500));
}

}  // namespace
}  // namespace server
