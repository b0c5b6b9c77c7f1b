/*
 * Runs the runtime on the device through the CLI handle. The constructor derives the device paths
 * once. Install copies and unzips the host zip, then initialises it. Start and Stop track one
 * process's pid and running flag under mu_. UnInstall stops every instance and deletes the install
 * root. Journal entries are recorded before something is made and forgotten only after its removal
 * succeeds.
 */
#include "fernqual/product/fl_nucleus.h"

#include "base/format.h"
#include "base/log.h"
#include "fernqual/common/timeouts.h"
#include "util/nucleus_version.h"

namespace fernqual::product {

FlNucleus::FlNucleus(UserDataConfig userData, std::shared_ptr<device::CliActionsI> handle, Journal journal)
    : userData_(std::move(userData)), handle_(std::move(handle)), journal_(std::move(journal)) {
  const std::string sep = handle_->OsPathSeparator();
  const std::string& zip = userData_.HaNucleusZipPath;
  // Takes the text after the last separator, or the whole path if there is none: with "/",
  // "/in/nucleus-2.zip" gives "nucleus-2.zip".
  auto cut = zip.rfind(sep);
  zipFileName_ = cut == std::string::npos ? zip : zip.substr(cut + sep.size());
  const std::string& root = userData_.ProductInstallRootPath;
  // For root "/opt/rt" this is "/opt/rt/first-install/lib/Fernleaf.jar", inside the unzip
  // destination used by Install.
  jarPath_ = root + sep + "first-install" + sep + "lib" + sep + "Fernleaf.jar";
  deviceZipDir_ = userData_.DutTestResourceDirectory + sep + "nucleus";
  deviceZipPath_ = deviceZipDir_ + sep + zipFileName_;
}

base::Result<std::string> FlNucleus::GetNucleusVersionVersion() {
  return util::ParseNucleusVersion(userData_.HaNucleusZipPath);
}

base::Status FlNucleus::Install() {
  // Recorded before any device change, so an install that stops halfway is still cleaned up.
  if (auto s = JournalRecord(journal_, kJournalInstallRoot, userData_.ProductInstallRootPath); !s) return s;
  // Stops running instances before the install root is overwritten.
  if (auto s = handle_->StopAllNucleusInstance(); !s) return s;
  base::log::Console()->Info("Copying Nucleus zip to DUT");
  if (auto s = handle_->CreateDirectory(deviceZipDir_, false); !s) return s;
  if (auto s = handle_->CopyFileToDut(userData_.HaNucleusZipPath, deviceZipPath_); !s) return s;
  const std::string sep = handle_->OsPathSeparator();
  if (auto s = handle_->UnzipFileInDut(deviceZipPath_, userData_.ProductInstallRootPath + sep + "first-install",
                                       Timeout(TimeoutKind::NucleusUnzipTimeout));
      !s)
    return s;
  return handle_->InitNucleusInstall(userData_.ProductInstallRootPath, jarPath_);
}

void FlNucleus::SetKernelProvisioning(bool withProvisioning) {
  std::lock_guard l(mu_);
  withProvisioning_ = withProvisioning;
}

base::Status FlNucleus::Start() {
  std::lock_guard l(mu_);
  // A second Start returns Ok without launching another process.
  if (running_) {
    base::log::Console()->Info(base::Sprintf("Fernleaf Nucleus is already running in dut with PID %v", pid_));
    return base::Ok();
  }
  // If the launch below fails, running_ stays false and pid_ is unchanged.
  if (auto s = JournalRecord(journal_, kJournalRuntime, userData_.ProductInstallRootPath); !s) return s;
  auto pid = handle_->StartKernelWithLoader(userData_.ProductInstallRootPath);
  if (!pid) return base::Err(pid.error());
  pid_ = *pid;
  running_ = true;
  return base::Ok();
}

base::Status FlNucleus::Stop() {
  std::lock_guard l(mu_);
  if (!running_) {
    base::log::Console()->Debug("Nucleus has already been stopped in dut");
    return base::Ok();
  }
  // If the interrupt fails, running_ stays true, so Stop can be retried.
  if (auto s = handle_->InterruptProcess(pid_); !s) return s;
  running_ = false;
  return base::Ok();
}

base::Status FlNucleus::UnInstall() {
  if (auto s = handle_->StopAllNucleusInstance(); !s) return s;
  // No runtime process is left on the device, whichever run started it.
  JournalForget(journal_, kJournalRuntime, userData_.ProductInstallRootPath);
  // A failed delete returns early and leaves the install-root entry for a later clean-up.
  if (auto s = handle_->Delete(userData_.ProductInstallRootPath); !s) return s;
  JournalForget(journal_, kJournalInstallRoot, userData_.ProductInstallRootPath);
  return base::Ok();
}

bool FlNucleus::Running() const {
  std::lock_guard l(mu_);
  return running_;
}

int FlNucleus::Pid() const {
  std::lock_guard l(mu_);
  return pid_;
}

}  // namespace fernqual::product
