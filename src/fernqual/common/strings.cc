/*
 * Text helpers for the tests. FormatString checks a template's actions itself, fills it with the
 * jsonschema filler and rejects output still marked "<no value>". GetFirstRegexMatch scans output
 * line by line, and the version and URL readers turn file and HTTP failures into errors.
 */
#include "fernqual/common/strings.h"

#include <re2/re2.h>

#include "base/file.h"
#include "base/format.h"
#include "base/log.h"
#include "base/path.h"
#include "base/strings.h"
#include "jsonschema/messages.h"
#include "nimbus/http.h"

namespace fernqual {

namespace {

bool IsIdentChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Every action must be "{{.name}}"; the filler itself does not check that.
base::Status CheckTemplate(std::string_view tmpl) {
  // Takes each "{{" in turn with the next "}}": "{{.a}}" passes, "{{ a }}" fails on the space,
  // "{{.}}" fails because at least one name character must follow the dot, and "{{.a" fails as
  // unclosed.
  size_t i = 0;
  while ((i = tmpl.find("{{", i)) != std::string_view::npos) {
    size_t close = tmpl.find("}}", i);
    if (close == std::string_view::npos) return base::Err("template: unclosed action");
    std::string_view inner = tmpl.substr(i + 2, close - i - 2);
    bool ok = inner.size() > 1 && inner[0] == '.';
    for (size_t k = 1; ok && k < inner.size(); ++k) ok = IsIdentChar(inner[k]);
    if (!ok) return base::Err(base::Sprintf("template: unsupported action %q", std::string(inner)));
    i = close + 2;
  }
  return base::Ok();
}

}  // namespace

base::Result<std::string> FormatString(std::string_view tmpl, const std::map<std::string, std::string>& values) {
  if (auto s = CheckTemplate(tmpl); !s) return base::Err(s.error());
  std::vector<jsonschema::MessageParam> params;
  for (const auto& [k, v] : values) params.emplace_back(k, v);
  std::string out = jsonschema::FillTemplate(tmpl, params.data(), params.size());
  // A placeholder with no entry in `values` leaves this marker in the filled text, and that is how
  // the mismatch is caught; the template and the result are logged before failing.
  if (base::Contains(out, "<no value>")) {
    base::log::Console()->Error(
        base::Sprintf("failed formatting string: %v, message: %v", std::string(tmpl), out));
    return base::Err("string template provided and the template data do not match");
  }
  return out;
}

std::string GetFirstRegexMatch(std::string_view output, std::string_view pattern) {
  RE2 re{std::string(pattern)};
  // A pattern that does not compile gives the same empty result as no match.
  if (!re.ok()) return "";
  for (const auto& raw : base::Split(base::TrimSpace(output), "\n")) {
    std::string line = base::TrimSpace(raw);
    std::string capture;
    // A pattern without a capture group never matches here, so it also yields empty.
    if (re.NumberOfCapturingGroups() >= 1 && RE2::PartialMatch(line, re, &capture)) return base::TrimSpace(capture);
  }
  return "";
}

base::Result<std::string> DeriveVetraVersion(const std::string& programDir) {
  // For "/r/tests/FLV2Q_2.0.1" this names "/r/version".
  std::string path = base::path::Join(programDir, "..", "..", "version");
  auto text = base::file::ReadFile(path);
  if (!text) return base::Err(base::Sprintf("unable to read file: %s", path));
  return base::TrimSpace(*text);
}

base::Result<std::string> DeriveVetraVersion() {
  auto dir = base::path::ExecutableDir();
  if (!dir) return base::Err(dir.error());
  return DeriveVetraVersion(*dir);
}

base::Result<std::string> GetContentFromURL(const std::string& url) {
  nimbus::Request req;
  req.method = "GET";
  req.url = url;
  auto resp = nimbus::NewHttpClient()->Do(req);
  if (!resp) return base::Err(resp.error());
  // Every status other than 200, other 2xx codes included, becomes an error carrying the status
  // text.
  if (resp->status != 200) return base::Err(base::Sprintf("GET %s answered %s", url, resp->status_text));
  return resp->body;
}

}  // namespace fernqual
