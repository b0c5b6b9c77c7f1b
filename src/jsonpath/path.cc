/*
 * Compiles JSONPath text into a list of steps and walks them over JSON. PathParser turns what
 * follows the leading $ or @ into member, wildcard, index, slice and filter steps. A filter keeps
 * a parsed Expression plus each of its path operands, compiled as a Path of its own. Walker runs
 * the steps over a Root, holding either one value or a list in a Cursor. Filters evaluate their
 * expression once per candidate item, running @ operands from that item. Results are copied out as
 * JSON only at the end.
 */
#include "jsonpath/path.h"

#include <cctype>
#include <charconv>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "base/format.h"
#include "base/json.h"
#include "jsonpath/expression.h"

namespace jsonpath {

using nlohmann::json;

namespace {

// operands[i] is the compiled form of expr.path_operands()[i], the index the expression's path
// callback receives.
struct Filter {
  Expression expr;
  std::vector<Path> operands;  // compiled path operands of expr, in order
};

// Only the fields for its kind are used: name for kMember, index for kIndex, start and end for
// kSlice (empty meaning the array's start or end), and filter for kFilter.
struct Step {
  enum class Kind { kMember, kWildcard, kIndex, kSlice, kFilter };
  Kind kind = Kind::kMember;
  std::string name;
  int64_t index = 0;
  std::optional<int64_t> start, end;
  std::shared_ptr<const Filter> filter;

  static Step Of(Kind kind, std::string name = "") {
    Step s;
    s.kind = kind;
    s.name = std::move(name);
    return s;
  }
};

}  // namespace

struct Path::Impl {
  std::string text;
  bool relative = false;  // starts at `@`, the item a filter looks at
  std::vector<Step> steps;
};

namespace {

std::unexpected<base::Error> SyntaxError(std::string_view path, std::string_view what, size_t pos) {
  return base::Err(base::Sprintf("invalid json path %q: %s at position %d", path, what, pos));
}

class PathParser {
 public:
  explicit PathParser(std::string_view s) : s_(s) {}

  // A path must begin with $ or @, followed by any number of . or [ steps. Any other character at
  // a step boundary, such as a space after a bracket, is a syntax error.
  base::Result<std::shared_ptr<Path::Impl>> Run() {
    auto impl = std::make_shared<Path::Impl>();
    impl->text = std::string(s_);
    if (s_.empty()) return base::Err("invalid json path: empty path");
    if (s_[0] != '$' && s_[0] != '@') return SyntaxError(s_, "a path starts with $", 0);
    impl->relative = s_[0] == '@';
    i_ = 1;
    while (i_ < s_.size()) {
      char c = s_[i_];
      base::Status st;
      if (c == '.') {
        st = Dot(*impl);
      } else if (c == '[') {
        st = Bracket(*impl);
      } else {
        return SyntaxError(s_, base::Sprintf("unexpected %q", std::string(1, c)), i_);
      }
      if (!st) return std::unexpected(st.error());
    }
    return impl;
  }

 private:
  // A member name runs to the next . or [, so it may contain spaces and other characters; quoted
  // bracket names are needed only for those two. $..a is refused, and $. gives an empty-name
  // error.
  base::Status Dot(Path::Impl& impl) {
    size_t start = ++i_;
    if (i_ < s_.size() && s_[i_] == '.') return SyntaxError(s_, "recursive descent is not supported", start - 1);
    if (i_ < s_.size() && s_[i_] == '*') {
      ++i_;
      impl.steps.push_back(Step::Of(Step::Kind::kWildcard));
      return base::Ok();
    }
    while (i_ < s_.size() && s_[i_] != '.' && s_[i_] != '[') ++i_;
    if (i_ == start) return SyntaxError(s_, "empty member name", start);
    impl.steps.push_back(Step::Of(Step::Kind::kMember, std::string(s_.substr(start, i_ - start))));
    return base::Ok();
  }

  void SkipSpace() {
    while (i_ < s_.size() && s_[i_] == ' ') ++i_;
  }

  base::Status Expect(char c) {
    SkipSpace();
    if (i_ >= s_.size() || s_[i_] != c) return SyntaxError(s_, base::Sprintf("expected %q", std::string(1, c)), i_);
    ++i_;
    return base::Ok();
  }

  // Spaces are allowed just inside the brackets and around the colon, but no other whitespace. In
  // a quoted name a backslash makes the next character literal, as in the expression lexer.
  base::Status Bracket(Path::Impl& impl) {
    size_t open = i_++;
    SkipSpace();
    if (i_ >= s_.size()) return SyntaxError(s_, "unclosed bracket", open);
    char c = s_[i_];
    if (c == '\'' || c == '"') {
      std::string name;
      size_t q = i_++;
      while (i_ < s_.size() && s_[i_] != c) {
        if (s_[i_] == '\\' && i_ + 1 < s_.size()) ++i_;
        name += s_[i_++];
      }
      if (i_ >= s_.size()) return SyntaxError(s_, "unclosed quoted name", q);
      ++i_;
      impl.steps.push_back(Step::Of(Step::Kind::kMember, std::move(name)));
      return Expect(']');
    }
    if (c == '*') {
      ++i_;
      impl.steps.push_back(Step::Of(Step::Kind::kWildcard));
      return Expect(']');
    }
    if (c == '?') return FilterStep(impl, open);
    // Index or slice.
    auto first = Integer();
    SkipSpace();
    if (i_ < s_.size() && s_[i_] == ':') {
      ++i_;
      auto second = Integer();
      SkipSpace();
      if (i_ < s_.size() && s_[i_] == ':') return SyntaxError(s_, "slice steps are not supported", i_);
      Step step = Step::Of(Step::Kind::kSlice);
      step.start = first;
      step.end = second;
      impl.steps.push_back(std::move(step));
      return Expect(']');
    }
    if (!first) return SyntaxError(s_, "expected an index, a slice, a quoted name, * or a filter", i_);
    Step step = Step::Of(Step::Kind::kIndex);
    step.index = *first;
    impl.steps.push_back(std::move(step));
    return Expect(']');
  }

  // Accepts an optional minus and decimal digits. A lone minus, no digits, or a value outside
  // int64 gives nullopt and rewinds to where the number began, so the caller reports its error at
  // that spot.
  std::optional<int64_t> Integer() {
    SkipSpace();
    size_t start = i_;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
    int64_t v = 0;
    auto r = std::from_chars(s_.data() + start, s_.data() + i_, v);
    if (r.ec != std::errc() || r.ptr != s_.data() + i_) {
      i_ = start;
      return std::nullopt;
    }
    return v;
  }

  // `[?( expr )]`: the expression runs on each candidate item.
  base::Status FilterStep(Path::Impl& impl, size_t open) {
    ++i_;
    if (auto st = Expect('('); !st) return st;
    size_t body = i_;
    int depth = 1;
    char quote = 0;
    for (; i_ < s_.size(); ++i_) {
      char d = s_[i_];
      if (quote) {
        if (d == '\\') ++i_;
        else if (d == quote) quote = 0;
      } else if (d == '\'' || d == '"') {
        quote = d;
      } else if (d == '(') {
        ++depth;
      } else if (d == ')' && --depth == 0) {
        break;
      }
    }
    if (i_ >= s_.size()) return SyntaxError(s_, "unclosed filter", open);
    std::string_view text = s_.substr(body, i_ - body);
    ++i_;
    auto expr = Expression::Parse(text);
    if (!expr) return SyntaxError(s_, "invalid filter: " + expr.error().message(), body);
    auto filter = std::make_shared<Filter>(Filter{*expr, {}});
    for (const auto& operand : expr->path_operands()) {
      auto p = Path::Compile(operand);
      if (!p) return std::unexpected(p.error());
      filter->operands.push_back(*p);
    }
    Step step = Step::Of(Step::Kind::kFilter);
    step.filter = std::move(filter);
    impl.steps.push_back(std::move(step));
    return Expect(']');
  }

  std::string_view s_;
  size_t i_ = 0;
};

// Holds a reference, so the JSON given to Path::Evaluate must outlive the walk. A document that is
// not an object has no members.
class JsonRoot : public Root {
 public:
  explicit JsonRoot(const json& j) : j_(j) {}
  const json* Member(const std::string& name) const override {
    if (!j_.is_object()) return nullptr;
    auto it = j_.find(name);
    return it == j_.end() ? nullptr : &*it;
  }
  const json& Whole() const override { return j_; }

 private:
  const json& j_;
};

// Where a walk stands: one value, or a result list after `[*]`, a slice or a filter.
struct Cursor {
  bool list = false;
  const json* one = nullptr;
  std::vector<const json*> many;
};

// Arrays give their elements and objects give their values, with the keys dropped; a scalar has no
// children.
std::vector<const json*> Children(const json& j) {
  std::vector<const json*> out;
  if (j.is_array() || j.is_object()) {
    out.reserve(j.size());
    for (const auto& item : j) out.push_back(&item);
  }
  return out;
}

// Negative indices count from the end: -1 with size 3 gives 2, while 3 or -4 with size 3 give
// nullopt.
std::optional<size_t> NormalizeIndex(int64_t index, size_t size) {
  int64_t i = index < 0 ? index + static_cast<int64_t>(size) : index;
  if (i < 0 || i >= static_cast<int64_t>(size)) return std::nullopt;
  return static_cast<size_t>(i);
}

// Uses the same rule for negative bounds but clamps instead of failing, and raises end to start so
// the range is never reversed. Start -2 with no end over 5 items gives [3,5); start 4, end 2 gives
// the empty [4,4).
std::pair<size_t, size_t> SliceBounds(const Step& step, size_t size) {
  auto clamp = [size](int64_t v) -> size_t {
    if (v < 0) v += static_cast<int64_t>(size);
    if (v < 0) return 0;
    return std::min(static_cast<size_t>(v), size);
  };
  size_t a = step.start ? clamp(*step.start) : 0;
  size_t b = step.end ? clamp(*step.end) : size;
  return {a, std::max(a, b)};
}

class Walker {
 public:
  explicit Walker(const Root& root) : root_(root) {}

  // Runs steps [first, end) of `impl` from `start`.
  base::Result<Cursor> Walk(const Path::Impl& impl, Cursor cur, size_t first) const {
    for (size_t k = first; k < impl.steps.size(); ++k) {
      auto st = Apply(impl.steps[k], cur);
      if (!st) return std::unexpected(st.error());
    }
    return cur;
  }

  // A whole path from the root (or from `item` for `@` paths).
  base::Result<Cursor> Run(const Path::Impl& impl, const json* item) const {
    // An absolute path's first member step is resolved by Root::Member rather than by walking
    // Whole(). A missing first key is an error, even though later steps on a list drop misses.
    Cursor cur;
    size_t first = 0;
    if (impl.relative) {
      cur.one = item;
    } else if (!impl.steps.empty() && impl.steps[0].kind == Step::Kind::kMember) {
      cur.one = root_.Member(impl.steps[0].name);
      if (!cur.one) return base::Err(base::Sprintf("unknown key %s", impl.steps[0].name));
      first = 1;
    } else {
      cur.one = &root_.Whole();
    }
    return Walk(impl, std::move(cur), first);
  }

 private:
  // On a single value a step fails on a wrong type or a missing key. On a list, member steps skip
  // items that do not fit. An index on a list picks one of the current results and turns the
  // cursor back into a single value.
  base::Status Apply(const Step& step, Cursor& cur) const {
    switch (step.kind) {
      case Step::Kind::kMember: {
        if (cur.list) {
          std::vector<const json*> out;
          for (const json* j : cur.many) {
            if (!j->is_object()) continue;
            auto it = j->find(step.name);
            if (it != j->end()) out.push_back(&*it);
          }
          cur.many = std::move(out);
          return base::Ok();
        }
        if (!cur.one->is_object())
          return base::Err(base::Sprintf("cannot get key %s of a value of type %s", step.name,
                                         base::json::TypeName(*cur.one)));
        auto it = cur.one->find(step.name);
        if (it == cur.one->end()) return base::Err(base::Sprintf("unknown key %s", step.name));
        cur.one = &*it;
        return base::Ok();
      }
      case Step::Kind::kWildcard: {
        if (cur.list) {
          std::vector<const json*> out;
          for (const json* j : cur.many)
            for (const json* c : Children(*j)) out.push_back(c);
          cur.many = std::move(out);
          return base::Ok();
        }
        if (!cur.one->is_array() && !cur.one->is_object())
          return base::Err(base::Sprintf("cannot select all items of a value of type %s",
                                         base::json::TypeName(*cur.one)));
        cur.many = Children(*cur.one);
        cur.list = true;
        return base::Ok();
      }
      case Step::Kind::kIndex: {
        if (cur.list) {
          auto i = NormalizeIndex(step.index, cur.many.size());
          if (!i) return base::Err(base::Sprintf("index %d out of range (length %d)", step.index, cur.many.size()));
          cur.one = cur.many[*i];
          cur.many.clear();
          cur.list = false;
          return base::Ok();
        }
        if (!cur.one->is_array())
          return base::Err(base::Sprintf("cannot index a value of type %s with [%d]", base::json::TypeName(*cur.one),
                                         step.index));
        auto i = NormalizeIndex(step.index, cur.one->size());
        if (!i) return base::Err(base::Sprintf("index %d out of range (length %d)", step.index, cur.one->size()));
        cur.one = &(*cur.one)[*i];
        return base::Ok();
      }
      case Step::Kind::kSlice: {
        std::vector<const json*> items;
        if (cur.list) {
          items = std::move(cur.many);
        } else {
          if (!cur.one->is_array())
            return base::Err(base::Sprintf("cannot slice a value of type %s", base::json::TypeName(*cur.one)));
          items = Children(*cur.one);
        }
        auto [a, b] = SliceBounds(step, items.size());
        cur.many.assign(items.begin() + a, items.begin() + b);
        cur.list = true;
        return base::Ok();
      }
      case Step::Kind::kFilter: {
        std::vector<const json*> items;
        if (cur.list) {
          items = std::move(cur.many);
        } else {
          if (!cur.one->is_array() && !cur.one->is_object())
            return base::Err(base::Sprintf("cannot filter a value of type %s", base::json::TypeName(*cur.one)));
          items = Children(*cur.one);
        }
        // Filtering an object tests its values, not its keys, and kept items stay in document
        // order.
        cur.many.clear();
        for (const json* item : items)
          if (Matches(*step.filter, item)) cur.many.push_back(item);
        cur.list = true;
        return base::Ok();
      }
    }
    return base::Ok();
  }

  // An item matches when the filter gives true, or a value other than false and null (so
  // `[?(@.name)]` keeps the items that have a name). Missing operands read as null and
  // evaluation errors (comparing a text with a number) count as no match.
  bool Matches(const Filter& f, const json* item) const {
    ExprScope scope;
    // Operand paths run from the current item. A failing operand, such as a missing key, reads as
    // null, so @.size > 2 on an item without size compares null with a number, errors, and counts
    // as no match. A list result becomes one JSON array value.
    scope.path = [&](size_t i) -> base::Result<ExprValue> {
      const Path::Impl& operand = *PathImpl(f.operands[i]);
      auto cur = Run(operand, item);
      if (!cur) return ExprValue();
      if (!cur->list) return ExprValue::FromJson(*cur->one);
      json arr = json::array();
      for (const json* j : cur->many) arr.push_back(*j);
      return ExprValue::FromJson(arr);
    };
    auto v = f.expr.Evaluate(scope);
    if (!v) return false;
    if (v->kind() == ExprValue::Kind::kBool) return v->boolean();
    return v->kind() != ExprValue::Kind::kNull;
  }

  // Defined after PathAccess below, which reads the private Impl of a compiled operand Path.
  static const Path::Impl* PathImpl(const Path& p);

  const Root& root_;
};

// Copies the selected values into a new JSON value. A list always becomes an array, even with one
// item or none.
json Materialize(const Cursor& cur) {
  if (!cur.list) return *cur.one;
  json arr = json::array();
  for (const json* j : cur.many) arr.push_back(*j);
  return arr;
}

}  // namespace

// Walker needs the compiled steps of filter operands; Path keeps them private otherwise.
struct PathAccess {
  static const Path::Impl* Get(const Path& p) { return p.impl_.get(); }
};

namespace {
const Path::Impl* Walker::PathImpl(const Path& p) { return PathAccess::Get(p); }
}  // namespace

base::Result<Path> Path::Compile(std::string_view text) {
  auto impl = PathParser(text).Run();
  if (!impl) return std::unexpected(impl.error());
  return Path(std::move(*impl));
}

base::Result<json> Path::Evaluate(const json& root) const { return Evaluate(JsonRoot(root)); }

base::Result<json> Path::Evaluate(const Root& root) const {
  // A path starting with @ is meaningful only inside a filter, so it is refused at the top level.
  if (impl_->relative) return base::Err(base::Sprintf("invalid json path %q: @ is only valid in a filter", impl_->text));
  auto cur = Walker(root).Run(*impl_, nullptr);
  if (!cur) return std::unexpected(cur.error());
  return Materialize(*cur);
}

const std::string& Path::text() const { return impl_->text; }

// Compiles the path on every call. A Path returned by Compile can be evaluated repeatedly instead.
base::Result<json> Query(const json& root, std::string_view path) {
  auto p = Path::Compile(path);
  if (!p) return std::unexpected(p.error());
  return p->Evaluate(root);
}

}  // namespace jsonpath
