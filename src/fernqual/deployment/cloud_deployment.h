// Publishing the test component to the Fernleaf v2 cloud service (artifact in a Coffer bucket)
// and deploying it to the provisioned thing, on top of the local deployment.
#pragma once

#include <memory>
#include <string>

#include "fernqual/cloud/coffer_utils.h"
#include "fernqual/cloud/fernleaf_utils.h"
#include "fernqual/deployment/local_deployment.h"
#include "fernqual/product/provisioning.h"

namespace fernqual::deployment {

inline constexpr const char* kTestBucketPrefix = "vetra-flv2-testing-bucket";

class CloudDeploymentI : public DeploymentI {
 public:
  virtual base::Status CleanCloudDeploymentArtifacts() = 0;
  virtual base::Status CreateCloudDeployment(const std::string& version, const std::string& tag) = 0;
};

class CloudDeployment : public CloudDeploymentI {
 public:
  // `resources` is the test's live record, filled by provisioning before any cloud step.
  CloudDeployment(std::shared_ptr<LocalDeployment> local, cloud::FLv2UtilsClient flv2,
                  std::shared_ptr<cloud::CofferUtilsClient> coffer, product::ProvisionedResources& resources,
                  Journal journal = {})
      : local_(std::move(local)),
        flv2_(std::move(flv2)),
        coffer_(std::move(coffer)),
        resources_(resources),
        journal_(std::move(journal)) {}

  base::Status CleanCloudDeploymentArtifacts() override;
  base::Status CleanDeploymentLogs() override { return local_->CleanDeploymentLogs(); }
  base::Status CreateCloudDeployment(const std::string& version, const std::string& tag) override;
  base::Status CreateLocalDeployment() override { return local_->CreateLocalDeployment(); }
  base::Status InitDeployment() override { return local_->InitDeployment(); }
  base::Status StopLocalDeployment() override { return local_->StopLocalDeployment(); }
  base::Status UpgradeComponent() override { return local_->UpgradeComponent(); }
  // After a cloud deployment, the component counts only once the cloud reports that deployment
  // COMPLETED (the same version may already run from the local deployment); FAILED or
  // CANCELED ends the wait.
  base::Status VerifyDeployment() override;

  const std::string& CloudDeploymentId() const { return deploymentId_; }

 private:
  std::shared_ptr<LocalDeployment> local_;
  cloud::FLv2UtilsClient flv2_;
  std::shared_ptr<cloud::CofferUtilsClient> coffer_;
  product::ProvisionedResources& resources_;
  Journal journal_;
  std::string deploymentId_;
};

}  // namespace fernqual::deployment
