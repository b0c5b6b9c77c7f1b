/*
 * Expands variables in one left-to-right scan. Each "{" is paired with the next "}", and the text
 * between is split at its first colon into namespace and key. Known pairs are replaced from
 * VariableValues, and configuration pointers are looked up in the parsed configuration.
 */
#include "variables.h"

#include <nlohmann/json.hpp>

namespace standin {
namespace {

// The key is a JSON pointer, with "~1" standing for a slash inside a name. A missing member or a
// badly formed pointer throws inside at() and yields empty text, and so does null. Any other value
// is dumped, so 3 becomes "3".
std::string ConfigurationValue(const nlohmann::json& conf, const std::string& pointer) {
  try {
    const nlohmann::json& v = conf.at(nlohmann::json::json_pointer(pointer));
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return "";
    return v.dump();
  } catch (const nlohmann::json::exception&) {
    return "";
  }
}

}  // namespace

std::string ExpandVariables(std::string_view script, const VariableValues& values) {
  nlohmann::json conf = nlohmann::json::parse(values.configuration_json, nullptr, false);
  // Configuration text that does not parse becomes an empty object, so every configuration
  // variable then expands to nothing instead of failing.
  if (conf.is_discarded()) conf = nlohmann::json::object();
  std::string out;
  out.reserve(script.size());
  size_t i = 0;
  while (i < script.size()) {
    size_t open = script.find('{', i);
    if (open == std::string_view::npos) break;
    size_t close = script.find('}', open + 1);
    // A "{" with no later "}" ends the scan, and the rest is copied unchanged after the loop.
    if (close == std::string_view::npos) break;
    out.append(script.substr(i, open - i));
    std::string_view body = script.substr(open + 1, close - open - 1);
    size_t colon = body.find(':');
    std::string_view ns = colon == std::string_view::npos ? body : body.substr(0, colon);
    std::string_view key = colon == std::string_view::npos ? "" : body.substr(colon + 1);
    bool known = true;
    if (ns == "artifacts" && key == "path") {
      out += values.artifacts_path;
    } else if (ns == "artifacts" && key == "decompressedPath") {
      out += values.decompressed_path;
    } else if (ns == "work" && key == "path") {
      out += values.work_path;
    } else if (ns == "kernel" && key == "rootPath") {
      out += values.kernel_root;
    } else if (ns == "iot" && key == "thingName") {
      out += values.thing_name;
    } else if (ns == "configuration" && !key.empty() && key[0] == '/') {
      out += ConfigurationValue(conf, std::string(key));
    } else {
      known = false;
    }
    if (known) {
      i = close + 1;
    } else {
      // Keep the brace and look for a variable right after it ("{{a:path}}" style nesting).
      out += '{';
      i = open + 1;
    }
  }
  out.append(script.substr(i));
  return out;
}

}  // namespace standin
