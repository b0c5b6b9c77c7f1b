// The syntax check and its message: line, position on the line, and the lines around it.
#include <string>

#include "base/format.h"
#include "jsonschema/jsonschema.h"
#include "jsonschema/value.h"

namespace jsonschema {

namespace {

// Line (from 1) and 0-based position on that line of the character just before `offset`.
bool LineAndCharacter(std::string_view text, int64_t offset, int64_t* line, int64_t* character) {
  if (offset < 0 || offset > static_cast<int64_t>(text.size())) return false;
  int64_t ln = 1, count = 0, previous = 0;
  for (size_t i = 0; static_cast<int64_t>(i) < offset; i += RuneWidth(text, i)) {
    if (text[i] == '\n') {
      ++ln;
      previous = count;
      count = 0;
    } else {
      ++count;
    }
  }
  if (count == 0 && ln > 1) {  // just after a line feed: the feed itself is at fault
    *line = ln - 1;
    *character = previous;
  } else {
    *line = ln;
    *character = count > 0 ? count - 1 : 0;
  }
  return true;
}

// Lines L-1..L+1 that exist, each as "<n>\t<line>", joined by line feeds.
std::string Excerpt(std::string_view text, int64_t line) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  int64_t last = static_cast<int64_t>(lines.size());
  if (line > last) line = last;
  int64_t from = line == 1 ? 1 : line - 1;
  int64_t to = line == last ? line : line + 1;
  std::string out;
  for (int64_t n = from; n <= to; ++n) {
    if (n > from) out += '\n';
    out += std::to_string(n) + "\t" + std::string(lines[n - 1]);
  }
  return out;
}

}  // namespace

base::Status ValidateJsonSyntax(std::string_view bytes) {
  Value v;
  return ParseJson(bytes, &v);
}

base::Status ParseJson(std::string_view bytes, Value* out, bool* repaired) {
  ParseError err;
  if (ParseAll(bytes, out, &err, repaired)) return base::Ok();
  if (err.kind != ParseError::Kind::kSyntax)
    return base::Err("cannot parse json because it is invalid: " + err.message);
  int64_t line = 0, character = 0;
  if (!LineAndCharacter(bytes, err.offset, &line, &character))
    return base::Err("cannot parse json due to a syntax error");
  return base::Err(base::Sprintf("cannot parse json due to a syntax error at line %d, character %d: %s.\n\nRelevant JSON Content: \n\n%s\n",
                                 line, character, err.message, Excerpt(bytes, line)));
}

}  // namespace jsonschema
