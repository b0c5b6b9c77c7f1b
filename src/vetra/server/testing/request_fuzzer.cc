/*
 * Builds one server config with fake device connections whose runners answer at once, builds the
 * handler set from it, and drives every handler with a given body through a recording writer. Run
 * first checks that the two ways of decoding a body agree, then sends the body unchanged to every
 * handler, then, for JSON objects, sends it again with the configured secret put in. Check and
 * CheckDecoderAgrees print the endpoint, request and reply, then abort the process at the first
 * broken promise.
 */
#include "vetra/server/testing/request_fuzzer.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/json.h"
#include "vetra/context/context.h"
#include "vetra/server/device_api.h"
#include "vetra/server/envelope.h"
#include "vetra/server/testing/fakes.h"

namespace server::testing {

namespace {

// Runners that answer at once and keep nothing, so a long run does not grow.
class QuietShell : public ShellRunner {
 public:
  base::Status CopyToDevice(const CopyToDeviceRequest&, base::log::Logger&) override { return base::Ok(); }
  // The reply echoes the request, so handlers see varied output without a device: the command line
  // comes back as stdout and stdin as stderr.
  base::Result<ExecuteOnDeviceResponse> ExecuteOnDevice(const ExecuteOnDeviceRequest& r, base::log::Logger&) override {
    ExecuteOnDeviceResponse out;
    out.StdOut = r.Command.CommandLine;
    out.StdErr = r.StdIn;
    // A 5-character command line gives exit code 5 % 3 = 2, and an odd timeout count such as 7
    // reports a timeout, so handlers meet both outcomes.
    out.ExitCode = static_cast<int>(r.Command.CommandLine.size() % 3);
    out.TimedOut = r.Command.Timeout.count() % 2 == 1;
    return out;
  }
};

class QuietSerial : public SerialRunner {
 public:
  base::Status Close(base::log::Logger&) override { return base::Ok(); }
  // Opening always fails, so serial handlers take their error path on open.
  base::Status Open(base::log::Logger&) override { return base::Err("port busy"); }
  base::Result<ReadFromDeviceResponse> Read(base::log::Logger&) override {
    // The length is given explicitly, so the whole literal is kept whatever bytes it holds instead
    // of being read up to a zero byte.
    return ReadFromDeviceResponse{std::string("\xff\x00 raw", 6), true};
  }
};

[[noreturn]] void Fail(const VersionedHandler& route, std::string_view body, const RecordingWriter& w,
                       const char* what) {
  std::fprintf(stderr, "%s: %s\nrequest: %.*s\nreply %d: %s\n", route.Endpoint().c_str(), what,
               static_cast<int>(body.size()), body.data(), w.status, w.body.c_str());
  std::abort();
}

// Gives a comparable string, "ok" or "error: " and the message, so two failures with different
// messages also count as a disagreement.
std::string Outcome(const base::Status& s) { return s ? std::string("ok") : "error: " + s.error().message(); }

// A body parsed once for the secret and the decoding answers as the walk and the full
// decoding do, step by step.
void CheckDecoderAgrees(std::string_view body) {
  auto fail = [&](const char* step, const std::string& a, const std::string& b) {
    std::fprintf(stderr, "decoder differs at the %s: %s vs %s\nrequest: %.*s\n", step, a.c_str(), b.c_str(),
                 static_cast<int>(body.size()), body.data());
    std::abort();
  };
  RequestBodyDecoder decoder(body);
  HttpRequestBase walked, once;
  // The walk and the decoder must agree on success or failure and on the secret found.
  auto a = ProbeRequestBody(body, walked), b = decoder.DecodeSecret(once);
  if (Outcome(a) != Outcome(b)) fail("secret", Outcome(a), Outcome(b));
  if (walked.Secret != once.Secret) fail("secret's value", walked.Secret, once.Secret);
  // The outcomes already match here, so a failed secret read on both sides leaves nothing further
  // to compare.
  if (!b) return;
  DeviceRequest full, viaDecoder;
  auto c = DecodeRequestBody(body, full), d = decoder.Decode(viaDecoder);
  if (Outcome(c) != Outcome(d)) fail("decoding", Outcome(c), Outcome(d));
  // Only the secret, UniqueId and DeviceName are compared, and the message shows the last two of
  // each side.
  if (full.Secret != viaDecoder.Secret || full.UniqueId != viaDecoder.UniqueId ||
      full.DeviceName != viaDecoder.DeviceName)
    fail("decoded fields", full.UniqueId + "/" + full.DeviceName, viaDecoder.UniqueId + "/" + viaDecoder.DeviceName);
}

}  // namespace

RequestFuzzer::RequestFuzzer() {
  auto connections = std::make_shared<FakeDeviceConnections>();
  auto shell = std::make_shared<QuietShell>();
  connections->shellRunners[{"", ""}] = shell;
  connections->shellRunners[{"", "helper"}] = shell;
  connections->serialRunners[{"", "serial"}] = std::make_shared<QuietSerial>();
  DeviceListing listing;
  auto resource = std::make_shared<device::GlobalResourceDevice>();
  resource->Id = "res-1";
  listing.Resources.push_back(resource);
  // One listing with a single resource, so handlers that list devices get a non-empty answer.
  connections->listings[""] = listing;

  // userData holds one value that refers to testData and one that refers to userData itself, so
  // handlers reading userData meet both kinds of reference; the PutValue results are dropped.
  auto ctx = vetracontext::NewContext();
  (void)ctx->PutValue("testData", base::json::Json{{"testArtifactsPath", "/nonexistent/artifacts"}});
  (void)ctx->PutValue("userData", base::json::Json{{"name", "{{testData.testArtifactsPath}}"}, {"loop", "!!userData.loop"}});
  config_ = NewServerConfig(NullLogger(), NullLogger(), nullptr, connections,
                            std::shared_ptr<const vetracontext::Context>(std::move(ctx)));
  routes_ = MakeHandlers(config_);
}

void RequestFuzzer::Check(const VersionedHandler& route, std::string_view body) {
  HttpRequest req;
  req.Method = "POST";
  req.Path = route.Endpoint();
  req.Body = std::string(body);
  RecordingWriter w;
  route.ServeHTTP(w, req);
  if (w.writes != 1) Fail(route, body, w, "not exactly one reply");
  if (w.status != 200 && w.status != 400 && w.status != 401 && w.status != 500) Fail(route, body, w, "status");
  auto parsed = base::json::Parse(w.body);
  if (!parsed || !parsed->is_object()) Fail(route, body, w, "reply is not a JSON object");
  // A 401 must carry exactly this envelope, byte for byte.
  if (w.status == 401 && w.body != R"({"errorMessage":"wrong secret provided by test case"})")
    Fail(route, body, w, "401 envelope");
}

void RequestFuzzer::Run(std::string_view body) {
  // As it comes: without the secret the request stops after the first look at the body.
  CheckDecoderAgrees(body);
  for (const auto& route : routes_) Check(route, body);
  // With the right secret put in, decoded requests go on to validation and processing.
  // Host commands are left out: the input would choose what runs.
  auto parsed = base::json::Parse(body);
  // A body that is not a JSON object has no place for a secret, so only the first pass runs for
  // it.
  if (!parsed || !parsed->is_object()) return;
  (*parsed)["secret"] = config_->Secret();
  std::string authed = base::json::Dump(*parsed);
  for (const auto& route : routes_)
    if (route.OperationName != "executeOnHost") Check(route, authed);
}

}  // namespace server::testing
