/*
 * Holds a JSON document behind a shared mutex. Reads use JSONPath and writes use validated dotted
 * paths. A read layers the caller's extra definitions over the document's top-level members and
 * evaluates the compiled path. Resolver then walks the result: a one-line "!!path" string is
 * replaced by the referenced value itself, and each {{path}} placeholder is replaced by that
 * value's text. Every path met is cached, which catches cycles and lets GetValue report both
 * encountered and unresolved paths.
 */
#include "vetra/context/context.h"

#include <re2/re2.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>

#include "base/float_text.h"
#include "base/format.h"
#include "base/strings.h"
#include "jsonpath/path.h"
#include "jsonpath/setter.h"

namespace vetracontext {

using nlohmann::json;

namespace {

// The document's own top-level members with a lookup's extra definitions layered on top,
// without copying either (the whole merged object is built only when a path needs it).
class LayeredRoot : public jsonpath::Root {
 public:
  LayeredRoot(const json& doc, const ExtraDefs& extra) : doc_(doc), extra_(extra) {}

  // An extra definition hides a document member of the same name.
  const json* Member(const std::string& name) const override {
    if (auto it = extra_.find(name); it != extra_.end()) return &it->second;
    if (auto it = doc_.find(name); it != doc_.end()) return &*it;
    return nullptr;
  }

  // Built at most once per lookup, and only when a path needs the whole root; extras override
  // document keys, as in Member.
  const json& Whole() const override {
    if (!whole_) {
      whole_ = doc_;
      for (const auto& [k, v] : extra_) (*whole_)[k] = v;
    }
    return *whole_;
  }

  bool Empty() const { return doc_.empty() && extra_.empty(); }

 private:
  const json& doc_;
  const ExtraDefs& extra_;
  mutable std::optional<json> whole_;
};

// Integers, unsigned values, floats and any other remaining type are all named "number".
std::string CoercionTypeName(const json& j) {
  switch (j.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "bool";
    case json::value_t::string: return "jsonString";
    case json::value_t::array: return "array";
    case json::value_t::object: return "object";
    default: return "number";
  }
}

base::Result<std::string> TextForm(const json& j) {
  if (j.is_boolean()) return std::string(j.get<bool>() ? "true" : "false");
  // Every number is read as a double before it is formatted.
  if (j.is_number()) return base::PlainFloat(j.get<double>());
  if (j.is_string()) return j.get<std::string>();
  return base::Err(base::Sprintf("can't coerce %s to a string", CoercionTypeName(j)));
}

// "device.id" -> "$.device.id", ".device" -> "$.device", "$..." unchanged.
std::string Normalize(const std::string& path) {
  // The path must be non-empty; Find checks this before it calls Normalize.
  if (path[0] == '$') return path;
  if (path[0] == '.' || path[0] == '[') return "$" + path;
  return "$." + path;
}

// One lookup: resolves a path and every reference it leads to, remembering each path it met
// so that a reference back to a path still being resolved is caught as a cycle.
class Resolver {
 public:
  explicit Resolver(const LayeredRoot& root) : root_(root) {}

  // A cached resolved entry returns its value, while a cached unresolved entry means the path is
  // still being resolved further up, which is a cycle. For example, with a = "!!b" and b = "!!a",
  // Find("a") marks a, then Find("b") marks b, and Find("a") then hits the unresolved entry for a.
  base::Result<json> Find(const std::string& path) {
    if (auto it = cache_.find(path); it != cache_.end()) {
      if (it->second.resolved) return it->second.value;
      return base::Err(base::Sprintf("detected circular reference to %s", path));
    }
    // The entry is recorded before the error checks, so a path that fails still shows up as both
    // encountered and unresolved. Keys are the raw text, so "x" and "$.x" are cached separately.
    cache_.emplace(path, Entry{});
    if (root_.Empty()) return base::Err("there is no data in the context to get");
    if (path.empty()) return base::Err("the json path to get cannot be an empty string");

    auto compiled = jsonpath::Path::Compile(Normalize(path));
    base::Result<json> found =
        compiled ? compiled->Evaluate(root_) : base::Result<json>(std::unexpected(compiled.error()));
    if (!found) return base::Err(base::Sprintf("couldn't do a json lookup: %s", found.error()));
    auto resolved = Resolve(*found);
    if (!resolved) return base::Err(base::Sprintf("couldn't resolve placeholders: %s", resolved.error()));
    Entry& e = cache_[path];
    e.resolved = true;
    e.value = *resolved;
    return std::move(*resolved);
  }

  // The paths come out in sorted key order, not in the order they were met.
  void Paths(std::vector<std::string>* encountered, std::vector<std::string>* unresolved) const {
    for (const auto& [path, e] : cache_) {
      encountered->push_back(path);
      if (!e.resolved) unresolved->push_back(path);
    }
  }

 private:
  struct Entry {
    bool resolved = false;
    json value;
  };

  // Objects and arrays are rebuilt with resolved members, and non-string scalars are returned
  // unchanged. The first failing member ends the walk, and its key or index is prefixed to the
  // error.
  base::Result<json> Resolve(const json& v) {
    if (v.is_object()) {
      json out = json::object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        auto r = Resolve(it.value());
        if (!r) return base::Err(base::Sprintf("value of key %s: %s", it.key(), r.error()));
        out[it.key()] = std::move(*r);
      }
      return out;
    }
    if (v.is_array()) {
      json out = json::array();
      for (size_t i = 0; i < v.size(); ++i) {
        auto r = Resolve(v[i]);
        if (!r) return base::Err(base::Sprintf("item %d: %s", i, r.error()));
        out.push_back(std::move(*r));
      }
      return out;
    }
    if (!v.is_string()) return v;
    return ResolveText(v.get_ref<const std::string&>());
  }

  base::Result<json> ResolveText(const std::string& text) {
    // "!!path" (one line) stands for the referenced value itself, whatever its type.
    if (base::HasPrefix(text, "!!") && text.find('\n') == std::string::npos) return Find(text.substr(2));
    if (text.find("{{") == std::string::npos) return json(text);

    // The match is non-greedy, so "{{a}}-{{b}}" yields two placeholders with the paths "a" and
    // "b".
    static const RE2 kPlaceholder(R"((\{\{(.*?)\}\}))");
    std::vector<std::pair<std::string, std::string>> found;  // whole placeholder, path
    re2::StringPiece in(text);
    std::string whole, path;
    while (RE2::FindAndConsume(&in, kPlaceholder, &whole, &path)) found.emplace_back(whole, path);
    std::string out = text;
    for (const auto& [placeholder, p] : found) {
      auto value = Find(p);
      if (!value) return std::unexpected(value.error());
      // Only booleans, numbers and strings can be inserted; an object, array or null here fails
      // the whole text.
      auto s = TextForm(*value);
      if (!s) return std::unexpected(s.error());
      // ReplaceAll replaces every occurrence at once, and a repeated placeholder's later Find is
      // answered from the cache.
      out = base::ReplaceAll(out, placeholder, *s);
    }
    return json(std::move(out));
  }

  const LayeredRoot& root_;
  std::map<std::string, Entry> cache_;
};

// The first segment may not contain whitespace, '.' or '$', and later segments may not contain
// whitespace or '.'. So "a.b" is accepted, while "$.a", ".a", "a..b" and "a b" are rejected.
const RE2& PutPathPattern() {
  static const RE2 kPattern(R"(^[^\s\.\$]+(?:\.[^\s\.]+)*$)");
  return kPattern;
}

class JsonContext : public Context {
 public:
  JsonContext() : doc_(json::object()) {}
  explicit JsonContext(json doc) : doc_(std::move(doc)) {}

  std::unique_ptr<Context> Clone() const override {
    std::shared_lock lock(mu_);
    return std::make_unique<JsonContext>(doc_);
  }

  base::Status GetValue(std::string_view jsonPath, const ExtraDefs& extraDefs,
                        GetValueResult* result) const override {
    std::shared_lock lock(mu_);
    *result = GetValueResult{};
    LayeredRoot root(doc_, extraDefs);
    Resolver resolver(root);
    std::string path(jsonPath);
    auto value = resolver.Find(path);
    // The paths are collected before the error check, so a failed lookup still reports what it
    // met.
    resolver.Paths(&result->EncounteredJsonPaths, &result->UnresolvedJsonPaths);
    if (!value) return base::Err(base::Sprintf("couldn't get value of %s: %s", path, value.error()));
    result->Value = std::make_shared<const json>(std::move(*value));
    if (!result->UnresolvedJsonPaths.empty()) return base::Err(base::Sprintf("couldn't get value of %s", path));
    return base::Ok();
  }

  base::Status PutValue(std::string_view path, const json& value) override {
    // The path is checked before the exclusive lock is taken, so an invalid path never blocks
    // readers.
    if (!RE2::FullMatch(re2::StringPiece(path.data(), path.size()), PutPathPattern()))
      return base::Err(base::Sprintf("path %q is invalid", path));
    std::unique_lock lock(mu_);
    if (auto st = jsonpath::SetDotted(doc_, path, value); !st)
      return base::Err(base::Sprintf("couldn't set value of %s: %s", path, st.error()));
    return base::Ok();
  }

 private:
  mutable std::shared_mutex mu_;
  json doc_;
};

}  // namespace

// A lookup with no extra definitions.
base::Status Context::GetValue(std::string_view jsonPath, GetValueResult* result) const {
  return GetValue(jsonPath, ExtraDefs{}, result);
}

std::unique_ptr<Context> NewContext() { return std::make_unique<JsonContext>(); }

}  // namespace vetracontext
