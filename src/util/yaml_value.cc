/*
 * Decides whether a yaml-cpp scalar node counts as text. The tag sorts nodes into quoted ("!"),
 * explicit !!str, other explicit tags, and untagged plain scalars ("?"). Only plain scalars are
 * checked further, against the null, boolean, special-float, integer and decimal-float spellings.
 */
#include "util/yaml_value.h"

#include <string_view>

#include "util/strconv.h"

namespace util {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool IsPlainFloat(std::string_view s) {
  size_t i = 0;
  // digits moves i past a run of digits and returns how many it consumed, so each part of the
  // pattern can require at least one.
  auto digits = [&] {
    size_t start = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    return i - start;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  } else {
    if (digits() == 0) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      // Digits after the point are optional, so "1." is a float.
      digits();
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == s.size();
}

bool IsOneOf(std::string_view s, std::initializer_list<std::string_view> words) {
  for (auto w : words) {
    if (s == w) return true;
  }
  return false;
}

// Whether a plain (unquoted, untagged) scalar resolves to something other than text.
bool ResolvesToNonText(std::string_view s) {
  if (IsOneOf(s, {"", "~", "null", "Null", "NULL", "true", "True", "TRUE", "false", "False", "FALSE"})) return true;
  if (IsOneOf(s, {".nan", ".NaN", ".NAN", ".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF", "-.inf", "-.Inf",
                  "-.INF"})) {
    return true;
  }
  // A number can only start with a digit, sign or point, so any other first character skips the
  // numeric checks.
  if (s.empty() || !(IsDigit(s[0]) || s[0] == '+' || s[0] == '-' || s[0] == '.')) return false;
  // An integer too large for int64 is still an integer, so an out-of-range error also counts as
  // non-text. ParseInt supplies prefixes and underscores, so "0x1F" and "1_000" are numbers while
  // "0x" is text.
  if (auto n = ParseInt(s); n || n.error().Is(base::ErrorKind::kOutOfRange)) return true;
  return IsPlainFloat(s);
}

}  // namespace

bool IsYamlText(const YAML::Node& node) {
  if (!node.IsDefined() || !node.IsScalar()) return false;
  const std::string& tag = node.Tag();
  if (tag == "!") return true;  // quoted
  if (tag == "tag:yaml.org,2002:str") return true;
  if (tag != "?") return false;  // any other explicit tag
  return !ResolvesToNonText(node.Scalar());
}

std::optional<std::string> YamlText(const YAML::Node& node) {
  if (!IsYamlText(node)) return std::nullopt;
  return node.Scalar();
}

}  // namespace util
