/*
 * The recipe and artifact of the test component. The recipe is a YAML tree parsed from a template
 * and edited in place; the artifact is a script filled with the testing tag. Both compute their
 * paths under the component root on the device and are then written through the CLI handle.
 * LoadResources sets the root, loads the recipe and computes both sets of paths, and the write
 * calls need those paths first.
 */
#include "fernqual/deployment/component.h"

#include "base/format.h"
#include "fernqual/common/strings.h"
#include "util/yaml_value.h"

namespace fernqual::deployment {

namespace {

base::Error Missing(const std::string& key) { return base::Error(base::Sprintf("missing field in recipe data %v", key)); }

}  // namespace

base::Result<std::string> Recipe::GetDataFromRecipe(const std::string& key) const {
  // Until LoadRecipeContent succeeds the tree is not a map, so every key reports as missing.
  if (!tree_.IsMap()) return base::Err(Missing(key));
  YAML::Node v = tree_[key];
  if (!v) return base::Err(Missing(key));
  auto text = util::YamlText(v);
  // A field that is present but that util::YamlText gives no text for is a separate error from an
  // absent one.
  if (!text) return base::Err(base::Sprintf("recipe field %v is not text", key));
  return *text;
}

base::Result<std::string> Recipe::GetCofferArtifactKey(const Component& component) const {
  auto name = component.GetComponentName();
  if (!name) return base::Err(name.error());
  auto version = component.GetComponentVersion();
  if (!version) return base::Err(version.error());
  // Name "Comp" and version "1.0.0" give "artifacts/Comp/1.0.0".
  return FormatString("artifacts/{{.componentName}}/{{.componentVersion}}",
                      {{"componentName", *name}, {"componentVersion", *version}});
}

std::string Recipe::GetYamlStringRecipe() const {
  YAML::Emitter out;
  out << tree_;
  return std::string(out.c_str()) + "\n";
}

base::Status Recipe::LoadRecipeContent() {
  // Only artifactFileName is supplied, so any other placeholder left in the template makes the
  // fill fail.
  auto filled = FormatString(template_, {{"artifactFileName", kArtifactFileName}});
  if (!filled) return base::Err(filled.error());
  try {
    YAML::Node tree = YAML::Load(*filled);
    if (!tree.IsMap()) return base::Err("recipe template is not a mapping");
    // Replaced only after a successful parse into a map, so a failure keeps the previous tree.
    tree_ = tree;
  } catch (const YAML::Exception& e) {
    return base::Err(base::Sprintf("parsing the recipe: %v", std::string(e.what())));
  }
  return base::Ok();
}

base::Status Recipe::SetDataToRecipe(const std::string& key, const std::string& value) {
  // Only overwrites a key that already exists; it never adds one.
  if (!tree_.IsMap() || !tree_[key]) return base::Err(Missing(key));
  tree_[key] = value;
  return base::Ok();
}

base::Status Recipe::SetManifestArtifact(const std::string& uri) {
  if (!tree_.IsMap() || !tree_["Manifests"] || !tree_["Manifests"].IsSequence() || tree_["Manifests"].size() == 0)
    return base::Err(Missing("Manifests"));
  YAML::Node artifact;
  artifact["URI"] = uri;
  YAML::Node list(YAML::NodeType::Sequence);
  list.push_back(artifact);
  // yaml-cpp nodes share their data, so editing this handle edits the first manifest in tree_. Its
  // Artifacts become a single entry holding the URI, and later manifests are untouched.
  YAML::Node manifest = tree_["Manifests"][0];
  manifest["Artifacts"] = list;
  return base::Ok();
}

base::Status Recipe::StatRecipeMetaData(const Component& component) {
  auto name = component.GetComponentName();
  if (!name) return base::Err(name.error());
  auto version = component.GetComponentVersion();
  if (!version) return base::Err(version.error());
  const std::string sep = component.Separator();
  dir_ = component.Root() + sep + "recipes";
  // With root "/t/component" and "/" as separator, this is "/t/component/recipes/Comp-1.0.0.yaml".
  file_ = dir_ + sep + base::Sprintf("%v-%v.yaml", *name, *version);
  return base::Ok();
}

base::Status Recipe::WriteRecipeToDut() {
  // dir_ and file_ stay empty until StatRecipeMetaData has run.
  if (auto s = handle_->CreateDirectory(dir_, false); !s) return s;
  return handle_->WriteFileToDut(GetYamlStringRecipe(), file_);
}

base::Status Artifact::StatArtifactMetaData(const Component& component) {
  auto script = FormatString(template_, {{"tag", component.GetTestingTag()}});
  if (!script) return base::Err(script.error());
  auto name = component.GetComponentName();
  if (!name) return base::Err(name.error());
  auto version = component.GetComponentVersion();
  if (!version) return base::Err(version.error());
  // The script and paths are stored only once name and version are known, so a failure keeps the
  // earlier values.
  script_ = *script;
  const std::string sep = component.Separator();
  dir_ = component.Root() + sep + "artifacts" + sep + *name + sep + *version;
  file_ = dir_ + sep + kArtifactFileName;
  return base::Ok();
}

base::Status Artifact::WriteArtifactToDut() {
  if (auto s = handle_->CreateDirectory(dir_, false); !s) return s;
  return handle_->WriteFileToDut(script_, file_);
}

Component::Component(const UserDataConfig& userData, std::shared_ptr<device::CliActionsI> handle,
                     const std::string& nameSuffix)
    : recipe_(base::Sprintf(kRecipeTemplate, nameSuffix), handle),
      artifact_(kArtifactTemplate, handle),
      userData_(userData),
      handle_(std::move(handle)),
      root_(userData.DutTestResourceDirectory) {}

base::Status Component::LoadResources() {
  // Set first because both metadata steps build their paths from Root(); until then the root is
  // the bare resource directory given to the constructor.
  root_ = userData_.DutTestResourceDirectory + handle_->OsPathSeparator() + "component";
  if (auto s = recipe_.LoadRecipeContent(); !s) return s;
  if (auto s = artifact_.StatArtifactMetaData(*this); !s) return s;
  return recipe_.StatRecipeMetaData(*this);
}

base::Status Component::WriteComponentConfigToDut() {
  if (auto s = recipe_.WriteRecipeToDut(); !s) return s;
  return artifact_.WriteArtifactToDut();
}

base::Result<std::string> Component::GetComponentMergeString() const {
  auto name = GetComponentName();
  if (!name) return base::Err(name.error());
  auto version = GetComponentVersion();
  if (!version) return base::Err(version.error());
  return base::Sprintf("%v=%v", *name, *version);
}

}  // namespace fernqual::deployment
