// The fakes the qualification program's unit tests share: the log kept in memory, a Linux
// handle over a recording client, a clock that never waits, a fixed runtime and a cloud session.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/log.h"
#include "fernqual/common/timeout_sleep.h"
#include "fernqual/device/cli_actions.h"
#include "fernqual/device/fake_client_test.h"
#include "fernqual/product/fl_nucleus.h"
#include "nimbus-emulator/emulator.h"
#include "nimbus/credentials.h"
#include "nimbus/retry.h"
#include "nimbus/service_client.h"

namespace fernqual::testing {

// While it lives, the default logger writes to memory from debug level up.
class CapturedLog {
 public:
  CapturedLog() : old_(base::log::Console()) {
    base::log::SetDefaultLogger(sink_)->SetLevel(base::log::Level::kDebug);
  }
  ~CapturedLog() { base::log::SetDefaultLogger(old_->sink()); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  std::string Text() const { return sink_->Text(); }
  bool Has(const std::string& text) const { return Text().find(text) != std::string::npos; }

 private:
  std::shared_ptr<base::log::Logger> old_;
  std::shared_ptr<base::log::MemorySink> sink_ = std::make_shared<base::log::MemorySink>();
};

// The Linux handle of an installed program, over `client`, with the device's busybox at
// `busyBox` (none when empty); no environment and no cloud session.
inline std::shared_ptr<device::CliActionsI> NewTestHandle(std::shared_ptr<vetraclient::Client> client,
                                                          const std::string& busyBox = "") {
  device::LinuxHandleOptions options;
  options.programDir = "/opt/vetra/tests/FLV2Q_2.0.1";
  options.sleep = [](std::chrono::nanoseconds) {};
  auto handle = device::NewLinuxHandle(std::move(client), std::move(options));
  if (!busyBox.empty()) handle->SetBusyBoxPath(busyBox);
  return handle;
}

// The runtime's loader on the fake device under `root`: listed by `ps` from its start until
// SIGTERM or SIGKILL reaches it. Register it before any reply that should override it.
inline void SimulateLoader(FakeClient& client, int pid, const std::string& root) {
  using Reply = vetraclient::Result<vetraclient::ExecuteOnDeviceResponse>;
  auto alive = std::make_shared<std::atomic<bool>>(false);
  const std::string loader = root + "/alts/current/distro/bin/loader";
  client.On(loader + "' </dev/null", [alive](const std::string&) -> Reply {
    alive->store(true);
    return vetraclient::ExecuteOnDeviceResponse{};
  });
  client.On("ps -o pid,args", [alive, pid, loader](const std::string&) -> Reply {
    vetraclient::ExecuteOnDeviceResponse r;
    r.StdOut = "  PID COMMAND\n    1 init\n";
    if (alive->load()) r.StdOut += std::to_string(pid) + " " + loader + "\n";
    return r;
  });
  for (const std::string& kill : {"kill -SIGTERM " + std::to_string(pid), "kill -KILL " + std::to_string(pid)}) {
    client.On(kill, [alive](const std::string&) -> Reply {
      alive->store(false);
      return vetraclient::ExecuteOnDeviceResponse{};
    });
  }
}

// How many device command lines `client` ran that contain `part`.
inline int CountLines(const FakeClient& client, const std::string& part) {
  int n = 0;
  for (const auto& l : client.Lines()) n += l.find(part) != std::string::npos;
  return n;
}

// A clock whose waits end at once: time moves to the wake-up point, and `onSleep` stands for
// what happens meanwhile.
class NoWaitClock : public Clock {
 public:
  TimePoint Now() override { return now; }
  void SleepUntil(TimePoint t) override {
    if (t > now) now = t;
    ++sleeps;
    if (onSleep) onSleep();
  }
  TimePoint now{};
  int sleeps = 0;
  std::function<void()> onSleep;
};

// A runtime of a fixed version whose every step succeeds, with no zip behind it.
class FixedVersion : public product::FlNucleusI {
 public:
  explicit FixedVersion(std::string version = "2.4.0") : version_(std::move(version)) {}
  base::Result<std::string> GetNucleusVersionVersion() override { return version_; }
  base::Status Install() override { return base::Ok(); }
  void SetKernelProvisioning(bool) override {}
  base::Status Start() override { return base::Ok(); }
  base::Status Stop() override { return base::Ok(); }
  base::Status UnInstall() override { return base::Ok(); }

 private:
  std::string version_;
};

// A session with the local emulator that retries as the program does, without the pauses
// unless `retryPause` is given.
inline nimbus::Session EmulatorSession(const std::string& baseUrl,
                                       std::function<void(std::chrono::nanoseconds)> retryPause = nullptr) {
  nimbus::Session s;
  s.credentials = nimbus::NewStaticCredentials(emulator::kTestKeyId, emulator::kTestSecret);
  s.region = "us-west-2";
  s.base_url = baseUrl;
  s.retryer = nimbus::CustomRetryer();
  s.time.sleep = retryPause ? std::move(retryPause) : [](std::chrono::nanoseconds) {};
  return s;
}

}  // namespace fernqual::testing
