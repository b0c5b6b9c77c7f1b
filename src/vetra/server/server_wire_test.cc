// The bytes on the wire, exactly: status lines, header fields and their order, bodies and
// framing of the replies, for kept-alive, pipelined, closing, HTTP/1.0 and HEAD requests.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "vetra/server/server.h"
#include "vetra/server/testing/fakes.h"
#include "vetra/server/testing/http_test_client.h"
#include "vetra/testrun/tracker.h"

namespace server {
namespace {

using std::chrono::milliseconds;
using testing::RawConn;

// Each test stores run G_T and gives the config no device connections; the tests only poll, check
// errors and hit unknown paths.
class ServerWireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tracker_ = testrun::NewTestRunTracker(testing::NullLogger());
    ASSERT_TRUE(tracker_->StoreTestRun("G_T", testing::NewTestRun("T", "G", "/tmp", "/tmp")));
    config_ = NewServerConfig(testing::NullLogger(), testing::NullLogger(), tracker_, nullptr, nullptr);
    server_ = NewVETRAServer(config_);
    ASSERT_TRUE(server_->StartListening(0));
  }
  void TearDown() override {
    if (server_) (void)server_->StopListening();
  }

  // Every request gets a Host field and a Content-Length equal to the body size. Each entry in
  // `fields` must end with its own CRLF.
  std::string Request(std::string_view startLine, std::string_view fields, const std::string& body) {
    return std::string(startLine) + "\r\nHost: 127.0.0.1\r\n" + std::string(fields) +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  std::string Poll(std::string_view startLine = "POST /pollForNotifications/v1 HTTP/1.1", std::string_view fields = "") {
    return Request(startLine, fields, R"({"secret":")" + config_->Secret() + R"(","uniqueId":"G_T"})");
  }
  // Sends `requests` at once on one connection and returns all that comes back until the
  // server closes it.
  std::string Exchange(const std::string& requests) {
    // ReadToEnd returns only once the server closes the connection. The last request in `requests`
    // must therefore make it close, by Connection: close or by HTTP/1.0 without keep-alive.
    // Otherwise the 10 s limit passes and the reply is empty.
    RawConn c(config_->ListeningPort());
    EXPECT_TRUE(c.ok());
    EXPECT_TRUE(c.Send(requests));
    auto reply = c.ReadToEnd(milliseconds(10000));
    EXPECT_TRUE(reply.has_value());
    return reply.value_or("");
  }

  std::shared_ptr<testrun::TestRunTracker> tracker_;
  std::shared_ptr<ServerConfig> config_;
  std::shared_ptr<VETRAServer> server_;
};

// 40 is the byte length of {"data":{"cancellationRequested":false}}. JSON replies carry no
// Content-Type field.
constexpr std::string_view kPolled =
    "HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n{\"data\":{\"cancellationRequested\":false}}";

TEST_F(ServerWireTest, PipelinedRequestsOnAKeptAliveConnection) {
  std::string requests = Poll() +
                         Request("POST /pollForNotifications/v1 HTTP/1.1", "",
                                 R"({"secret":"wrong","uniqueId":"G_T"})") +
                         Request("POST /getContextValue/v1 HTTP/1.1", "", "{") +
                         Request("POST /nowhere/v1 HTTP/1.1", "", "{}") +
                         Poll("POST /pollForNotifications/v1?x=1 HTTP/1.1", "Connection: close\r\n");
  // Replies come back in request order on the one connection, errors included. They are: the
  // 53-byte wrong-secret body, the JSON parser's own message for the body "{", a plain-text 404
  // with nosniff, and finally Connection: close, echoed only on the last reply.
  EXPECT_EQ(Exchange(requests),
            std::string(kPolled) +
                "HTTP/1.1 401 Unauthorized\r\nContent-Length: 53\r\n\r\n"
                "{\"errorMessage\":\"wrong secret provided by test case\"}"
                "HTTP/1.1 400 Bad Request\r\nContent-Length: 198\r\n\r\n"
                "{\"errorMessage\":\"malformed request body ([json.exception.parse_error.101] parse error at line 1, "
                "column 2: syntax error while parsing object key - unexpected end of input; expected string literal)\"}"
                "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n"
                "X-Content-Type-Options: nosniff\r\nContent-Length: 19\r\n\r\n404 page not found\n"
                "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 40\r\n\r\n"
                "{\"data\":{\"cancellationRequested\":false}}");
}

TEST_F(ServerWireTest, Http10AndHead) {
  // The reply's version mirrors the request's, and HTTP/1.0 without keep-alive closes after one
  // reply.
  EXPECT_EQ(Exchange(Poll("POST /pollForNotifications/v1 HTTP/1.0")),
            "HTTP/1.0 200 OK\r\nContent-Length: 40\r\n\r\n{\"data\":{\"cancellationRequested\":false}}");
  // An HTTP/1.0 request with keep-alive gets the field echoed, and the connection stays open for
  // the following request.
  EXPECT_EQ(Exchange(Poll("POST /pollForNotifications/v1 HTTP/1.0", "Connection: keep-alive\r\n") +
                     Poll("POST /pollForNotifications/v1 HTTP/1.1", "Connection: close\r\n")),
            "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 40\r\n\r\n"
            "{\"data\":{\"cancellationRequested\":false}}"
            "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 40\r\n\r\n"
            "{\"data\":{\"cancellationRequested\":false}}");
  // HEAD gets the same status and Content-Length a POST would, with no body bytes after the blank
  // line.
  EXPECT_EQ(Exchange(Poll("HEAD /pollForNotifications/v1 HTTP/1.1", "Connection: close\r\n")),
            "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 40\r\n\r\n");
}

}  // namespace
}  // namespace server
