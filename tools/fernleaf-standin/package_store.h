// Where component packages live under the root (recipes and artifacts per name and version),
// how a deployment stages new packages beside them, and how a staged package replaces the
// stored one. A package's fingerprint tells two packages of the same version apart.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "recipe.h"

namespace standin {

class PackageStore {
 public:
  explicit PackageStore(std::string root);

  std::string RecipePath(const std::string& name, const std::string& version) const;
  std::string ArtifactsDir(const std::string& name, const std::string& version) const;
  std::string DecompressedDir(const std::string& name, const std::string& version) const;
  // A fresh staging folder for one deployment (removed again by DropStaging).
  std::string StagingDir(const std::string& deployment_id) const;
  void DropStaging(const std::string& deployment_id) const;

  // Copies the recipe of name@version found in `recipe_dir` (any *.yaml, *.yml or *.json
  // there) and `artifact_dir`/name/version into `staging`. Symbolic links are refused.
  base::Status StageLocal(const std::string& staging, const std::string& recipe_dir, const std::string& artifact_dir,
                          const std::string& name, const std::string& version) const;
  // Writes a recipe text into `staging` (cloud deployments fetch their own artifacts there).
  base::Status StageRecipe(const std::string& staging, const std::string& name, const std::string& version,
                           const std::string& recipe_text) const;
  static std::string StagedRecipePath(const std::string& staging, const std::string& name, const std::string& version);
  static std::string StagedArtifactsDir(const std::string& staging, const std::string& name, const std::string& version);

  bool HasStaged(const std::string& staging, const std::string& name, const std::string& version) const;
  bool HasStored(const std::string& name, const std::string& version) const;
  // Moves a staged package over the stored one; stored artifacts stay when it brings none.
  base::Status Commit(const std::string& staging, const std::string& name, const std::string& version) const;
  base::Result<Recipe> LoadRecipe(const std::string& name, const std::string& version) const;

  // Digest over the recipe text and every artifact file (path and content).
  base::Result<std::string> StagedFingerprint(const std::string& staging, const std::string& name,
                                              const std::string& version) const;
  base::Result<std::string> StoredFingerprint(const std::string& name, const std::string& version) const;

 private:
  std::string root_;
};

// Copies a folder tree; files keep their execute bits and become readable by everyone, as
// components run as another user. Links and special files are refused.
base::Status CopyTree(const std::string& from, const std::string& to);

}  // namespace standin
