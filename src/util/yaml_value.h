// How generic YAML values are typed: which scalars a decoder into plain maps reads as text
// rather than as null, a boolean or a number (YAML 1.2 core resolution).
#pragma once

#include <optional>
#include <string>

#include <yaml-cpp/yaml.h>

namespace util {

// True for a quoted scalar, a scalar tagged !!str, and a plain scalar that does not
// resolve to null, a boolean, an integer or a float ("2.4.0" is text, "2.4" is not).
bool IsYamlText(const YAML::Node& node);

// The node's text when IsYamlText, else nothing.
std::optional<std::string> YamlText(const YAML::Node& node);

}  // namespace util
