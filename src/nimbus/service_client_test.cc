/*
 * Tests the request ServiceClient sends and how it retries and reports failures. ScriptedHttp
 * supplies the replies, and a sleep hook records pauses. Clients use the default retryer unless a
 * test passes another.
 */
#include "nimbus/service_client.h"

#include <gtest/gtest.h>

#include "nimbus/retry.h"
#include "nimbus/scripted_http_test_util.h"

namespace nimbus {
namespace {

Response Reply(int status, std::string body, std::string request_id = "req-1") {
  return ScriptedHttp::Reply(status, std::move(body), std::move(request_id));
}

struct Fixture {
  std::shared_ptr<ScriptedHttp> http = std::make_shared<ScriptedHttp>();
  std::vector<std::chrono::nanoseconds> pauses;
  ServiceClient Client(std::shared_ptr<const Retryer> retryer = DefaultRetryer()) {
    Session s;
    s.credentials = NewStaticCredentials("K", "S");
    s.region = "eu-west-1";
    s.base_url = "https://api.example.com";
    s.retryer = std::move(retryer);
    s.http = http;
    s.time.sleep = [this](std::chrono::nanoseconds d) { pauses.push_back(d); };
    return ServiceClient(s, "iot");
  }
};

TEST(ServiceClient, PostsSignedJsonToServiceAndOperation) {
  Fixture f;
  f.http->replies.push_back(Reply(200, R"({"ThingName":"t1"})"));
  auto r = f.Client().Call("CreateThing", R"({"ThingName":"t1"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, R"({"ThingName":"t1"})");
  ASSERT_EQ(f.http->sent.size(), 1u);
  const Request& req = f.http->sent[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.url, "https://api.example.com/iot/CreateThing");
  EXPECT_EQ(req.headers.Value("Content-Type"), "application/json");
  // The signing scope names the session's region and the service, so they show in the
  // Authorization header.
  EXPECT_TRUE(req.headers.Value("Authorization").find("/eu-west-1/iot/nimbus4_request") != std::string::npos);
}

TEST(ServiceClient, RetriesWhatTheRetryerAllowsAndReportsTheError) {
  struct Case {
    const char* name;
    std::vector<base::Result<Response>> replies;
    size_t attempts;
    int status;
    std::string code;
  };
  std::vector<Case> cases = {
      {"server errors until success",
       {Reply(500, R"({"Code":"InternalFailure","Message":"x"})"), Reply(503, "busy"), Reply(200, "{}")}, 3, 200, ""},
      {"throttled",
       {Reply(400, R"({"Code":"Throttling","Message":"slow down"})"), Reply(200, "{}")}, 2, 200, ""},
      {"forbidden is final", {Reply(403, R"({"Code":"AccessDeniedException","Message":"no"})", "r-9")}, 1, 403,
       "AccessDeniedException"},
      {"conflict is final", {Reply(409, R"({"Code":"ResourceConflict","Message":"in use"})")}, 1, 409, "ResourceConflict"},
      {"gives up after the retries",
       {Reply(500, "a"), Reply(500, "b"), Reply(500, "c"), Reply(500, "d")}, 4, 500, ""},
      {"transport failures are retried",
       {base::Err("connection refused"), Reply(200, "{}")}, 2, 200, ""},
  };
  // One pause precedes each retry, so pauses equal attempts minus one. The give-up case makes four
  // attempts, the first plus the default three retries, and its non-JSON body leaves the code
  // empty.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    for (auto& r : c.replies) f.http->replies.push_back(r);
    auto r = f.Client().Call("DeleteThing", "{}");
    EXPECT_EQ(f.http->sent.size(), c.attempts);
    EXPECT_EQ(f.pauses.size(), c.attempts - 1);
    if (c.status == 200) {
      EXPECT_TRUE(r);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().status, c.status);
      EXPECT_EQ(r.error().code, c.code);
    }
  }

  // One fixture is reused here: each NoRetryer call consumes exactly one scripted reply.
  Fixture f;
  f.http->replies.push_back(Reply(403, R"({"Code":"AccessDeniedException","Message":"not allowed"})", "r-9"));
  auto denied = f.Client(NoRetryer()).Call("X", "{}");
  // The formatted error joins the code, message, status and the reply's request id.
  EXPECT_EQ(denied.error().ToError().message(), "AccessDeniedException: not allowed (status code: 403, request id: r-9)");
  f.http->replies.push_back(Reply(502, "<html>bad gateway</html>"));
  // A body that is not a JSON error object becomes the message verbatim.
  EXPECT_EQ(f.Client(NoRetryer()).Call("X", "{}").error().message, "<html>bad gateway</html>");
  f.http->replies.push_back(base::Err("timed out"));
  auto transport = f.Client(NoRetryer()).Call("X", "{}");
  // A transport failure has no reply, so status is 0 and the message is the transport text.
  EXPECT_EQ(transport.error().status, 0);
  EXPECT_EQ(transport.error().ToError().message(), "timed out");
}

}  // namespace
}  // namespace nimbus
