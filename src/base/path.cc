/*
 * Lexical helpers for '/'-separated paths, with Clean as the step that Join and Dir both end in.
 * Alongside these come lookups of the working folder, of a path with its links resolved, and of
 * the running executable through /proc/self/exe.
 */
#include "base/path.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace base::path {

std::string Clean(std::string_view p) {
  if (p.empty()) return ".";
  bool rooted = p[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && p[i] == '/') ++i;
    size_t j = i;
    while (j < p.size() && p[j] != '/') ++j;
    std::string_view elem = p.substr(i, j - i);
    i = j;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // A ".." drops the previous element unless that is itself ".."; above the root it is
      // dropped, and in a relative path it is kept, so "../../x" stays as it is and "/../x"
      // becomes "/x".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  // A path whose elements all cancel, such as "a/..", gives ".".
  if (out.empty()) return ".";
  return out;
}

std::string Join(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return Clean(b);
  if (b.empty()) return Clean(a);
  std::string s(a);
  s += '/';
  s += b;
  return Clean(s);
}

std::string Dir(std::string_view p) {
  size_t pos = p.rfind('/');
  if (pos == std::string_view::npos) return ".";
  // Keeping the slash lets the root survive: for "/a", Clean("/") gives "/", not ".".
  return Clean(p.substr(0, pos + 1));
}

std::string Base(std::string_view p) {
  if (p.empty()) return ".";
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  size_t pos = p.rfind('/');
  // A path of only slashes is cut to "/" by the loop above and returned as it is.
  if (pos != std::string_view::npos && p.size() > 1) p = p.substr(pos + 1);
  return std::string(p);
}

std::string Ext(std::string_view p) {
  for (size_t i = p.size(); i-- > 0 && p[i] != '/';)
    if (p[i] == '.') return std::string(p.substr(i));
  return "";
}

bool IsAbs(std::string_view p) { return !p.empty() && p[0] == '/'; }

Result<std::string> Abs(std::string_view p) {
  if (IsAbs(p)) return Clean(p);
  char buf[PATH_MAX];
  if (!getcwd(buf, sizeof buf)) return Err(std::string("getwd: ") + std::strerror(errno));
  return Join(buf, p);
}

Result<std::string> EvalSymlinks(std::string_view p) {
  std::string s(p);
  char buf[PATH_MAX];
  if (!realpath(s.c_str(), buf)) return Err("lstat " + s + ": " + std::strerror(errno));
  return std::string(buf);
}

Result<std::string> ExecutableDir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return Err(std::string("cannot determine executable path: ") + std::strerror(errno));
  // readlink does not terminate the buffer, hence the byte kept free in the size passed to it.
  buf[n] = 0;
  return Dir(buf);
}

Result<std::string> InstallDir() {
  auto dir = ExecutableDir();
  if (!dir) return dir;
  return EvalSymlinks(Join(*dir, ".."));
}

}  // namespace base::path
