/*
 * Tests ServeHTTP through EchoHandler, whose "mode" field picks its behaviour and which otherwise
 * echoes the decoded envelope fields, bytes and timeout back in "data". Serve wraps a body into a
 * POST to the handler and checks that exactly one response was written. Tests cover statuses and
 * error texts, malformed and oversized bodies, and the secret check that runs before full
 * decoding. They also cover letter-case-blind decoding, reply member order, UTF-8 replacement,
 * CORS headers and deep nesting. A seeded mutation run feeds edited bodies to RequestFuzzer.
 */
#include "vetra/server/handler.h"

#include <gtest/gtest.h>

#include <random>

#include "base/crypto.h"
#include "base/json.h"
#include "vetra/server/codec.h"
#include "vetra/server/testing/fakes.h"
#include "vetra/server/testing/request_fuzzer.h"

namespace server {
namespace {

using testing::RecordingWriter;

// Each field decodes after the DeviceRequest fields. "bytes" is Base64 text, and "timeout" is an
// integer count of nanoseconds.
struct EchoRequest : DeviceRequest {
  std::string Mode;
  std::optional<std::string> Bytes;
  std::chrono::nanoseconds Timeout{0};
  base::Status DecodeFrom(const Json& j) override {
    if (auto s = DeviceRequest::DecodeFrom(j); !s) return s;
    if (auto s = base::json::ObjectDecoder(j).Field("mode", Mode).status(); !s) return s;
    if (auto s = DecodeMember(j, "bytes", [&](const Json& m) { return DecodeBytes(m, Bytes, "bytes"); }); !s) return s;
    return DecodeMember(j, "timeout", [&](const Json& m) { return DecodeDuration(m, Timeout, "timeout"); });
  }
};

struct EchoData {
  std::string UniqueId, DeviceName, Text;
  std::optional<std::string> Bytes;
  int64_t TimeoutNs = 0;
};

// The assignment order here is the member order of "data" in the reply, since the reply uses
// ordered JSON.
void EncodeJson(OrderedJson& j, const EchoData& d) {
  j["uniqueId"] = d.UniqueId;
  j["deviceName"] = d.DeviceName;
  j["text"] = d.Text;
  j["bytes"] = EncodeBytes(d.Bytes);
  j["timeout"] = d.TimeoutNs;
}

// An endpoint whose behaviour the request chooses.
class EchoHandler : public HttpHandlerBase {
 public:
  EchoHandler(std::shared_ptr<base::log::Logger> logger, std::string secret)
      : HttpHandlerBase(std::move(logger), false, std::move(secret), false) {}

  // Returns an error only for mode "invalid", which ServeHTTP answers with 400.
  base::Status Validate(HttpSessionBase&, HttpRequestBase& r) override {
    if (static_cast<EchoRequest&>(r).Mode == "invalid") return base::Err("request is not valid");
    return base::Ok();
  }

  // Mode "throw" raises a standard exception and "panic" raises a base::Panic; both end in 500.
  // Mode "fail" returns an error without a reply.
  ProcessResult Process(HttpSessionBase&, HttpRequestBase& base) override {
    auto& r = static_cast<EchoRequest&>(base);
    if (r.Mode == "throw") throw std::runtime_error("index out of range");
    if (r.Mode == "panic") throw base::Panic::Text("nil map");
    if (r.Mode == "fail") return {nullptr, base::Error("device unreachable")};
    auto reply = std::make_unique<ResponseWrapper<EchoData>>();
    reply->Data = EchoData{r.UniqueId, r.DeviceName, "ok", r.Bytes, r.Timeout.count()};
    if (r.Mode == "note") reply->ErrorMessage = "Command 'x' exited with code 1.";
    // The reply sets its own note and also returns an error, so the status is 500 while the note
    // is what the client reads.
    if (r.Mode == "noteAndFail") {
      reply->ErrorMessage = "Command 'x' exited with code -1.";
      return {std::move(reply), base::Error("pipe closed")};
    }
    // The 0xff byte is invalid UTF-8, so EncodeReply must replace it.
    if (r.Mode == "utf8") reply->Data->Text = "bad \xff byte";
    return {std::move(reply), std::nullopt};
  }

 protected:
  std::unique_ptr<HttpRequestBase> NewRequest() const override { return std::make_unique<EchoRequest>(); }
};

class HandlerTest : public ::testing::Test {
 protected:
  // The logger writes to a memory sink at debug level, so tests can search the log text.
  HandlerTest()
      : sink_(std::make_shared<base::log::MemorySink>()),
        handler_(std::make_shared<base::log::Logger>("vetra_server.log", sink_, base::log::Level::kDebug), "s3cret") {}

  RecordingWriter Serve(const std::string& body, std::optional<base::Error> bodyError = std::nullopt) {
    HttpRequest req{"POST", "/echo/v1", body, bodyError};
    RecordingWriter w;
    handler_.ServeHTTP(w, req);
    // Every path through ServeHTTP, faults included, must write exactly once.
    EXPECT_EQ(w.writes, 1);
    return w;
  }

  std::shared_ptr<base::log::MemorySink> sink_;
  EchoHandler handler_;
};

// An empty body counts as "{}", so the missing secret gives 401 and no other member.
TEST_F(HandlerTest, EmptyBodyWithoutSecretIsUnauthorizedWithTheBareEnvelope) {
  auto w = Serve("");
  EXPECT_EQ(w.status, 401);
  EXPECT_EQ(w.body, R"({"errorMessage":"wrong secret provided by test case"})");
  EXPECT_TRUE(w.headers.empty());  // no content type from the handler

  // A prefix, a trailing space and the empty text all fail: only an exact match passes.
  for (const char* body : {R"({"secret":"s3cre"})", R"({"secret":"s3cret "})", R"({"secret":""})"}) {
    auto wrong = Serve(body);
    EXPECT_EQ(wrong.status, 401) << body;
    EXPECT_EQ(wrong.body, R"({"errorMessage":"wrong secret provided by test case"})");
  }
}

TEST_F(HandlerTest, StatusTable) {
  struct Case {
    std::string body;
    int status;
    std::string errorMessage;  // "" when absent
  };
  const Case cases[] = {
      {R"({"secret":"s3cret","mode":"invalid"})", 400, "request is not valid"},
      {R"({"secret":"s3cret","mode":"fail"})", 500, "device unreachable"},
      {R"({"secret":"s3cret","mode":"note"})", 200, "Command 'x' exited with code 1."},
      // The endpoint's own note wins over the error's text.
      {R"({"secret":"s3cret","mode":"noteAndFail"})", 500, "Command 'x' exited with code -1."},
      {R"({"secret":"s3cret","mode":"throw"})", 500, "internal error while processing request"},
      {R"({"secret":"s3cret","mode":"panic"})", 500, "internal error while processing request"},
      {R"({"secret":"s3cret"})", 200, ""},
  };
  for (const auto& c : cases) {
    auto w = Serve(c.body);
    EXPECT_EQ(w.status, c.status) << c.body;
    auto j = base::json::Parse(w.body).value();
    if (c.errorMessage.empty()) {
      EXPECT_FALSE(j.contains("errorMessage")) << w.body;
    } else {
      EXPECT_EQ(j.value("errorMessage", ""), c.errorMessage) << c.body;
    }
    // ExposeInternals is false, so even the fault cases carry no stack trace.
    EXPECT_FALSE(j.contains("stackTrace")) << w.body;
  }
  // The thrown and panicking cases were logged even though their replies hide the details.
  EXPECT_NE(sink_->Text().find("encountered error while processing request - returning a 500"), std::string::npos);
}

// These bodies fail on syntax, on the top-level type, on a member's type, on Base64, or on a
// timeout that is not an in-range integer (1.5 is fractional, 1e300 exceeds int64).
TEST_F(HandlerTest, MalformedBodiesAreBadRequests) {
  for (const char* body : {"not json", R"({"secret":"s3cret","uniqueId":7})", "[1,2]", R"({"secret":"s3cret"} x)",
                           R"({"secret":"s3cret","bytes":"not base64!"})", R"({"secret":"s3cret","timeout":1.5})",
                           R"({"secret":"s3cret","timeout":1e300})", R"({"secret":"s3cret","timeout":"1s"})"}) {
    auto w = Serve(body);
    EXPECT_EQ(w.status, 400) << body;
    EXPECT_EQ(w.body.rfind(R"x({"errorMessage":"malformed request body ()x", 0), 0u) << body << " -> " << w.body;
  }
  // A body that could not be read is answered with 400 before any decoding.
  auto unread = Serve("", base::Error("unexpected EOF"));
  EXPECT_EQ(unread.status, 400);
  EXPECT_EQ(unread.body, R"x({"errorMessage":"internal error (unexpected EOF)"})x");
}

// The unfinished string makes the parser quote about a megabyte; the cause is cut to 200 bytes, so
// the whole reply stays under 300.
TEST_F(HandlerTest, MalformedBodiesAreQuotedOnlyInPart) {
  // An unfinished text: the parser's message quotes all of it.
  std::string body = R"({"secret":"s3cret","pad":")" + std::string(1 << 20, 'x');
  auto w = Serve(body);
  EXPECT_EQ(w.status, 400);
  EXPECT_EQ(w.body.rfind(R"x({"errorMessage":"malformed request body ([json.exception.parse_error.101])x", 0), 0u)
      << w.body.substr(0, 200);
  EXPECT_LT(w.body.size(), 300u);
  // Cut between characters, never inside one.
  auto multibyte = Serve(R"({"secret":"s3cret","pad":")" + std::string(100, 'y') + std::string(300, '\xc3'));
  EXPECT_EQ(multibyte.status, 400);
  EXPECT_TRUE(base::json::Parse(multibyte.body).has_value()) << multibyte.body;
}

// Each case names only the status: 401 shows the request was stopped at the secret, 400 that
// decoding failed.
TEST_F(HandlerTest, TheSecretIsCheckedBeforeTheBodyIsDecoded) {
  struct Case {
    std::string body;
    int status;
  } cases[] = {
      // Whatever else a caller without the secret sends is not looked at.
      {R"({"secret":"wrong","uniqueId":7,"junk":[)" + std::string(2000, '[') + std::string(2000, ']') + "]}", 401},
      {R"({"uniqueId":7})", 401},
      // Syntax, the body's type and the secret's own type fail as before.
      {R"({"secret":"wrong",})", 400},
      {R"([{"secret":"s3cret"}])", 400},
      {R"({"secret":7})", 400},
      // The secret is found as the full decoding finds it: any letter case, the last
      // duplicate, null as absent.
      {R"({"Secret":"s3cret","mode":"x"})", 200},
      {R"({"secret":"wrong","secret":"s3cret"})", 200},
      {R"({"secret":"s3cret","secret":null})", 401},
      // With the secret, decoding errors are reported as ever.
      {R"({"secret":"s3cret","timeout":"1s"})", 400},
  };
  for (const auto& c : cases) {
    auto w = Serve(c.body);
    EXPECT_EQ(w.status, c.status) << c.body.substr(0, 80) << " -> " << w.body.substr(0, 200);
  }
}

// Keys match in any letter case and unknown members are ignored. "mode": null leaves Mode empty,
// so the default path echoes the data.
TEST_F(HandlerTest, DecodesAnyLetterCaseBase64AndNanosecondsAndIgnoresExtras) {
  std::string body = R"({"SECRET":"s3cret","UniqueID":"G_T","devicename":"helper","Bytes":")" +
                     base::Base64Encode(std::string("\x00\x01hi", 4)) +
                     R"(","timeout":1500000000,"unknown":{"x":[1]},"mode":null})";
  auto w = Serve(body);
  ASSERT_EQ(w.status, 200) << w.body;
  // Members in order; the bytes go back as the same Base64 text.
  EXPECT_EQ(w.body, R"({"data":{"uniqueId":"G_T","deviceName":"helper","text":"ok","bytes":")" +
                        base::Base64Encode(std::string("\x00\x01hi", 4)) + R"(","timeout":1500000000}})");
}

// The 0xff byte comes back as U+FFFD, encoded as the bytes EF BF BD.
TEST_F(HandlerTest, ReplyOrderAndInvalidUtf8) {
  auto w = Serve(R"({"secret":"s3cret","mode":"utf8"})");
  EXPECT_EQ(w.status, 200);
  EXPECT_NE(w.body.find("bad \xEF\xBF\xBD byte"), std::string::npos) << w.body;

  // With internals exposed, the fault's own text replaces the generic message, and the stack trace
  // follows it in that order.
  handler_.ExposeInternals = true;
  auto fault = Serve(R"({"secret":"s3cret","mode":"throw"})");
  EXPECT_EQ(fault.status, 500);
  auto j = base::json::ParseOrdered(fault.body).value();
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"errorMessage", "stackTrace"}));
  EXPECT_EQ(j["errorMessage"], "index out of range");
  EXPECT_FALSE(j["stackTrace"].empty());
}

// Even the 401 reply to an empty body carries the three CORS headers.
TEST_F(HandlerTest, CorsHeadersOnlyWhenEnabled) {
  handler_.CORSEnabled = true;
  auto w = Serve("");
  EXPECT_EQ(w.headers["Access-Control-Allow-Origin"], "*");
  EXPECT_EQ(w.headers["Access-Control-Allow-Methods"], "POST, GET, OPTIONS, PUT, DELETE");
  EXPECT_EQ(w.headers["Access-Control-Allow-Headers"], "Origin, X-Requested-With, Content-Type, Accept");
}

// 200000 opening brackets exceed the depth limit of 10000, so the body is refused before parsing
// instead of being recursed into.
TEST(RequestDecoderTest, DeepNestingIsRefusedNotOverflowed) {
  EchoRequest r;
  std::string deep = R"({"secret":"s","extra":)" + std::string(200000, '[') + std::string(200000, ']') + "}";
  auto s = DecodeRequestBody(deep, r);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "exceeded max depth");
  // Brackets inside texts do not count.
  EXPECT_TRUE(DecodeRequestBody(R"({"secret":")" + std::string(20000, '[') + R"("})", r));
}

// Random and mutated bodies against every endpoint: no crash, and the framework's promises
// hold (see RequestFuzzer). The same harness runs under libFuzzer in fuzz/.
TEST(RequestDecoderTest, RandomizedCorpusKeepsEveryPromise) {
  // The fuzzer checks the framework's promises on each body; the seeds cover the request shapes of
  // several endpoints.
  testing::RequestFuzzer fuzzer;
  const std::vector<std::string> seeds = {
      "",
      "{}",
      R"({"secret":"x","uniqueId":"u","deviceName":"helper","command":{"commandLine":"ls","envVars":{"A":"1"},"timeout":3},"stdin":"aGk="})",
      R"({"command":"Read","deviceName":"serial"})",
      R"({"sourcePath":"/tmp","targetPath":"/x","useSudo":true})",
      R"({"jsonPath":"userData.name","extraDefs":{"a":[1,{"b":null}]}})",
      R"({"jsonPath":"userData.loop"})",
      R"({"testResult":{"passed":true,"duration":0,"failure":{"type":"t","message":"m"}}})",
      R"({"testResult":{"skipped":{"message":"later"},"testCaseName":"T"}})",
      R"({"command":{"cmd":"x","args":["a"],"timeout":-1},"stdOutFile":"o"})",
  };
  // Mixes JSON punctuation, digits, literal letters, escape characters and invalid UTF-8 bytes.
  const std::string alphabet = "{}[]\":,0123456789.eE-+ntrufalsx\\u00ffabc \xff\xc3";
  // A fixed seed makes every run mutate the same bodies, so a failure can be reproduced.
  std::mt19937 rng(20240611);
  // Returns a uniform index in [0, n-1]; n must be at least 1.
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  for (int i = 0; i < 4000; ++i) {
    std::string body = seeds[pick(seeds.size())];
    // Each body gets between 1 and 6 edits.
    int edits = 1 + static_cast<int>(pick(6));
    for (int e = 0; e < edits; ++e) {
      // at may equal the size, so an insert can append; erase and replace need at below the size.
      size_t at = body.empty() ? 0 : pick(body.size() + 1);
      switch (pick(4)) {
        case 0: body.insert(at, 1, alphabet[pick(alphabet.size())]); break;
        case 1:
          if (!body.empty() && at < body.size()) body.erase(at, 1);
          break;
        case 2:
          if (!body.empty() && at < body.size()) body[at] = alphabet[pick(alphabet.size())];
          break;
        // Splices a whole seed into the body, building nested and duplicated members.
        default: body.insert(at, seeds[pick(seeds.size())]); break;
      }
    }
    fuzzer.Run(body);
  }
  // The unmutated seeds run too, so each valid shape is checked at least once.
  for (const auto& seed : seeds) fuzzer.Run(seed);
}

}  // namespace
}  // namespace server
