// Installing, removing and collecting the logs of the runtime on the device under test, for one
// test case: the host side of FlNucleus.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "fernqual/device/cli_actions.h"
#include "fernqual/product/fl_nucleus.h"
#include "fernqual/program/user_data.h"

namespace fernqual::product {

class ProductActionsI {
 public:
  virtual ~ProductActionsI() = default;
  // Removes any earlier runtime, checks the host zip, then installs it.
  virtual base::Status Install(bool withProvisioning) = 0;
  // Copies <root>/logs/<component>.log to the host log folder; returns the host path.
  virtual base::Result<std::string> PullComponentLogs(const std::string& component) = 0;
  // Copies the runtime's own log to <host log folder>/<test case>-nucleus.log.
  virtual base::Status PullLogs() = 0;
  virtual base::Result<std::string> ReadComponentLog(const std::string& logFileName) = 0;
  virtual base::Status UnInstall() = 0;
};

class ProductActions : public ProductActionsI {
 public:
  ProductActions(std::string testCaseName, std::string hostLogPath, UserDataConfig userData,
                 std::shared_ptr<device::CliActionsI> handle, std::shared_ptr<FlNucleusI> nucleus);

  base::Status Install(bool withProvisioning) override;
  base::Result<std::string> PullComponentLogs(const std::string& component) override;
  base::Status PullLogs() override;
  base::Result<std::string> ReadComponentLog(const std::string& logFileName) override;
  base::Status UnInstall() override;

  const std::shared_ptr<FlNucleusI>& Nucleus() const { return nucleus_; }

 private:
  std::string LogsDir() const;
  std::string HostLogDir() const;

  std::string testCaseName_;
  std::string hostLogPath_;
  UserDataConfig userData_;
  std::shared_ptr<device::CliActionsI> handle_;
  std::shared_ptr<FlNucleusI> nucleus_;
};

// Creates its FlNucleus first.
std::shared_ptr<ProductActions> NewProductActions(const std::string& testCaseName, const std::string& hostLogPath,
                                                  const UserDataConfig& userData,
                                                  std::shared_ptr<device::CliActionsI> handle,
                                                  Journal journal = {});

}  // namespace fernqual::product
