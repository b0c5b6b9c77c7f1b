// Paths as the runner treats user input: Go-style Join/Clean (an absolute right side does
// not replace the left), plus the executable's folder and the installation root.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace base::path {

// Lexical clean: collapses separators, removes "." and resolves ".." textually.
std::string Clean(std::string_view p);
// Joins non-empty elements with "/" and cleans; "" when all are empty.
std::string Join(std::string_view a, std::string_view b);
template <typename... More>
std::string Join(std::string_view a, std::string_view b, std::string_view c, More... more) {
  return Join(Join(a, b), c, more...);
}
std::string Dir(std::string_view p);
std::string Base(std::string_view p);
std::string Ext(std::string_view p);
bool IsAbs(std::string_view p);
// Joins a relative path to the current working folder, then cleans.
Result<std::string> Abs(std::string_view p);
// Resolves symbolic links (the path must exist).
Result<std::string> EvalSymlinks(std::string_view p);

// Folder holding the running executable (links resolved).
Result<std::string> ExecutableDir();
// Parent of the executable's folder, links resolved: the installation root.
Result<std::string> InstallDir();

}  // namespace base::path
