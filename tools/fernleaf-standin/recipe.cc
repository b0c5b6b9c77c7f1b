/*
 * Parses a component recipe, given as YAML or as JSON, which the YAML parser also reads, into a
 * Recipe. Name and version are required and limited to one path element. DefaultConfiguration is
 * kept as JSON text built by ToJson. Lifecycle scripts come from the first manifest whose Platform
 * os matches, or else from the top level, while artifacts are read only from that chosen manifest.
 * A key of the wrong shape returns an error naming it.
 */
#include "recipe.h"

#include <yaml-cpp/yaml.h>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "util/yaml_value.h"

namespace standin {
namespace {

using Json = nlohmann::json;

// Converts a YAML tree to JSON, typing scalars as YAML 1.2 would.
Json ToJson(const YAML::Node& n) {
  switch (n.Type()) {
    case YAML::NodeType::Map: {
      Json o = Json::object();
      // Keys are taken as their scalar text, so JSON objects always have string keys.
      for (const auto& kv : n) o[kv.first.Scalar()] = ToJson(kv.second);
      return o;
    }
    case YAML::NodeType::Sequence: {
      Json a = Json::array();
      for (const auto& e : n) a.push_back(ToJson(e));
      return a;
    }
    case YAML::NodeType::Scalar: {
      // Scalars that util::IsYamlText accepts stay strings without any typing.
      if (util::IsYamlText(n)) return n.Scalar();
      const std::string& s = n.Scalar();
      // Only these spellings become booleans; "yes" or "on" stay text.
      if (s == "true" || s == "True" || s == "TRUE") return true;
      if (s == "false" || s == "False" || s == "FALSE") return false;
      if (s == "null" || s == "Null" || s == "NULL" || s == "~") return nullptr;
      try {
        size_t used = 0;
        // Becomes an integer only when the whole text is used, e.g. "42" gives 42. Otherwise it
        // becomes a double under the same rule, so "1e3" gives 1000.0. "1.0.0" stops early in both
        // and stays text, as do out-of-range numbers, which throw.
        long long v = std::stoll(s, &used, 0);
        if (used == s.size()) return v;
        double d = std::stod(s, &used);
        if (used == s.size()) return d;
      } catch (const std::exception&) {
      }
      return s;
    }
    default:
      return nullptr;
  }
}

// An absent or null key gives an error when required and "" otherwise; a list or mapping is always
// an error.
base::Result<std::string> Text(const YAML::Node& map, const char* key, bool required) {
  YAML::Node v = map[key];
  if (!v || v.IsNull()) {
    if (required) return base::Err(base::Sprintf("recipe lacks %v", key));
    return std::string();
  }
  if (!v.IsScalar()) return base::Err(base::Sprintf("recipe's %v must be a text value", key));
  return v.Scalar();
}

// A lifecycle step is either the script itself or a mapping with Script.
base::Status ReadStep(const YAML::Node& lifecycle, const char* key, std::string& script, bool& privileged) {
  YAML::Node step = lifecycle[key];
  // An absent step leaves the script untouched.
  if (!step || step.IsNull()) return base::Ok();
  if (step.IsScalar()) {
    script = step.Scalar();
    return base::Ok();
  }
  if (!step.IsMap() || !step["Script"] || !step["Script"].IsScalar())
    return base::Err(base::Sprintf("lifecycle step %v must be a script or a mapping with Script", key));
  script = step["Script"].Scalar();
  // Accepts any spelling ToJson reads as true. The flag is shared by every step and never reset,
  // so one privileged step marks the whole recipe.
  if (YAML::Node p = step["RequiresPrivilege"]; p && p.IsScalar() && ToJson(p) == Json(true)) privileged = true;
  return base::Ok();
}

bool FitsOs(const YAML::Node& manifest, std::string_view os) {
  YAML::Node platform = manifest["Platform"];
  // With no Platform, a non-mapping Platform or no os key, the manifest fits every OS; otherwise
  // only "*" or an exact match fits.
  if (!platform || !platform.IsMap() || !platform["os"]) return true;
  const std::string want = platform["os"].Scalar();
  return want == "*" || want == os;
}

}  // namespace

base::Result<Recipe> ParseRecipe(std::string_view text, std::string_view os) {
  YAML::Node doc;
  try {
    doc = YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    return base::Err(base::Sprintf("recipe is not valid YAML or JSON: %v", e.what()));
  }
  if (!doc || !doc.IsMap()) return base::Err("recipe must be a mapping");
  Recipe r;
  auto name = Text(doc, "ComponentName", true);
  if (!name) return base::Err(name.error());
  auto version = Text(doc, "ComponentVersion", true);
  if (!version) return base::Err(version.error());
  r.name = *name;
  r.version = *version;
  // Checked because a present key with an empty text passes Text.
  if (r.name.empty() || r.version.empty()) return base::Err("recipe's ComponentName and ComponentVersion must not be empty");
  // Names become folder names: keep them to one plain path element.
  if (r.name.find('/') != std::string::npos || r.name == "." || r.name == ".." ||
      r.version.find('/') != std::string::npos || r.version == "." || r.version == "..")
    return base::Err(base::Sprintf("recipe's component name %q or version %q is not allowed", r.name, r.version));
  // A description or publisher that is not text fails Text and is dropped to "" instead of failing
  // the recipe.
  r.description = Text(doc, "ComponentDescription", false).value_or("");
  r.publisher = Text(doc, "ComponentPublisher", false).value_or("");

  // A ComponentConfiguration that is not a mapping is ignored.
  if (YAML::Node conf = doc["ComponentConfiguration"]; conf && conf.IsMap()) {
    if (YAML::Node def = conf["DefaultConfiguration"]; def && !def.IsNull()) {
      if (!def.IsMap()) return base::Err("recipe's DefaultConfiguration must be a mapping");
      // Texts of a recipe are not checked for UTF-8 on reading; JSON output needs it.
      try {
        // dump throws type_error when a string is not valid UTF-8.
        r.default_configuration = ToJson(def).dump();
      } catch (const Json::type_error&) {
        return base::Err("recipe's DefaultConfiguration is not valid UTF-8");
      }
    }
  }

  YAML::Node chosen;
  bool have_manifest = false;
  YAML::Node manifests = doc["Manifests"];
  if (manifests && !manifests.IsNull()) {
    if (!manifests.IsSequence()) return base::Err("recipe's Manifests must be a list");
    for (const auto& m : manifests) {
      if (m.IsMap() && FitsOs(m, os)) {
        chosen = static_cast<const YAML::Node&>(m);
        have_manifest = true;
        break;
      }
    }
    // A list with no matching manifest is an error, while an empty list behaves as if Manifests
    // were absent.
    if (!have_manifest && manifests.size() > 0)
      return base::Err(base::Sprintf("recipe of %v has no manifest for platform %v", r.name, os));
  }
  // The chosen manifest's Lifecycle wins; without one, the top-level Lifecycle is used.
  YAML::Node lifecycle = have_manifest && chosen["Lifecycle"] ? chosen["Lifecycle"] : doc["Lifecycle"];
  if (lifecycle && !lifecycle.IsNull()) {
    if (!lifecycle.IsMap()) return base::Err("recipe's Lifecycle must be a mapping");
    for (auto [key, out] : {std::pair{"Install", &r.install_script}, {"Run", &r.run_script},
                            {"Shutdown", &r.shutdown_script}}) {
      if (auto s = ReadStep(lifecycle, key, *out, r.requires_privilege); !s) return base::Err(s.error());
    }
  }
  if (have_manifest) {
    if (YAML::Node arts = chosen["Artifacts"]; arts && !arts.IsNull()) {
      if (!arts.IsSequence()) return base::Err("recipe's Artifacts must be a list");
      for (const auto& a : arts) {
        if (!a.IsMap() || !a["URI"] || !a["URI"].IsScalar()) return base::Err("every recipe artifact needs a URI");
        RecipeArtifact art;
        art.uri = a["URI"].Scalar();
        if (a["Digest"] && a["Digest"].IsScalar()) art.digest = a["Digest"].Scalar();
        // The algorithm defaults to SHA-256 when none is given.
        art.algorithm = a["Algorithm"] && a["Algorithm"].IsScalar() ? a["Algorithm"].Scalar() : "SHA-256";
        // Compared exactly with "ZIP", so "zip" leaves unarchive_zip false.
        if (a["Unarchive"] && a["Unarchive"].IsScalar()) art.unarchive_zip = base::Sprintf("%v", a["Unarchive"].Scalar()) == "ZIP";
        r.artifacts.push_back(std::move(art));
      }
    }
  }
  return r;
}

}  // namespace standin
