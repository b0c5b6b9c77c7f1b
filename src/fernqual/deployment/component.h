// The test component of the deployment tests: its recipe (a YAML tree filled from a template),
// its artifact script, and where both live on the device under test.
#pragma once

#include <memory>
#include <string>

#include <yaml-cpp/yaml.h>

#include "base/error.h"
#include "fernqual/device/cli_actions.h"
#include "fernqual/program/user_data.h"

namespace fernqual::deployment {

// "%s": the component name suffix; {{.artifactFileName}} is filled afterwards. {artifacts:path}
// and {configuration:/Message} are the runtime's own variables.
inline constexpr const char* kRecipeTemplate = R"(
---
RecipeFormatVersion: 2020-01-25
ComponentName: com.example.VETRAHelloWorld-%s
ComponentVersion: '1.0.0'
ComponentDescription: VETRA Test Nimbus IoT Fernleaf component.
ComponentPublisher: Cumulo
ComponentConfiguration:
  DefaultConfiguration:
    Message: VETRA
Manifests:
  - Platform:
      os: linux
    Lifecycle:
      Run: |
        while true; do
        sh {artifacts:path}/{{.artifactFileName}} '{configuration:/Message}'; sleep 1
        done
)";

// Appends a time-stamped line to /tmp/vetra-fernleaf-<tag>.log on every run.
inline constexpr const char* kArtifactTemplate =
    "\n#! /bin/bash\nVAR=\"{{.tag}} $@ component time : $(date +\"%T\")\"\necho $VAR >> /tmp/vetra-fernleaf-{{.tag}}.log\n";

inline constexpr const char* kArtifactFileName = "test.sh";
inline constexpr const char* kInitialTag = "initialDeployment";

class Component;

class Recipe {
 public:
  Recipe(std::string templateText, std::shared_ptr<device::CliActionsI> handle)
      : template_(std::move(templateText)), handle_(std::move(handle)) {}

  // The text of a top-level key ("missing field in recipe data %v" when absent or not text).
  base::Result<std::string> GetDataFromRecipe(const std::string& key) const;
  base::Result<std::string> GetCofferArtifactKey(const Component& component) const;
  std::string GetYamlStringRecipe() const;
  base::Status LoadRecipeContent();
  // Replaces the value of an existing top-level key; never adds one.
  base::Status SetDataToRecipe(const std::string& key, const std::string& value);
  base::Status StatRecipeMetaData(const Component& component);
  base::Status WriteRecipeToDut();
  // Lists `uri` as the artifact of the first manifest: a recipe published to the cloud must
  // name where its script lies, or the device runs whatever it had before.
  base::Status SetManifestArtifact(const std::string& uri);

  const std::string& RecipeDir() const { return dir_; }
  const std::string& RecipeFile() const { return file_; }

 private:
  YAML::Node tree_;
  std::string dir_;
  std::string file_;
  std::string template_;
  std::shared_ptr<device::CliActionsI> handle_;
};

class Artifact {
 public:
  Artifact(std::string templateText, std::shared_ptr<device::CliActionsI> handle)
      : template_(std::move(templateText)), handle_(std::move(handle)) {}

  const std::string& GetArtifactDeserializedData() const { return script_; }
  base::Status StatArtifactMetaData(const Component& component);
  base::Status WriteArtifactToDut();

  const std::string& ArtifactDir() const { return dir_; }
  const std::string& ArtifactFile() const { return file_; }

 private:
  std::string template_;
  std::string script_;
  std::string dir_;
  std::string file_;
  std::shared_ptr<device::CliActionsI> handle_;
};

class Component {
 public:
  // `nameSuffix`: drawn once per test (NewResourceName).
  Component(const UserDataConfig& userData, std::shared_ptr<device::CliActionsI> handle, const std::string& nameSuffix);

  // Root at <scratch>/component, the recipe from its template, and both device paths.
  base::Status LoadResources();
  base::Status WriteComponentConfigToDut();
  base::Result<std::string> GetComponentMergeString() const;
  base::Result<std::string> GetComponentName() const { return recipe_.GetDataFromRecipe("ComponentName"); }
  base::Result<std::string> GetComponentVersion() const { return recipe_.GetDataFromRecipe("ComponentVersion"); }
  const std::string& GetTestingTag() const { return tag_; }
  void SetTestingTag(const std::string& tag) { tag_ = tag; }
  Recipe& GetRecipe() { return recipe_; }
  Artifact& GetArtifact() { return artifact_; }
  const std::string& Root() const { return root_; }
  std::string Separator() const { return handle_->OsPathSeparator(); }

 private:
  Recipe recipe_;
  Artifact artifact_;
  std::string tag_ = kInitialTag;
  UserDataConfig userData_;
  std::shared_ptr<device::CliActionsI> handle_;
  std::string root_;
};

}  // namespace fernqual::deployment
