// Text helpers of the tests: {{.name}} templates that must be filled completely, the first
// regular-expression capture in command output, the runner's version file, and URL reads.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/error.h"

namespace fernqual {

// Fills {{.name}} placeholders from `values`. A placeholder without a value fails with
// "string template provided and the template data do not match"; an unclosed or malformed
// action is a template error.
base::Result<std::string> FormatString(std::string_view tmpl, const std::map<std::string, std::string>& values);

// The first capture group of the first line (trimmed) of `output` that matches `pattern`,
// trimmed; empty when no line matches.
std::string GetFirstRegexMatch(std::string_view output, std::string_view pattern);

// The runner's version: the file "version" two levels above `programDir`, trimmed.
base::Result<std::string> DeriveVetraVersion(const std::string& programDir);
// The same for the running program's folder.
base::Result<std::string> DeriveVetraVersion();

// The body of a GET of `url` (https, or http to a loopback host); a status other than 200
// is an error.
base::Result<std::string> GetContentFromURL(const std::string& url);

}  // namespace fernqual
