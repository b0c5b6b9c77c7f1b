// The runtime's process on the device under test: installing it from the host zip, starting it
// through its loader, stopping and removing it. Start and Stop are serialised, so a clean-up
// started by a cancellation never races a test step.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"
#include "fernqual/common/journal.h"
#include "fernqual/device/cli_actions.h"
#include "fernqual/program/user_data.h"

namespace fernqual::product {

class FlNucleusI {
 public:
  virtual ~FlNucleusI() = default;
  // The runtime version read from the host zip.
  virtual base::Result<std::string> GetNucleusVersionVersion() = 0;
  virtual base::Status Install() = 0;
  virtual void SetKernelProvisioning(bool withProvisioning) = 0;
  virtual base::Status Start() = 0;
  virtual base::Status Stop() = 0;
  virtual base::Status UnInstall() = 0;
};

class FlNucleus : public FlNucleusI {
 public:
  // The install root and the running runtime go into `journal` before they are made.
  FlNucleus(UserDataConfig userData, std::shared_ptr<device::CliActionsI> handle, Journal journal = {});

  base::Result<std::string> GetNucleusVersionVersion() override;
  base::Status Install() override;
  void SetKernelProvisioning(bool withProvisioning) override;
  base::Status Start() override;
  base::Status Stop() override;
  base::Status UnInstall() override;

  const std::string& ZipFileName() const { return zipFileName_; }
  const std::string& InstalledJarPath() const { return jarPath_; }
  const std::string& DeviceZipPath() const { return deviceZipPath_; }
  bool Running() const;
  int Pid() const;

 private:
  UserDataConfig userData_;
  std::shared_ptr<device::CliActionsI> handle_;
  Journal journal_;
  std::string zipFileName_;
  std::string jarPath_;
  std::string deviceZipDir_;
  std::string deviceZipPath_;
  mutable std::mutex mu_;
  int pid_ = 0;
  bool running_ = false;
  bool withProvisioning_ = false;
};

}  // namespace fernqual::product
