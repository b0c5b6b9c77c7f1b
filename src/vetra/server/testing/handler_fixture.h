// A test fixture that serves requests straight through the eight real handlers (no
// network), with a real tracker, fake device connections and a recording reporter.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "base/json.h"
#include "base/log.h"
#include "vetra/server/routes.h"
#include "vetra/server/server_config.h"
#include "vetra/server/testing/fakes.h"
#include "vetra/testrun/tracker.h"

namespace server::testing {

// json holds the parsed body, or a default Json when the body does not parse, as when the handler
// wrote nothing.
struct Reply {
  int status = 0;
  std::string body;
  base::json::Json json;
};

class HandlerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    logSink_ = std::make_shared<base::log::MemorySink>();
    // One logger fills both config logger slots and also serves the tracker, so Log() shows all
    // their lines at debug level and above.
    auto logger = std::make_shared<base::log::Logger>("vetra_server.log", logSink_, base::log::Level::kDebug);
    tracker_ = testrun::NewTestRunTracker(logger);
    connections_ = std::make_shared<FakeDeviceConnections>();
    reporter_ = std::make_shared<RecordingReporter>();
    UseConfig(NewServerConfig(logger, logger, tracker_, connections_, nullptr));
  }

  // Tests can swap in another config. The reporter is attached to it again and the handler map is
  // rebuilt from it, keyed by operation name such as pollForNotifications.
  void UseConfig(std::shared_ptr<ServerConfig> config) {
    config_ = std::move(config);
    config_->SetResultReporter(reporter_);
    routes_.clear();
    for (auto& r : MakeHandlers(config_)) routes_[r.OperationName] = r;
  }

  // `members` go into the request object beside the secret and "uniqueId":"G_T".
  Reply Call(const std::string& operation, const std::string& members = "") {
    std::string body = R"({"secret":")" + config_->Secret() + R"(","uniqueId":"G_T")";
    if (!members.empty()) body += "," + members;
    body += "}";
    return CallRaw(operation, body);
  }

  Reply CallRaw(const std::string& operation, const std::string& body) {
    // The path is built as /operation/v1, and the method is always POST.
    HttpRequest req{"POST", "/" + operation + "/v1", body, std::nullopt};
    RecordingWriter w;
    // at() throws for an operation with no handler. The status stays 0 if the handler writes
    // nothing.
    routes_.at(operation).ServeHTTP(w, req);
    Reply out{w.status, w.body, base::json::Parse(w.body).value_or(base::json::Json())};
    return out;
  }

  std::string Log() const { return logSink_->Text(); }

  std::shared_ptr<base::log::MemorySink> logSink_;
  std::shared_ptr<testrun::TestRunTracker> tracker_;
  std::shared_ptr<FakeDeviceConnections> connections_;
  std::shared_ptr<RecordingReporter> reporter_;
  std::shared_ptr<ServerConfig> config_;
  std::map<std::string, VersionedHandler> routes_;
};

}  // namespace server::testing
