// The device handle: every action the tests take on the device under test, turned into shell
// command lines and copies sent through the runner's API. GetHandle picks the implementation
// by the device's operating system; only Linux has one.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "nimbus/service_client.h"
#include "vetraclient/client.h"

namespace fernqual::device {

// Fixed names on the device.
inline constexpr const char* kFlcGroup = "vetra_flc_group";
inline constexpr const char* kFlcUser = "vetra_flc_user";
inline constexpr const char* kFlcUserSpec = "vetra_flc_user:vetra_flc_group";
inline constexpr const char* kSudo = "sudo";

struct CliCommand {
  std::string Command;
  std::map<std::string, std::string> EnvVars;
  std::chrono::nanoseconds Timeout{0};  // 0: the runner's limit
  std::string CommandPrefix;            // "sudo" or empty
  bool DisableStdoutDebugLogging = false;
  bool DisableStdErrDebugLogging = false;
};

class CliActionsI {
 public:
  virtual ~CliActionsI() = default;
  virtual base::Status CheckCommands() = 0;
  virtual base::Status CheckSudo() = 0;
  // Removes the scratch folder (refused for paths that must never be deleted).
  virtual base::Status CleanUp(const std::string& dir) = 0;
  virtual base::Status CopyBusyBoxToDevice() = 0;
  virtual base::Result<std::string> CopyFileFromDut(const std::string& devicePath, const std::string& hostPath) = 0;
  virtual base::Status CopyFileToDut(const std::string& hostPath, const std::string& devicePath) = 0;
  virtual base::Status CopyFileWithinDUT(const std::string& source, const std::string& destination) = 0;
  virtual base::Status CreateDirectory(const std::string& path, bool withSudo) = 0;
  virtual base::Status CreateSystemUserAndGroup() = 0;
  virtual base::Status Delete(const std::string& path) = 0;
  virtual base::Status DeleteSystemUserNameAndGroup(bool ignoreErrors) = 0;
  // The client's errors come back as they are, with their kind.
  virtual vetraclient::Result<vetraclient::ExecuteOnDeviceResponse> Execute(const CliCommand& command) = 0;
  virtual std::string GetFlCliExecutable(const std::string& rootPath) = 0;
  virtual base::Result<std::string> GetJavaVersion() = 0;
  virtual base::Status InitNucleusInstall(const std::string& rootPath, const std::string& jarPath) = 0;
  virtual base::Status InterruptProcess(int pid) = 0;
  virtual std::string OsPathSeparator() = 0;
  virtual base::Result<std::string> ParseVersion(const std::string& output) = 0;
  virtual base::Result<std::string> ReadFileFromDut(const std::string& devicePath) = 0;
  virtual base::Status RemoveBusyBoxFromDevice() = 0;
  virtual void SetBusyBoxPath(const std::string& path) = 0;
  virtual base::Status Setup(const std::string& dir) = 0;
  virtual base::Result<int> StartKernelWithLoader(const std::string& rootPath) = 0;
  virtual base::Status StopAllNucleusInstance() = 0;
  virtual base::Status UnzipFileInDut(const std::string& zipPath, const std::string& targetDir,
                                      std::chrono::nanoseconds timeout) = 0;
  virtual base::Status WriteFileToDut(const std::string& bytes, const std::string& devicePath) = 0;
};

// What every operating system shares: running commands, copies, version parsing. The
// system-specific operations are programming errors here ("Unsupported OS action called").
class CommonActions : public CliActionsI {
 public:
  explicit CommonActions(std::shared_ptr<vetraclient::Client> client);

  base::Status CopyFileToDut(const std::string& hostPath, const std::string& devicePath) override;
  base::Status WriteFileToDut(const std::string& bytes, const std::string& devicePath) override;
  vetraclient::Result<vetraclient::ExecuteOnDeviceResponse> Execute(const CliCommand& command) override;
  base::Result<std::string> ParseVersion(const std::string& output) override;

  base::Status CheckCommands() override;
  base::Status CheckSudo() override;
  base::Status CleanUp(const std::string& dir) override;
  base::Status CopyBusyBoxToDevice() override;
  base::Result<std::string> CopyFileFromDut(const std::string& devicePath, const std::string& hostPath) override;
  base::Status CopyFileWithinDUT(const std::string& source, const std::string& destination) override;
  base::Status CreateDirectory(const std::string& path, bool withSudo) override;
  base::Status CreateSystemUserAndGroup() override;
  base::Status Delete(const std::string& path) override;
  base::Status DeleteSystemUserNameAndGroup(bool ignoreErrors) override;
  std::string GetFlCliExecutable(const std::string& rootPath) override;
  base::Result<std::string> GetJavaVersion() override;
  base::Status InitNucleusInstall(const std::string& rootPath, const std::string& jarPath) override;
  base::Status InterruptProcess(int pid) override;
  std::string OsPathSeparator() override;
  base::Result<std::string> ReadFileFromDut(const std::string& devicePath) override;
  base::Status RemoveBusyBoxFromDevice() override;
  void SetBusyBoxPath(const std::string& path) override;
  base::Status Setup(const std::string& dir) override;
  base::Result<int> StartKernelWithLoader(const std::string& rootPath) override;
  base::Status StopAllNucleusInstance() override;
  base::Status UnzipFileInDut(const std::string& zipPath, const std::string& targetDir,
                              std::chrono::nanoseconds timeout) override;

 protected:
  vetraclient::Client& client() { return *client_; }

 private:
  std::shared_ptr<vetraclient::Client> client_;
};

// Seams of the Linux handle; the defaults are the running program's folder, the process
// environment and the program's cloud session.
struct LinuxHandleOptions {
  std::string programDir;  // empty: the folder of the running program
  std::function<std::optional<std::string>(const std::string&)> env;
  std::function<base::Result<nimbus::Session>()> newSession;
  // Waits between looks at the device's processes; empty: really sleeps.
  std::function<void(std::chrono::nanoseconds)> sleep;
};

std::shared_ptr<CliActionsI> NewLinuxHandle(std::shared_ptr<vetraclient::Client> client,
                                            LinuxHandleOptions options = {});

// The handle for `osName` (compared in lower case): "linux" only. The Linux handle first makes
// the cloud session of the program; a failure there fails the handle.
base::Result<std::shared_ptr<CliActionsI>> GetHandle(const std::string& osName,
                                                     std::shared_ptr<vetraclient::Client> client,
                                                     LinuxHandleOptions options = {});

}  // namespace fernqual::device
