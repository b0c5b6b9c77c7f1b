// The files compiled into the program (generated table): each built-in schema by its name.
#pragma once

#include <string_view>
#include <vector>

namespace assets {

struct EmbeddedFile {
  std::string_view name;  // "schemas/configSchema.json"
  std::string_view data;
};

const std::vector<EmbeddedFile>& EmbeddedFiles();

}  // namespace assets
