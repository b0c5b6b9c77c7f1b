// Quoting of words pasted into POSIX shell command lines (device commands): blanks, quotes
// or "$(...)" in a path stay part of the path and never become shell syntax.
#pragma once

#include <string>
#include <string_view>

namespace base {

// A word the POSIX shell reads back as exactly `s`: unchanged when it holds only safe
// characters, else in single quotes.
std::string ShellQuote(std::string_view s);

// Like ShellQuote, but a leading "~" or "~/" stays unquoted so that the device user's home
// folder is still found.
std::string ShellQuotePath(std::string_view path);

}  // namespace base
