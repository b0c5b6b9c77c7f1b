// getContextValue, pollForNotifications and sendResult: the endpoints that read the run's
// context, report cancellation and record the test case's result.
#include <mutex>

#include "base/format.h"
#include "vetra/context/context.h"
#include "vetra/server/codec.h"
#include "vetra/server/handlers/handlers.h"
#include "vetra/server/server_config.h"
#include "vetra/testrun/test_result.h"
#include "vetra/testrun/tracker.h"

namespace server {

namespace {

// Same text as the unknown-run error in executeOnHost.
base::Error InvalidUniqueId(const std::string& uniqueId) {
  return base::Errorf("the uniqueId %s is not valid", uniqueId);
}

// ---- getContextValue

struct GetContextValueRequest : RequestBase {
  std::string JsonPath;
  vetracontext::ExtraDefs ExtraDefs;
  // extraDefs is decoded into a map of raw JSON values and then moved into ExtraDefs entry by
  // entry.
  base::Status DecodeFrom(const Json& j) override {
    if (auto s = RequestBase::DecodeFrom(j); !s) return s;
    std::map<std::string, Json> defs;
    if (auto s = base::json::ObjectDecoder(j).Field("jsonPath", JsonPath).Field("extraDefs", defs).status(); !s)
      return s;
    for (auto& [k, v] : defs) ExtraDefs.emplace(k, std::move(v));
    return base::Ok();
  }
};

struct GetContextValueResponse {
  // Holds the found value as JSON text produced by Dump, not as the value itself; it is absent
  // when the lookup found nothing.
  std::optional<std::string> Value;
  std::vector<std::string> EncounteredJsonPaths;
  std::vector<std::string> UnresolvedJsonPaths;
};

void EncodeJson(OrderedJson& j, const GetContextValueResponse& r) {
  j["value"] = EncodeBytes(r.Value);
  j["encounteredJsonPaths"] = r.EncounteredJsonPaths;
  j["unresolvedJsonPaths"] = r.UnresolvedJsonPaths;
}

struct GetContextValueSession : HttpSessionBase {
  // Also used to reach the context, which is taken from the run outside debug mode.
  std::shared_ptr<testrun::Testrun> run;  // keeps the context alive during the request
  vetracontext::GetValueResult result;
  // A failed lookup is kept here instead of failing the request. It becomes the reply's
  // ErrorMessage, next to whatever paths were collected.
  std::optional<base::Error> lookupError;
};

class getContextValueHandler : public Endpoint<GetContextValueSession, GetContextValueRequest> {
 public:
  explicit getContextValueHandler(std::shared_ptr<ServerConfig> config) : Endpoint(config), config_(std::move(config)) {}

 protected:
  // Only a missing debug context, an unknown run or a run without a context fails the request. The
  // lookup itself is done here, and its outcome is stored in the session.
  base::Status ValidateRequest(GetContextValueSession& s, GetContextValueRequest& r) override {
    std::shared_ptr<const vetracontext::Context> ctx;
    if (config_->IsDebugMode()) {
      ctx = config_->DebugContext();
      if (!ctx) return base::Err("no debug context is available");
    } else {
      auto run = config_->TestRunTracker()->GetTestRun(r.UniqueId);
      if (!run) return std::unexpected(InvalidUniqueId(r.UniqueId));
      s.run = *run;
      ctx = s.run->Context;
      if (!ctx) return base::Err("the test run has no context");
    }
    if (auto st = ctx->GetValue(r.JsonPath, r.ExtraDefs, &s.result); !st) s.lookupError = st.error();
    return base::Ok();
  }

  // The paths are moved out of the session, so this step uses up the stored result.
  ProcessResult ProcessRequest(GetContextValueSession& s, GetContextValueRequest&) override {
    GetContextValueResponse data;
    if (s.result.Value) data.Value = base::json::Dump(*s.result.Value);
    data.EncounteredJsonPaths = std::move(s.result.EncounteredJsonPaths);
    data.UnresolvedJsonPaths = std::move(s.result.UnresolvedJsonPaths);
    auto reply = std::make_unique<ResponseWrapper<GetContextValueResponse>>();
    if (s.lookupError) reply->ErrorMessage = s.lookupError->message();
    reply->Data = std::move(data);
    return {std::move(reply), std::nullopt};
  }

 private:
  std::shared_ptr<ServerConfig> config_;
};

// ---- pollForNotifications

struct PollForNotificationsResponse {
  bool CancellationRequested = false;
};

void EncodeJson(OrderedJson& j, const PollForNotificationsResponse& r) {
  j["cancellationRequested"] = r.CancellationRequested;
}

class pollForNotificationsHandler : public Endpoint<HttpSessionBase, RequestBase> {
 public:
  explicit pollForNotificationsHandler(std::shared_ptr<ServerConfig> config)
      : Endpoint(config), config_(std::move(config)) {}

 protected:
  // Outside debug mode an unknown uniqueId fails with the tracker's own error, unlike the other
  // run endpoints, which use InvalidUniqueId.
  base::Status ValidateRequest(HttpSessionBase&, RequestBase& r) override {
    if (config_->IsDebugMode()) return base::Ok();
    auto run = config_->TestRunTracker()->GetTestRun(r.UniqueId);
    if (!run) return std::unexpected(run.error());
    return base::Ok();
  }

  // In debug mode cancellation is never requested. Otherwise the flag reflects the tracker-wide
  // stop state, not anything specific to this run. Only the asking run is marked as having seen
  // it, and a failed run lookup is ignored.
  ProcessResult ProcessRequest(HttpSessionBase&, RequestBase& r) override {
    auto reply = std::make_unique<ResponseWrapper<PollForNotificationsResponse>>();
    reply->Data.emplace();
    if (!config_->IsDebugMode()) {
      auto tracker = config_->TestRunTracker();
      reply->Data->CancellationRequested = tracker->ShouldAllTestRunsStop();
      // The run now knows: the early exit gives it its clean-up time instead of ending it.
      if (reply->Data->CancellationRequested)
        if (auto run = tracker->GetTestRun(r.UniqueId)) (*run)->SetCancellationSeen();
    }
    return {std::move(reply), std::nullopt};
  }

 private:
  std::shared_ptr<ServerConfig> config_;
};

// ---- sendResult

using testrun::ResultReporter;
using testrun::TestResult;

struct SendResultRequest : RequestBase {
  testrun::TestResult TestResult;
  base::Status DecodeFrom(const Json& j) override {
    if (auto s = RequestBase::DecodeFrom(j); !s) return s;
    return base::json::ObjectDecoder(j).Field("testResult", TestResult).status();
  }
};

struct SendResultResponse {};
void EncodeJson(OrderedJson&, const SendResultResponse&) {}

// ignore marks a repeated result that is accepted but not recorded. reporter may be null, which
// ProcessRequest turns into an error.
struct SendResultSession : HttpSessionBase {
  std::shared_ptr<testrun::Testrun> run;
  std::shared_ptr<ResultReporter> reporter;
  bool ignore = false;
  // Held from the duplicate check until the result is recorded.
  std::unique_lock<std::mutex> serial;
};

// Checks Passed, Skipped, Error and then Failure, in that order. If none is set, the failure text
// is printed with an empty reason.
std::string ResultText(const TestResult& r) {
  if (r.Passed) return "Passed";
  if (r.Skipped) return "Skipped test with reason: " + r.Skipped->Message;
  if (r.Error) return "Executed test with error: " + r.Error->Message;
  return "Test failed with reason: " + (r.Failure ? r.Failure->Message : std::string());
}

class sendResultHandler : public Endpoint<SendResultSession, SendResultRequest> {
 public:
  explicit sendResultHandler(std::shared_ptr<ServerConfig> config) : Endpoint(config), config_(std::move(config)) {}

 protected:
  // Exactly one outcome must be set, and this check applies even in debug mode. The result is
  // completed with the current time before the duplicate check, so the check sees the completed
  // result. The lock is stored in the session and, because mu_ belongs to the handler, every
  // sendResult request is serialised, not only reports of the same test case.
  base::Status ValidateRequest(SendResultSession& s, SendResultRequest& r) override {
    TestResult& result = r.TestResult;
    if (testrun::OutcomeCount(result) != 1)
      return base::Err(
          "malformed test result - please make sure the test result is either passed, skipped, failure, or error");
    if (config_->IsDebugMode()) return base::Ok();

    auto run = config_->TestRunTracker()->GetTestRun(r.UniqueId);
    if (!run) return std::unexpected(InvalidUniqueId(r.UniqueId));
    s.run = *run;
    testrun::CompleteTestResult(*s.run, result, std::chrono::system_clock::now());

    s.reporter = config_->Reporter();
    if (!s.reporter) return base::Ok();  // Process reports the missing reporter
    // Two reports of one test case arriving together must not both pass the check.
    s.serial = std::unique_lock(mu_);
    // An empty group id is used when the run has no test case, and a missing group result is
    // passed on as null.
    auto group = s.reporter->GetJUnitGroupResult(s.run->TestCase ? s.run->TestCase->GroupId : "");
    switch (testrun::CheckRepeatedResult(group ? &*group : nullptr, result)) {
      case testrun::RepeatedResult::kNew:
        return base::Ok();
      case testrun::RepeatedResult::kIgnore:
        s.ignore = true;
        return base::Ok();
      case testrun::RepeatedResult::kReject:
        break;
    }
    // Only kReject reaches this point.
    return base::Err(base::Sprintf("test case '%v' was already reported", result.TestCaseName));
  }

  // A missing reporter or a reporter failure returns no reply, only the error. An ignored repeat
  // still gets a normal empty reply.
  ProcessResult ProcessRequest(SendResultSession& s, SendResultRequest& r) override {
    const TestResult& result = r.TestResult;
    auto reply = std::make_unique<ResponseWrapper<SendResultResponse>>();
    reply->Data.emplace();
    if (config_->IsDebugMode()) {
      config_->ConsoleLogger()->Info(base::Sprintf(
          "Received a valid send result request: \nTest category: %s\nTest case:     %s\nTest result:   %s\nNothing "
          "more to do in debug mode.\n",
          result.TestCategoryName, result.TestCaseName, ResultText(result)));
      return {std::move(reply), std::nullopt};
    }
    if (s.ignore) {
      GetLogger()->Warn(base::Sprintf("ignored test result for test case '%v'", result.TestCaseName));
      return {std::move(reply), std::nullopt};
    }
    if (!s.reporter) return {nullptr, base::Error("the suite's result reporter is not ready")};
    if (auto st = s.reporter->SendResult(*s.run, result); !st) {
      GetLogger()->Error(base::Sprintf("unable to generate report for test result with test name %s with error: %s",
                                       result.TestCaseName, st.error()));
      return {nullptr, st.error()};
    }
    GetLogger()->Info(
        base::Sprintf("generated test level report for test result for test name %s successfully", result.TestCaseName));
    return {std::move(reply), std::nullopt};
  }

 private:
  std::shared_ptr<ServerConfig> config_;
  // Shared by all sendResult requests to this handler; see SendResultSession::serial.
  std::mutex mu_;
};

}  // namespace

// The handler classes live in an anonymous namespace, so these factories are the only way other
// files can create them.
std::shared_ptr<HttpHandler> NewGetContextValueHandler(std::shared_ptr<ServerConfig> config) {
  return std::make_shared<getContextValueHandler>(std::move(config));
}
std::shared_ptr<HttpHandler> NewPollForNotificationsHandler(std::shared_ptr<ServerConfig> config) {
  return std::make_shared<pollForNotificationsHandler>(std::move(config));
}
std::shared_ptr<HttpHandler> NewSendResultHandler(std::shared_ptr<ServerConfig> config) {
  return std::make_shared<sendResultHandler>(std::move(config));
}

}  // namespace server
