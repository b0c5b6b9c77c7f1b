// A recording stand-in for the runner's API client: device command lines and copies are
// kept, and each command's reply comes from a script keyed by a part of its text.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/strings.h"
#include "vetraclient/client.h"

namespace fernqual::testing {

class FakeClient : public vetraclient::Client {
 public:
  using Reply = std::function<vetraclient::Result<vetraclient::ExecuteOnDeviceResponse>(const std::string& line)>;

  // A command whose line contains `part` answers with `reply` (the last match wins).
  void On(const std::string& part, Reply reply) { replies_.emplace_back(part, std::move(reply)); }
  // A command containing `part` fails with exit code `code` and `stderr_text`.
  void Fail(const std::string& part, int code, const std::string& stderrText = "") {
    On(part, [code, stderrText](const std::string& line) -> vetraclient::Result<vetraclient::ExecuteOnDeviceResponse> {
      vetraclient::ExecuteOnDeviceCommandFailedError e;
      e.Response.ExitCode = code;
      e.Response.StdErr = stderrText;
      e.Message = "command \"" + line + "\" failed with exit code " + std::to_string(code) + ": " + stderrText;
      return std::unexpected(vetraclient::Error(e));
    });
  }
  void Output(const std::string& part, const std::string& out) {
    On(part, [out](const std::string&) -> vetraclient::Result<vetraclient::ExecuteOnDeviceResponse> {
      vetraclient::ExecuteOnDeviceResponse r;
      r.StdOut = out;
      return r;
    });
  }

  std::optional<std::string> contextValue = "\"x86_64\"";
  std::optional<vetraclient::Error> contextError;

  std::vector<std::string> Lines() const {
    std::lock_guard l(mu_);
    std::vector<std::string> out;
    for (const auto& r : executed_) out.push_back(r.Command.CommandLine);
    return out;
  }
  std::vector<vetraclient::ExecuteOnDeviceRequest> Executed() const {
    std::lock_guard l(mu_);
    return executed_;
  }
  std::vector<vetraclient::CopyToDeviceRequest> Copied() const {
    std::lock_guard l(mu_);
    return copied_;
  }
  std::vector<std::string> ContextPaths() const {
    std::lock_guard l(mu_);
    return contextPaths_;
  }
  void Clear() {
    std::lock_guard l(mu_);
    executed_.clear();
    copied_.clear();
  }

  vetraclient::Result<vetraclient::CopyToDeviceResponse> CopyToDevice(const vetraclient::CopyToDeviceRequest& r) override {
    std::lock_guard l(mu_);
    copied_.push_back(r);
    return vetraclient::CopyToDeviceResponse{};
  }
  vetraclient::Result<vetraclient::ExecuteOnDeviceResponse> ExecuteOnDevice(
      const vetraclient::ExecuteOnDeviceRequest& r) override {
    Reply reply;
    {
      std::lock_guard l(mu_);
      executed_.push_back(r);
      for (const auto& [part, fn] : replies_)
        if (base::Contains(r.Command.CommandLine, part)) reply = fn;
    }
    if (reply) return reply(r.Command.CommandLine);
    return vetraclient::ExecuteOnDeviceResponse{};
  }
  vetraclient::Result<vetraclient::ExecuteOnHostResponse> ExecuteOnHost(const vetraclient::ExecuteOnHostRequest&) override {
    return std::unexpected(vetraclient::Error("not used"));
  }
  vetraclient::Result<vetraclient::GetContextStringResponse> GetContextString(
      const vetraclient::GetContextStringRequest&) override {
    return std::unexpected(vetraclient::Error("not used"));
  }
  vetraclient::Result<vetraclient::GetContextValueResponse> GetContextValue(
      const vetraclient::GetContextValueRequest& r) override {
    std::lock_guard l(mu_);
    contextPaths_.push_back(r.JsonPath);
    if (contextError) return std::unexpected(*contextError);
    vetraclient::GetContextValueResponse resp;
    resp.Value = contextValue;
    return resp;
  }
  vetraclient::Result<vetraclient::PollForNotificationsResponse> PollForNotifications() override {
    return vetraclient::PollForNotificationsResponse{};
  }
  vetraclient::Result<vetraclient::ReadFromDeviceResponse> ReadFromDevice(const vetraclient::ReadFromDeviceRequest&) override {
    return std::unexpected(vetraclient::Error("not used"));
  }
  vetraclient::Result<vetraclient::SendResultResponse> SendResult(const vetraclient::SendResultRequest&) override {
    return std::unexpected(vetraclient::Error("not used"));
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, Reply>> replies_;
  std::vector<vetraclient::ExecuteOnDeviceRequest> executed_;
  std::vector<vetraclient::CopyToDeviceRequest> copied_;
  std::vector<std::string> contextPaths_;
};

}  // namespace fernqual::testing
