/*
 * WildcardMatch compares with `*` and `?`. Texts reads a member given as one string or a list, and
 * AnyMatch asks whether any pattern of a statement's member matches. Evaluate runs each statement
 * through those checks. It returns kDeny at the first matching Deny, and otherwise kAllow if any
 * matching Allow was seen, else kNone.
 */
#include "policy.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "wire.h"

namespace emulator {

using nlohmann::json;

bool WildcardMatch(std::string_view pattern, std::string_view text, bool ignore_case) {
  std::string p = ignore_case ? Lower(pattern) : std::string(pattern);
  std::string t = ignore_case ? Lower(text) : std::string(text);
  // Backtracking matcher: `star` is the last `*` seen and `mark` is the text position it has
  // swallowed up to; on a mismatch, the star takes one more character and matching retries. For
  // "a*c" against "abc", `a` matches and `*` sets star=1 and mark=1. `c` then fails against `b`,
  // so ti moves to 2, `c` matches, and the pattern ends matched.
  size_t pi = 0, ti = 0, star = std::string::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == t[ti])) {
      ++pi;
      ++ti;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ti;
    } else if (star != std::string::npos) {
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  // Trailing stars match the empty rest, and an empty pattern matches only empty text.
  return pi == p.size();
}

namespace {
// Non-string list elements are skipped, and a value of any other type yields no patterns.
std::vector<std::string> Texts(const json& v) {
  std::vector<std::string> out;
  if (v.is_string()) out.push_back(v.get<std::string>());
  if (v.is_array()) {
    for (const auto& e : v) {
      if (e.is_string()) out.push_back(e.get<std::string>());
    }
  }
  return out;
}

bool AnyMatch(const json& statement, const char* member, std::string_view value, bool ignore_case) {
  auto it = statement.find(member);
  // A statement lacking the member never applies.
  if (it == statement.end()) return false;
  for (const auto& pattern : Texts(*it)) {
    if (WildcardMatch(pattern, value, ignore_case)) return true;
  }
  return false;
}
}  // namespace

Decision Evaluate(const json& document, std::string_view action, std::string_view resource) {
  if (!document.is_object()) return Decision::kNone;
  auto it = document.find("Statement");
  if (it == document.end()) return Decision::kNone;
  std::vector<json> statements;
  if (it->is_object()) statements.push_back(*it);
  if (it->is_array()) statements.assign(it->begin(), it->end());
  Decision result = Decision::kNone;
  for (const auto& s : statements) {
    // Statements that are not objects, or whose action or resource does not match, are skipped. An
    // effect other than Deny or Allow is ignored.
    if (!s.is_object()) continue;
    if (!AnyMatch(s, "Action", action, true) || !AnyMatch(s, "Resource", resource, false)) continue;
    std::string effect = s.value("Effect", "");
    if (effect == "Deny") return Decision::kDeny;
    if (effect == "Allow") result = Decision::kAllow;
  }
  return result;
}

}  // namespace emulator
