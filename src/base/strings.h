// Small text helpers shared by every module: split, join, trim, case folding.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace base {

// Go's strings.Split: "" splits into one empty part; an empty separator is not supported.
std::vector<std::string> Split(std::string_view s, std::string_view sep);
// Splits at the first `sep` only: at most two parts.
std::vector<std::string> SplitN2(std::string_view s, std::string_view sep);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
std::string TrimSpace(std::string_view s);
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
bool HasPrefix(std::string_view s, std::string_view prefix);
bool HasSuffix(std::string_view s, std::string_view suffix);
bool Contains(std::string_view s, std::string_view part);
// ASCII case-insensitive equality (Go's EqualFold for ASCII keys).
bool EqualFold(std::string_view a, std::string_view b);
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);

}  // namespace base
