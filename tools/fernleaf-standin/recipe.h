// Component recipes: name, version, default configuration, the lifecycle scripts of the
// manifest that fits this machine, and the artifacts to fetch. YAML or JSON text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace standin {

struct RecipeArtifact {
  std::string uri;        // "coffer://bucket/key" (or another scheme the fetcher knows)
  std::string digest;     // Base64 of the digest named by algorithm, as the cloud gives it
  std::string algorithm;  // "SHA-256" when a digest is given
  bool unarchive_zip = false;
};

struct Recipe {
  std::string name;
  std::string version;
  std::string description;
  std::string publisher;
  // DefaultConfiguration as JSON text ("{}" when absent).
  std::string default_configuration = "{}";
  std::string install_script;   // run once before Run; empty when none
  std::string run_script;       // the long-running step; empty when none
  std::string shutdown_script;  // run after Run is stopped; empty when none
  bool requires_privilege = false;
  std::vector<RecipeArtifact> artifacts;
};

// Parses a recipe and picks the manifest for `os` ("linux"): the first whose Platform.os is
// that name or "*" or absent. A recipe with manifests, none of them fitting, is an error.
base::Result<Recipe> ParseRecipe(std::string_view text, std::string_view os = "linux");

}  // namespace standin
