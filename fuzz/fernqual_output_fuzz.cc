// fernqual's readers of device command output, fed through the Linux device handle as the
// output of every command it runs: the Java version (ParseVersion), the process-id match of
// "ps", the component-details check and the deployment id. GetFirstRegexMatch also gets a
// pattern of its own: "<pattern>\n<output>".
#include "fernqual/common/strings.h"
#include "fernqual/deployment/local_deployment.h"
#include "fernqual/device/cli_actions.h"
#include "fuzz_util.h"

namespace {

using vetraclient::Result;

// Answers every device command with the same output; nothing else is used by the handle here.
class OutputClient : public vetraclient::Client {
 public:
  std::string output;

  Result<vetraclient::ExecuteOnDeviceResponse> ExecuteOnDevice(const vetraclient::ExecuteOnDeviceRequest&) override {
    vetraclient::ExecuteOnDeviceResponse r;
    r.StdOut = output;
    return r;
  }
  Result<vetraclient::CopyToDeviceResponse> CopyToDevice(const vetraclient::CopyToDeviceRequest&) override {
    return Unused<vetraclient::CopyToDeviceResponse>();
  }
  Result<vetraclient::ExecuteOnHostResponse> ExecuteOnHost(const vetraclient::ExecuteOnHostRequest&) override {
    return Unused<vetraclient::ExecuteOnHostResponse>();
  }
  Result<vetraclient::GetContextStringResponse> GetContextString(
      const vetraclient::GetContextStringRequest&) override {
    return Unused<vetraclient::GetContextStringResponse>();
  }
  Result<vetraclient::GetContextValueResponse> GetContextValue(const vetraclient::GetContextValueRequest&) override {
    return Unused<vetraclient::GetContextValueResponse>();
  }
  Result<vetraclient::PollForNotificationsResponse> PollForNotifications() override {
    return Unused<vetraclient::PollForNotificationsResponse>();
  }
  Result<vetraclient::ReadFromDeviceResponse> ReadFromDevice(const vetraclient::ReadFromDeviceRequest&) override {
    return Unused<vetraclient::ReadFromDeviceResponse>();
  }
  Result<vetraclient::SendResultResponse> SendResult(const vetraclient::SendResultRequest&) override {
    return Unused<vetraclient::SendResultResponse>();
  }

 private:
  template <typename T>
  static Result<T> Unused() {
    return std::unexpected(vetraclient::Error("not used by this fuzz target"));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto* client = new std::shared_ptr<OutputClient>(std::make_shared<OutputClient>());
  static auto* handle = [] {
    fuzz::QuietLogs();
    fernqual::device::LinuxHandleOptions options;
    options.programDir = fuzz::ScratchDir();
    options.env = [](const std::string&) { return std::optional<std::string>(); };
    // The runtime stop and the loader check wait between looks at the processes: not here.
    options.sleep = [](std::chrono::nanoseconds) {};
    auto h = new std::shared_ptr<fernqual::device::CliActionsI>(fernqual::device::NewLinuxHandle(*client, options));
    (*h)->SetBusyBoxPath("/tmp/vetra/busybox");
    return h;
  }();
  std::string text(fuzz::Text(data, size));
  (*client)->output = text;

  (void)(*handle)->ParseVersion(text);
  (void)(*handle)->GetJavaVersion();
  (void)(*handle)->StartKernelWithLoader("/opt/fernleaf");
  (void)(*handle)->StopAllNucleusInstance();
  (void)fernqual::deployment::VerifyComponentStatusCallback(*handle, "/opt/fernleaf/bin/fernleaf-cli",
                                                            "com.example.HelloWorld", "1.0.0", "RUNNING")();
  (void)fernqual::deployment::ParseDeploymentId(text);

  auto parts = fuzz::SplitParts(text, "\n", 2);
  (void)fernqual::GetFirstRegexMatch(parts[1], parts[0]);
  return 0;
}
