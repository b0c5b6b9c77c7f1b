/*
 * Tests the client end to end against the real server. A fixture builds a tracker, fake device
 * connections, a recording reporter and one stored test run with user data. It starts the server
 * on a free port and points a client at it with the server's secret and the run's id. The tests
 * cover host and device commands with their typed errors, context lookups, concurrent polling,
 * result reporting and a wrong secret. A second suite uses canned handlers to check how odd
 * replies, a missing route, a missing environment and a stopped server map to error texts.
 */
#include "vetraclient/client.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <future>
#include <mutex>

#include "base/crypto.h"
#include "base/file.h"
#include "base/json.h"
#include "vetra/context/context.h"
#include "vetra/server/server.h"
#include "vetra/server/testing/fakes.h"
#include "vetra/testrun/tracker.h"

namespace vetraclient {
namespace {

namespace fs = std::filesystem;
using base::json::Json;
using server::testing::FakeSerialRunner;
using server::testing::FakeShellRunner;

// The real server with fake devices and a recording reporter behind it.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A random suffix gives each test its own folder under the gtest temp dir; TearDown removes
    // it.
    root_ = fs::path(::testing::TempDir()) / ("client-" + base::HexEncode(base::RandomBytes(4)));
    fs::create_directories(root_);
    tracker_ = testrun::NewTestRunTracker(server::testing::NullLogger());
    connections_ = std::make_shared<server::testing::FakeDeviceConnections>();
    reporter_ = std::make_shared<server::testing::RecordingReporter>();
    shell_ = std::make_shared<FakeShellRunner>();
    serial_ = std::make_shared<FakeSerialRunner>();
    // Each key pairs the run id "G_T" with a device name. The shell fake sits under the empty
    // name, which requests with an empty DeviceName use, and the serial fake sits under "uart".
    connections_->shellRunners[{"G_T", ""}] = shell_;
    connections_->serialRunners[{"G_T", "uart"}] = serial_;
    // The run is stored below as "G_T", the id the client sends as uniqueId. Relative output files
    // of host commands land under root/artifacts.
    run_ = server::testing::NewTestRun("T", "G", root_.string(), (root_ / "artifacts").string());
    // greeting refers to name, so looking it up needs nested expansion; bad refers to a path that
    // does not exist.
    ASSERT_TRUE(run_->Context->PutValue(
        "userData", Json{{"name", "edge"}, {"port", 8443}, {"greeting", "hi {{userData.name}}"}, {"bad", "{{nope}}"}}));
    ASSERT_TRUE(tracker_->StoreTestRun("G_T", run_));
    config_ = server::NewServerConfig(server::testing::NullLogger(), server::testing::NullLogger(), tracker_,
                                      connections_, nullptr);
    config_->SetResultReporter(reporter_);
    server_ = server::NewVETRAServer(config_);
    // Port 0 lets the system choose a port; ListeningPort reports the one chosen.
    ASSERT_TRUE(server_->StartListening(0));
    client_ = NewClientFor(std::to_string(config_->ListeningPort()), config_->Secret(), "G_T");
  }
  void TearDown() override {
    (void)server_->StopListening();
    fs::remove_all(root_);
  }

  fs::path root_;
  std::shared_ptr<testrun::TestRunTracker> tracker_;
  std::shared_ptr<server::testing::FakeDeviceConnections> connections_;
  std::shared_ptr<server::testing::RecordingReporter> reporter_;
  std::shared_ptr<FakeShellRunner> shell_;
  std::shared_ptr<FakeSerialRunner> serial_;
  std::shared_ptr<testrun::Testrun> run_;
  std::shared_ptr<server::ServerConfig> config_;
  std::shared_ptr<server::VETRAServer> server_;
  std::shared_ptr<Client> client_;
};

TEST_F(ClientTest, ExecuteOnHostRoundTripAndErrorKinds) {
  ExecuteOnHostRequest req;
  req.Command.Cmd = "/bin/sh";
  // The shell expands GREETING from EnvVars, which proves the map reaches the process.
  req.Command.Args = {"-c", "echo \"$GREETING\""};
  req.Command.EnvVars = {{"GREETING", "hello"}};
  req.StdOutFile = "out.txt";
  auto ok = client_->ExecuteOnHost(req);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->ExitCode, 0);
  // A relative StdOutFile is resolved against the run's artifacts folder.
  EXPECT_EQ(ok->StdOutFile, (root_ / "artifacts" / "out.txt").string());
  EXPECT_EQ(base::file::ReadFile(ok->StdOutFile).value(), "hello\n");

  req.Command.Args = {"-c", "exit 3"};
  auto failed = client_->ExecuteOnHost(req);
  ASSERT_FALSE(failed);
  ASSERT_NE(failed.error().As<ExecuteOnHostCommandFailedError>(), nullptr);
  EXPECT_EQ(failed.error().message(), "Command '/bin/sh' exited with code 3.");
  EXPECT_EQ(failed.error().As<ExecuteOnHostCommandFailedError>()->Response.ExitCode, 3);

  req.Command.Args = {"-c", "sleep 5"};
  // 200 ms is far below the 5 s sleep, so the timed-out kind is expected rather than the failed
  // one.
  req.Command.Timeout = std::chrono::milliseconds(200);
  auto timedOut = client_->ExecuteOnHost(req);
  ASSERT_FALSE(timedOut);
  ASSERT_NE(timedOut.error().As<ExecuteOnHostCommandTimedOutError>(), nullptr);
  EXPECT_EQ(timedOut.error().message(), "Command '/bin/sh' timed out.");
}

TEST_F(ClientTest, DeviceOperationsRoundTrip) {
  // Nine bytes starting with NUL; the explicit length keeps the string from being cut at the NUL.
  std::string binary("\x00\xff\x10 bytes", 9);
  shell_->onExecute = [&](const server::ExecuteOnDeviceRequest& r) -> base::Result<server::ExecuteOnDeviceResponse> {
    if (r.Command.CommandLine == "slow") return server::ExecuteOnDeviceResponse{std::nullopt, std::nullopt, 1, true};
    if (r.Command.CommandLine == "fail") return server::ExecuteOnDeviceResponse{std::string(), std::string("boom"), 2, false};
    // Echoes stdin followed by the K variable, so arbitrary bytes must survive base64 in both
    // directions.
    return server::ExecuteOnDeviceResponse{*r.StdIn + r.Command.EnvVars.at("K"), std::string(), 0, false};
  };
  ExecuteOnDeviceRequest exec;
  exec.Command.CommandLine = "cat";
  exec.Command.EnvVars = {{"K", "v"}};
  exec.Command.Timeout = std::chrono::seconds(3);
  exec.StdIn = binary;
  auto out = client_->ExecuteOnDevice(exec);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->StdOut, binary + "v");
  EXPECT_EQ(shell_->Executed().back().Command.Timeout, std::chrono::seconds(3));

  exec.Command.CommandLine = "slow";  // exit code 1 and timed out: the time-out wins
  auto slow = client_->ExecuteOnDevice(exec);
  ASSERT_NE(slow.error().As<ExecuteOnDeviceCommandTimedOutError>(), nullptr);
  EXPECT_EQ(slow.error().message(), "Command 'slow' timed out.");
  exec.Command.CommandLine = "fail";
  auto fail = client_->ExecuteOnDevice(exec);
  ASSERT_NE(fail.error().As<ExecuteOnDeviceCommandFailedError>(), nullptr);
  EXPECT_EQ(fail.error().message(), "Command 'fail' exited with code 2. Error output: boom.");
  EXPECT_EQ(fail.error().As<ExecuteOnDeviceCommandFailedError>()->Response.StdErr, "boom");

  // An absolute source path is accepted. The relative one below is refused by the server with
  // status 400 and its own errorMessage.
  CopyToDeviceRequest copy{"", root_.string(), "/opt/x", true};
  ASSERT_TRUE(client_->CopyToDevice(copy));
  EXPECT_EQ(shell_->Copied().back().TargetPath, "/opt/x");
  EXPECT_TRUE(shell_->Copied().back().UseSudo);
  copy.SourcePath = "relative";
  auto badCopy = client_->CopyToDevice(copy);
  ASSERT_NE(badCopy.error().As<Non2xxResponseError>(), nullptr);
  EXPECT_EQ(badCopy.error().As<Non2xxResponseError>()->StatusCode, 400);
  EXPECT_EQ(badCopy.error().message(), "source path 'relative' is not an absolute path");

  // The serial fake returns this on Read; the Open, Read, Close order is checked through calls.
  serial_->readResult = server::ReadFromDeviceResponse{std::string("log\n"), true};
  ASSERT_TRUE(client_->ReadFromDevice({"uart", kOpen}));
  auto read = client_->ReadFromDevice({"uart", kRead});
  ASSERT_TRUE(read);
  EXPECT_EQ(read->Bytes, "log\n");
  EXPECT_TRUE(read->Eof);
  ASSERT_TRUE(client_->ReadFromDevice({"uart", kClose}));
  EXPECT_EQ(serial_->calls, (std::vector<std::string>{"Open", "Read", "Close"}));
}

TEST_F(ClientTest, ContextLookups) {
  auto value = client_->GetContextValue({"userData.greeting", {}});
  ASSERT_TRUE(value) << value.error().message();
  // Value is the JSON text of the expanded string, so it keeps its quotes.
  EXPECT_EQ(value->Value, "\"hi edge\"");

  // extra is defined by the call as the JSON number 17 and appears as its text in the output.
  auto str = client_->GetContextString({"{{userData.name}}:{{extra}}", {{"extra", "17"}}});
  ASSERT_TRUE(str) << str.error().message();
  EXPECT_EQ(str->Value, "edge:17");

  auto number = client_->GetContextString({"{{userData.port}}", {{"_VETRA_GetContextStringPath", "\"!!userData.port\""}}});
  ASSERT_FALSE(number);  // the caller's definition replaced the input; a number is no text
  // The failure comes from the client's own type check on the value, so it carries no Non2xx kind.
  EXPECT_EQ(number.error().As<Non2xxResponseError>(), nullptr);
  EXPECT_NE(number.error().message().find("unmarshal number"), std::string::npos) << number.error().message();

  auto unresolved = client_->GetContextString({"x {{userData.bad}}", {}});
  ASSERT_FALSE(unresolved);
  const auto* e = unresolved.error().As<GetContextValueUnresolvedJsonPathsError>();
  ASSERT_NE(e, nullptr);
  // The message names the reserved path, which shows the string was looked up through
  // GetContextValue.
  EXPECT_EQ(e->Message.rfind("couldn't get value of _VETRA_GetContextStringPath", 0), 0u) << e->Message;
  EXPECT_FALSE(e->Response.UnresolvedJsonPaths.empty());

  EXPECT_FALSE(client_->GetContextValue({"x", {{"bad", "{not json"}}}));  // encoding fails before sending
}

TEST_F(ClientTest, PollAndSendResultFromManyThreads) {
  std::vector<std::future<bool>> polls;
  // Eight threads poll 20 times each through one client and its shared transport. None may see a
  // cancellation before stop is requested.
  for (int i = 0; i < 8; ++i) {
    polls.push_back(std::async(std::launch::async, [&] {
      for (int k = 0; k < 20; ++k) {
        auto r = client_->PollForNotifications();
        if (!r || r->CancellationRequested) return false;
      }
      return true;
    }));
  }
  for (auto& p : polls) EXPECT_TRUE(p.get());
  tracker_->SetShouldAllTestRunsStop();
  // Once the tracker asks all runs to stop, the next poll reports a cancellation.
  EXPECT_TRUE(client_->PollForNotifications()->CancellationRequested);

  SendResultRequest result;
  result.TestResult.Failure = FailureMessage{"assert", "expected 1"};
  result.TestResult.Duration = 4;
  // The request leaves the case name empty, yet the reporter records "T", the run's test case.
  ASSERT_TRUE(client_->SendResult(result));
  auto entries = reporter_->Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].result.TestCaseName, "T");
  EXPECT_EQ(entries[0].result.Failure->Message, "expected 1");
  EXPECT_EQ(entries[0].result.Duration, 4);
  // A second report for the same case is refused by the server, and its message becomes the error
  // text.
  auto again = client_->SendResult(result);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "test case 'T' was already reported");

  // Same port and id but a wrong secret: the server's rejection message comes back as the error
  // text.
  auto stranger = NewClientFor(std::to_string(config_->ListeningPort()), "wrong", "G_T");
  EXPECT_EQ(stranger->PollForNotifications().error().message(), "wrong secret provided by test case");
}

// A handler that answers with a fixed status and body and keeps the request body.
class Canned : public server::HttpHandler {
 public:
  Canned(int status, std::string body) : status_(status), body_(std::move(body)) {}
  base::Status Authenticate(server::HttpSessionBase&, server::HttpRequestBase&) override { return base::Ok(); }
  std::shared_ptr<base::log::Logger> GetLogger() const override { return server::testing::NullLogger(); }
  server::ProcessResult Process(server::HttpSessionBase&, server::HttpRequestBase&) override { return {}; }
  base::Status Validate(server::HttpSessionBase&, server::HttpRequestBase&) override { return base::Ok(); }
  // received_ is guarded by mu_ because the server may call ServeHTTP on a thread other than the
  // one calling Received.
  void ServeHTTP(server::ResponseWriter& w, const server::HttpRequest& r) override {
    {
      std::lock_guard l(mu_);
      received_ = r.Body;
    }
    (void)w.WriteResponse(status_, body_);
  }
  std::string Received() const {
    std::lock_guard l(mu_);
    return received_;
  }

 private:
  int status_;
  std::string body_;
  mutable std::mutex mu_;
  std::string received_;
};

TEST(ClientErrorsTest, ServerRepliesAndTransportFailuresMapToTheirTexts) {
  // A 2xx body with an extra stackTrace member and no errorMessage; only data is read.
  auto poll = std::make_shared<Canned>(200, R"({"data":{"cancellationRequested":true},"stackTrace":["ignored"]})");
  // The body is not JSON, so the client uses the whole body as the message.
  auto host = std::make_shared<Canned>(500, "plain failure text");
  // A JSON object without errorMessage leaves the message empty, so the status-code text is used.
  auto device = std::make_shared<Canned>(500, R"({"other":1})");
  auto copy = std::make_shared<Canned>(200, R"({"errorMessage":"x"})");  // 2xx without data
  auto cfg = server::NewServerConfig(nullptr, server::testing::NullLogger(), nullptr, nullptr, nullptr);
  auto srv = server::NewVETRAServerWithRoutes(cfg, {{"pollForNotifications", 1, poll},
                                                    {"executeOnHost", 1, host},
                                                    {"executeOnDevice", 1, device},
                                                    {"copyToDevice", 1, copy}});
  ASSERT_TRUE(srv->StartListening(0));
  std::string port = std::to_string(cfg->ListeningPort());

  ::unsetenv("VETRA_SECRET");
  ::unsetenv("VETRA_UNIQUE_ID");
  ::unsetenv("VETRA_SERVER_PORT");
  // With the port unset, NewClient fails before building anything. The secret and id are also
  // unset, so the envelope below carries them as empty strings.
  auto missing = NewClient();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "VETRA_SERVER_PORT isn't set in the environment or is empty. Make sure that you're running this test using "
            "VETRA");
  ::setenv("VETRA_SERVER_PORT", port.c_str(), 1);
  auto c = NewClient();
  ASSERT_TRUE(c);
  auto client = *c;

  auto polled = client->PollForNotifications();
  ASSERT_TRUE(polled) << polled.error().message();
  EXPECT_TRUE(polled->CancellationRequested);
  // Even an empty request body gets secret and uniqueId, written in sorted key order.
  EXPECT_EQ(poll->Received(), R"({"secret":"","uniqueId":""})");

  // No readFromDevice route is registered, so the server answers 404 and the fixed text replaces
  // any body.
  auto notFound = client->ReadFromDevice({"", kRead});  // no such route on this server
  ASSERT_NE(notFound.error().As<Non2xxResponseError>(), nullptr);
  EXPECT_EQ(notFound.error().As<Non2xxResponseError>()->StatusCode, 404);
  EXPECT_EQ(notFound.error().message(),
            "the readFromDevice/v1 request endpoint does not exist - please check that the VETRA and SDK versions in "
            "use are compatible");

  EXPECT_EQ(client->ExecuteOnHost({}).error().message(), "plain failure text");
  EXPECT_EQ(client->ExecuteOnDevice({}).error().message(), "error code 500 (no more details available)");
  // The reply has errorMessage "x" but no data, so the error has no Non2xx kind.
  auto noData = client->CopyToDevice({});
  ASSERT_FALSE(noData);
  EXPECT_EQ(noData.error().As<Non2xxResponseError>(), nullptr);

  // Every member is sent, unset ones as null, keys in ascending order.
  EXPECT_EQ(host->Received(),
            R"({"command":{"args":null,"cmd":"","envVars":null,"timeout":0},"secret":"","stdErrFile":"",)"
            R"("stdOutFile":"","uniqueId":""})");

  ASSERT_TRUE(srv->StopListening());
  // A new client: the old one may still hold a kept-alive connection.
  auto refused = NewClientFor(port, "", "")->PollForNotifications();
  // With nothing listening, the transport's message starts with the Post and the URL and mentions
  // the refused connection.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().As<Non2xxResponseError>(), nullptr);
  EXPECT_EQ(refused.error().message().rfind("Post \"http://localhost:" + port + "/pollForNotifications/v1\": ", 0), 0u)
      << refused.error().message();
  EXPECT_NE(refused.error().message().find("refused"), std::string::npos) << refused.error().message();
}

}  // namespace
}  // namespace vetraclient
