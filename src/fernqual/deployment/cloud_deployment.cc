/*
 * The cloud side of a deployment. CreateCloudDeployment uploads the artifact to a bucket, points
 * the recipe at it, registers the component and deploys it to the provisioned thing, keeping the
 * deployment id that verification and clean-up use; everything else goes to the local deployment.
 */
#include "fernqual/deployment/cloud_deployment.h"

#include "base/format.h"
#include "base/log.h"

namespace fernqual::deployment {

base::Status CloudDeployment::CreateCloudDeployment(const std::string& version, const std::string& tag) {
  if (auto s = coffer_->CreateBucket(kTestBucketPrefix); !s) return s;
  Component& c = local_->GetComponent();
  // Set before the artifact metadata is recomputed, because that step fills the tag into the
  // artifact script.
  c.SetTestingTag(tag);
  if (auto s = c.GetRecipe().SetDataToRecipe("ComponentVersion", version); !s) return s;
  if (auto s = c.GetArtifact().StatArtifactMetaData(c); !s) return s;
  if (auto s = c.GetRecipe().StatRecipeMetaData(c); !s) return s;
  auto prefix = c.GetRecipe().GetCofferArtifactKey(c);
  if (!prefix) return base::Err(prefix.error());
  // With name "Comp" and version "1.0.0", this is "artifacts/Comp/1.0.0/" followed by the artifact
  // file name.
  std::string key = base::Sprintf("%v/%v", *prefix, kArtifactFileName);
  if (auto s = coffer_->WriteFileToCoffer(kArtifactFileName, c.GetArtifact().GetArtifactDeserializedData(), key); !s)
    return s;
  auto bucket = coffer_->BucketName();
  if (!bucket) return base::Err(bucket.error());
  // Set only after the upload, so the manifest names an object that exists.
  if (auto s = c.GetRecipe().SetManifestArtifact(base::Sprintf("coffer://%v/%v", *bucket, key)); !s) return s;
  auto componentName = c.GetComponentName();
  if (!componentName) return base::Err(componentName.error());
  // Journalled before creation, so a failed journal write stops the creation.
  if (auto s = JournalRecord(journal_, kJournalComponent, *componentName); !s) return s;
  auto created = flv2_.CreateComponent(c.GetRecipe().GetYamlStringRecipe());
  if (!created) return base::Err(created.error());
  if (auto s = JournalRecord(journal_, kJournalDeployments, resources_.IotThing.ThingZid); !s) return s;
  auto id = flv2_.CreateDeployment(resources_.CliDeploymentComponents, created->ComponentVersion,
                                   created->ComponentName, resources_.IotThing.ThingZid);
  if (!id) return base::Err(id.error());
  deploymentId_ = *id;
  return base::Ok();
}

base::Status CloudDeployment::VerifyDeployment() {
  // An empty id means no cloud deployment was created, so only the local check runs.
  if (deploymentId_.empty()) return local_->VerifyDeployment();
  return local_->VerifyDeploymentAfter(flv2_.VerifyDeploymentStatusCallback(deploymentId_));
}

base::Status CloudDeployment::CleanCloudDeploymentArtifacts() {
  base::log::Console()->Debug("Loading cloud component resources data");
  Component& c = local_->GetComponent();
  if (auto s = c.LoadResources(); !s) return s;
  auto name = c.GetComponentName();
  if (!name) return base::Err(name.error());
  auto version = c.GetComponentVersion();
  if (!version) return base::Err(version.error());
  (void)flv2_.CancelDeployment(deploymentId_);
  if (auto s = flv2_.DeleteComponentsByNameAndVersion(*name, *version); !s) return s;
  // Reached only after a successful deletion; an error above leaves the entry for a later sweep.
  JournalForget(journal_, kJournalComponent, *name);
  return base::Ok();
}

}  // namespace fernqual::deployment
