/*
 * Checks CustomRetryer both through a ServiceClient on ScriptedHttp, counting the requests sent,
 * and by calling its methods directly. The fixture's random source always answers n - 1, the
 * largest allowed draw, and logs each bound; its sleep hook logs pauses instead of waiting, so the
 * delays are exact numbers.
 */
#include "nimbus/retry.h"

#include <gtest/gtest.h>

#include "nimbus/scripted_http_test_util.h"
#include "nimbus/service_client.h"

namespace nimbus {
namespace {

using std::chrono::seconds;

Response Reply(int status, std::string body) { return ScriptedHttp::Reply(status, std::move(body)); }

const char* kThrottled = R"({"Code":"Throttling","Message":"Rate exceeded"})";

// The custom policy on a scripted client; the random source records the bounds it is asked
// for and answers the largest allowed value, and pauses are recorded instead of slept.
struct Fixture {
  std::shared_ptr<ScriptedHttp> http = std::make_shared<ScriptedHttp>();
  std::vector<std::chrono::nanoseconds> pauses;
  std::vector<int64_t> bounds;

  ServiceClient Client() {
    Session s;
    s.credentials = NewStaticCredentials("K", "S");
    s.region = "us-west-2";
    s.base_url = "https://api.example.com";
    s.retryer = CustomRetryer([this](int64_t n) {
      bounds.push_back(n);
      return n - 1;
    });
    s.http = http;
    s.time.sleep = [this](std::chrono::nanoseconds d) { pauses.push_back(d); };
    return ServiceClient(s, "coffer");
  }
};

// Retries 0 and 1 ask for bounds 1 and 2 and draw 0 and 1; both draws are raised to the 1 s
// minimum.
TEST(CustomRetryer, ThrottledTwiceThenSuccessMakesThreeAttempts) {
  Fixture f;
  f.http->replies = {Reply(400, kThrottled), Reply(400, kThrottled), Reply(200, "{}")};
  auto r = f.Client().Call("PutObject", "{}");
  ASSERT_TRUE(r) << r.error().ToError().message();
  EXPECT_EQ(f.http->sent.size(), 3u);
  EXPECT_EQ(f.pauses, (std::vector<std::chrono::nanoseconds>{seconds(1), seconds(1)}));
  EXPECT_EQ(f.bounds, (std::vector<int64_t>{1, 2}));  // [0, 2^0) and [0, 2^1)
}

TEST(CustomRetryer, WhichFailuresAreRetried) {
  struct Case {
    const char* name;
    base::Result<Response> reply;
    bool retried;
  };
  // The forbidden case carries the code Throttling to show that only status 400 makes that code
  // retryable. A transport error has no reply and is not retried.
  std::vector<Case> cases = {
      {"server error", Reply(500, R"({"Code":"InternalFailure","Message":"x"})"), true},
      {"unavailable", Reply(503, "busy"), true},
      {"too many requests", Reply(429, R"({"Code":"TooManyRequestsException","Message":"x"})"), true},
      {"throttling", Reply(400, kThrottled), true},
      {"other bad request", Reply(400, R"({"Code":"InvalidRequestException","Message":"x"})"), false},
      {"forbidden", Reply(403, R"({"Code":"Throttling","Message":"denied"})"), false},
      {"conflict", Reply(409, R"({"Code":"DeleteConflictException","Message":"in use"})"), false},
      {"connection refused", base::Err("Couldn't connect to server"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // Each case scripts its failure followed by a success, so a retried case ends in success after
    // exactly two requests.
    f.http->replies = {c.reply, Reply(200, "{}")};
    auto r = f.Client().Call("DeleteBucket", "{}");
    EXPECT_EQ(f.http->sent.size(), c.retried ? 2u : 1u);
    EXPECT_EQ(bool(r), c.retried);
    if (!c.retried) {
      EXPECT_TRUE(f.pauses.empty());
      // A transport error yields status 0, since there is no reply to take a status from.
      EXPECT_EQ(r.error().status, c.reply ? c.reply->status : 0);
    }
  }
}

TEST(CustomRetryer, SixthFailureEndsTheRequest) {
  Fixture f;
  for (int i = 0; i < 7; ++i) f.http->replies.push_back(Reply(500, R"({"Code":"InternalFailure","Message":"down"})"));
  auto r = f.Client().Call("CreateBucket", "{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().status, 500);
  EXPECT_EQ(r.error().code, "InternalFailure");
  // One first attempt plus MaxRetries() = 5 retries; the seventh scripted reply is never used.
  EXPECT_EQ(f.http->sent.size(), 6u);
  // The largest draws: 2^n - 1 seconds, at least 1.
  EXPECT_EQ(f.pauses, (std::vector<std::chrono::nanoseconds>{seconds(1), seconds(1), seconds(3), seconds(7),
                                                             seconds(15)}));
}

TEST(CustomRetryer, DelaysAreClampedToOneAndThirtySeconds) {
  ApiError throttled{400, "Throttling", "x", ""};
  // A source answering 0 is raised to 1 s at every retry. One answering n - 1 draws 31 at retry 5,
  // and a far larger value at retry 40 (where the shift is clamped to 30); both are cut to 30 s.
  auto low = CustomRetryer([](int64_t) { return 0; });
  auto high = CustomRetryer([](int64_t n) { return n - 1; });
  for (int n = 0; n < 8; ++n) EXPECT_EQ(low->RetryDelay(throttled, n), seconds(1)) << n;
  EXPECT_EQ(high->RetryDelay(throttled, 5), seconds(30));
  EXPECT_EQ(high->RetryDelay(throttled, 40), seconds(30));
  EXPECT_EQ(high->MaxRetries(), 5);
  EXPECT_TRUE(high->ShouldRetry(throttled, 5));
  EXPECT_FALSE(high->ShouldRetry(throttled, 6));

  // The default source stays within [0, 2^n) and so within the clamp.
  auto real = CustomRetryer();
  // At retry 2 the bound is 4, so draws of 0 to 3 become pauses of 1 to 3 s.
  for (int i = 0; i < 50; ++i) {
    auto d = real->RetryDelay(throttled, 2);
    EXPECT_GE(d, seconds(1));
    EXPECT_LE(d, seconds(3));
  }
}

}  // namespace
}  // namespace nimbus
