// Quoting of paths pasted into device shell command lines: blanks, quotes or "$(...)" in a
// path stay part of the path and never become shell syntax.
#pragma once

#include <string>
#include <string_view>

namespace connectable {

// A word the POSIX shell reads back as exactly `s`: unchanged when it holds only safe
// characters, else in single quotes.
std::string ShellQuote(std::string_view s);

// Like ShellQuote, but a leading "~" or "~/" stays unquoted so that the device user's home
// folder is still found.
std::string ShellQuotePath(std::string_view path);

}  // namespace connectable
