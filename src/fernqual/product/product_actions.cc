/*
 * Per-test-case front end. It installs and removes the runtime through its FlNucleusI and copies
 * or reads log files from <install root>/logs on the device. Host copies land in the folder of
 * hostLogPath_. NewProductActions builds an FlNucleus that shares the same handle and user data.
 */
#include "fernqual/product/product_actions.h"

#include "base/format.h"
#include "base/log.h"
#include "base/path.h"
#include "util/file_system_utils.h"

namespace fernqual::product {

ProductActions::ProductActions(std::string testCaseName, std::string hostLogPath, UserDataConfig userData,
                               std::shared_ptr<device::CliActionsI> handle, std::shared_ptr<FlNucleusI> nucleus)
    : testCaseName_(std::move(testCaseName)),
      hostLogPath_(std::move(hostLogPath)),
      userData_(std::move(userData)),
      handle_(std::move(handle)),
      nucleus_(std::move(nucleus)) {}

base::Status ProductActions::Install(bool withProvisioning) {
  (void)nucleus_->UnInstall();  // a fresh start whatever was there
  if (withProvisioning) base::log::Console()->Info("Starting to provision DUT");
  util::FileSystemUtils fs;
  // Checked after the uninstall, so a missing host zip leaves the device without a runtime.
  if (auto s = fs.FilePresent(userData_.HaNucleusZipPath); !s) return s;
  return nucleus_->Install();
}

std::string ProductActions::LogsDir() const {
  // Joined with the device's separator: root "/opt/rt" gives "/opt/rt/logs".
  return userData_.ProductInstallRootPath + handle_->OsPathSeparator() + "logs";
}

// The folder part of hostLogPath_, which names a file.
std::string ProductActions::HostLogDir() const { return base::path::Dir(hostLogPath_); }

base::Result<std::string> ProductActions::PullComponentLogs(const std::string& component) {
  const std::string sep = handle_->OsPathSeparator();
  // The host path is joined with base::path, the device path with the device's separator.
  std::string host = base::path::Join(HostLogDir(), component + ".log");
  auto r = handle_->CopyFileFromDut(LogsDir() + sep + component + ".log", host);
  // Logged before the result is checked, so it prints even when the copy failed.
  base::log::Console()->Info(base::Sprintf("Pulled component logs to %v", host));
  if (!r) return base::Err(r.error());
  return host;
}

base::Status ProductActions::PullLogs() {
  const std::string sep = handle_->OsPathSeparator();
  // Test case "T1" gives "<host log folder>/T1-nucleus.log", filled from the device's
  // fernleaf.log.
  std::string host = base::path::Join(HostLogDir(), base::Sprintf("%v-nucleus.log", testCaseName_));
  auto r = handle_->CopyFileFromDut(LogsDir() + sep + "fernleaf.log", host);
  if (!r) return base::Err(r.error());
  return base::Ok();
}

base::Result<std::string> ProductActions::ReadComponentLog(const std::string& logFileName) {
  // Returns what ReadFileFromDut gives for the device file; nothing is copied to the host.
  return handle_->ReadFileFromDut(LogsDir() + handle_->OsPathSeparator() + logFileName);
}

base::Status ProductActions::UnInstall() { return nucleus_->UnInstall(); }

std::shared_ptr<ProductActions> NewProductActions(const std::string& testCaseName, const std::string& hostLogPath,
                                                  const UserDataConfig& userData,
                                                  std::shared_ptr<device::CliActionsI> handle,
                                                  Journal journal) {
  // Only the FlNucleus gets the journal; both objects share the handle.
  auto nucleus = std::make_shared<FlNucleus>(userData, handle, std::move(journal));
  return std::make_shared<ProductActions>(testCaseName, hostLogPath, userData, std::move(handle), std::move(nucleus));
}

}  // namespace fernqual::product
