/*
 * Quotes words for the POSIX shell: a word made only of safe characters passes unchanged; any
 * other goes in single quotes, each embedded quote written as '\'' (close, escaped quote, reopen).
 */
#include "base/shell_quote.h"

namespace base {

namespace {
bool IsSafe(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '@' ||
         c == '%' || c == '+' || c == '=' || c == ':' || c == ',' || c == '.' || c == '/' || c == '-';
}
}  // namespace

std::string ShellQuote(std::string_view s) {
  // An empty word is never safe, so it becomes '' instead of vanishing from the command line.
  bool safe = !s.empty();
  for (char c : s) safe = safe && IsSafe(c);
  if (safe) return std::string(s);
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += "'";
  return out;
}

std::string ShellQuotePath(std::string_view path) {
  if (path == "~") return "~";
  if (path.starts_with("~/")) {
    std::string_view rest = path.substr(2);
    return rest.empty() ? "~/" : "~/" + ShellQuote(rest);
  }
  return ShellQuote(path);
}

}  // namespace base
