// Draft-04 schema compilation and validation. The order of the checks, the scoring that
// picks the closest alternative of anyOf/oneOf, and the locations of violations follow the
// validator the runner's messages were written against, so listings read the same.
#include <re2/re2.h>

#include <deque>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "base/strings.h"
#include "jsonschema/decimal.h"
#include "jsonschema/formats.h"
#include "jsonschema/jsonschema.h"
#include "jsonschema/value.h"

namespace jsonschema {

namespace {

// Nested schema levels accepted when compiling, and nested evaluations when validating
// (about two per level of a recursive document). Deeper input is refused rather than
// allowed to exhaust the stack of a worker thread.
constexpr int kMaxSchemaDepth = 200;
// Counted in Validator::Recursive: every reference hop, subschema and child value adds one.
// Reaching the limit makes Check return an error instead of a violation list.
constexpr int kMaxEvaluationDepth = 1000;

// One bit per draft-04 type, so a type array becomes a mask and a value's type is tested with a
// single AND. An integral number carries both the integer and number bits.
enum TypeBit : uint8_t {
  kArrayBit = 1, kBooleanBit = 2, kIntegerBit = 4, kNumberBit = 8, kNullBit = 16, kObjectBit = 32, kStringBit = 64,
};

// Name-to-bit lookup for the type keyword; a name not listed here is refused with NotAValidType.
constexpr std::pair<std::string_view, uint8_t> kTypes[] = {
    {"array", kArrayBit},   {"boolean", kBooleanBit}, {"integer", kIntegerBit}, {"number", kNumberBit},
    {"null", kNullBit},     {"object", kObjectBit},   {"string", kStringBit},
};

// kAbsent means the keyword was not given. Validation acts only on kForbid and kSchema, so kAbsent
// and kAllow both accept extra items or properties.
enum class Extra { kAbsent, kAllow, kForbid, kSchema };

struct Node;

// Exactly one form is filled: a non-empty list of names, or a compiled schema. Empty name lists
// are dropped when compiling.
struct Dependency {
  std::string key;
  std::vector<std::string> required;  // an array dependency
  const Node* schema = nullptr;       // a schema dependency
};

// The regex is compiled once at compile time and only matched during validation.
struct PatternProperty {
  std::string source;
  std::unique_ptr<RE2> re;
  const Node* schema = nullptr;
};

// One compiled subschema. Nodes live in a deque owned by Schema::Impl; emplace_back on a deque
// never moves existing elements, so the const Node* links stay valid while compilation adds nodes.
// A node with ref set has nothing else filled, because Fill stops at a reference.
struct Node {
  const Node* ref = nullptr;

  std::vector<std::string> types;  // as written, for messages
  // Zero means the type keyword is absent, and TypeMismatch then accepts any value.
  uint8_t type_bits = 0;

  std::vector<const Node*> any_of, one_of, all_of;
  const Node* not_schema = nullptr;
  std::vector<Dependency> dependencies;
  // Document values are matched by exact string equality of their Canonical text against these
  // entries.
  std::vector<std::string> enum_values;  // canonical texts

  // True when items was one schema applying to every element, stored as items[0]. False with
  // non-empty items means a positional list, which is where additionalItems applies.
  bool items_single = false;
  std::vector<const Node*> items;
  Extra additional_items = Extra::kAbsent;
  const Node* additional_items_schema = nullptr;
  std::optional<int64_t> min_items, max_items;
  bool unique_items = false;

  std::optional<int64_t> min_properties, max_properties;
  std::vector<std::string> required;
  std::vector<std::pair<std::string, const Node*>> properties;
  std::vector<PatternProperty> pattern_properties;
  Extra additional_properties = Extra::kAbsent;
  const Node* additional_properties_schema = nullptr;

  std::optional<int64_t> min_length, max_length;
  std::unique_ptr<RE2> pattern;
  std::string pattern_source;
  std::optional<std::string> format;

  // Limit moves a bound into its exclusive_ slot when the flag is true and resets the inclusive
  // one, so at most one bound of each pair is set.
  std::optional<Decimal> multiple_of, maximum, exclusive_maximum, minimum, exclusive_minimum;

  // Gives "string" for one type and "[string,null]" for several, in the order written.
  std::string TypeText() const {
    if (types.size() == 1) return types[0];
    return "[" + base::Join(types, ",") + "]";
  }
};

// Returns null for a pattern RE2 rejects. With log_errors off, a bad pattern in a schema does not
// print to the error log.
std::unique_ptr<RE2> CompileRegex(const std::string& source) {
  RE2::Options opts;
  opts.set_log_errors(false);
  auto re = std::make_unique<RE2>(source, opts);
  if (!re->ok()) return nullptr;
  return re;
}

// Turns a message kind into a failed status with the filled template as its text.
base::Status Fail(MessageKind kind, MessageParams params = {}) { return base::Err(Message(kind, params)); }

// "%7E" becomes "~". A "%" not followed by two hex digits, such as "%zz" or a trailing "%4", is
// copied as is.
std::string PercentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    auto hex = [](char c) {
      return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Turns the parsed schema tree into Nodes in the shared deque. The memo is keyed by the Value's
// address, so a subschema reached twice (through definitions and a $ref) becomes a single Node. A
// self-reference also ends, because the node is memoized before it is filled.
class Compiler {
 public:
  Compiler(const Value& root, std::deque<Node>* nodes) : root_(root), nodes_(nodes) {}

  // Anchors must be collected before compiling, because a $ref can name an id declared anywhere in
  // the document, including after it.
  base::Result<const Node*> Run() {
    if (!root_.is_object()) return base::Err("schema is invalid");
    if (const Value* s = root_.Find("$schema"); s && !s->is_string())
      return base::Err(Message(MessageKind::kMustBeOfType, {{"key", "$schema"}, {"type", "string"}}));
    // Only the part before "#" is kept, e.g. "s.json#" becomes "s.json". Resolve compares a
    // non-local reference's base with it.
    if (const Value* id = root_.Find("id"); id && id->is_string()) {
      std::string_view text = id->text();
      root_id_ = std::string(text.substr(0, text.find('#')));
    }
    CollectAnchors(root_);
    auto root = Get(root_, 0);
    if (!root) return root;
    // A chain of references longer than the node count must repeat. For example, a root of
    // {"$ref":"#"} resolves to the root object, the memo returns the same node, its ref points to
    // itself, and the walk ends here with the loop error.
    for (const Node& n : *nodes_) {
      const Node* p = &n;
      size_t steps = 0;
      while (p->ref && steps <= nodes_->size()) {
        p = p->ref;
        ++steps;
      }
      if (p->ref) return base::Err("schema references form a loop that never reaches a schema");
    }
    return root;
  }

 private:
  // Walks the whole tree with an explicit stack rather than recursion, so depth here is bounded by
  // memory, not by the stack. emplace keeps the first id stored for a name and ignores later
  // duplicates.
  void CollectAnchors(const Value& v) {
    std::vector<const Value*> todo{&v};
    while (!todo.empty()) {
      const Value* cur = todo.back();
      todo.pop_back();
      if (cur->is_object()) {
        if (const Value* id = cur->Find("id"); id && id->is_string() && base::HasPrefix(id->text(), "#"))
          anchors_.emplace(id->text(), cur);
        for (const auto& m : cur->members()) todo.push_back(&m.second);
      } else if (cur->is_array()) {
        for (const auto& item : cur->items()) todo.push_back(&item);
      }
    }
  }

  // The memo lookup comes before the depth check, so revisiting a compiled node never counts
  // against the limit. The node is memoized before Fill so that a cycle finds the node under
  // construction. On failure the half-filled node stays in the deque, but the whole compilation
  // fails with it.
  base::Result<const Node*> Get(const Value& v, int depth) {
    if (auto it = memo_.find(&v); it != memo_.end()) return it->second;
    if (depth > kMaxSchemaDepth) return base::Err("schema is nested too deeply");
    nodes_->emplace_back();
    Node* n = &nodes_->back();
    memo_.emplace(&v, n);
    if (auto s = Fill(v, n, depth); !s) return base::Err(s.error());
    return n;
  }

  // A subschema position: an object is compiled; anything else is refused the way the
  // keyword's own message says (`other`), except a boolean, which draft-04 does not know.
  base::Result<const Node*> Sub(const Value& v, int depth, const base::Status& other) {
    // Each subschema level is compiled one depth deeper.
    if (v.is_object()) return Get(v, depth + 1);
    // Draft-04 has no boolean schemas, so they get the ParseError text rather than the keyword's
    // own message.
    if (v.is_bool()) return base::Err(std::string(MessageTemplate(MessageKind::kParseError)));
    return base::Err(other.error());
  }

  // "#..." is local. Any other reference is accepted only when its part before "#" equals the root
  // id. After percent-decoding, an empty fragment is the root, "/..." is a JSON Pointer, and
  // anything else is an anchor name. Example: "#/definitions/pos" walks the tokens "definitions"
  // and "pos".
  base::Result<const Value*> Resolve(const std::string& ref) {
    std::string fragment;
    if (base::HasPrefix(ref, "#")) {
      fragment = ref.substr(1);
    } else {
      size_t hash = ref.find('#');
      std::string base_part = ref.substr(0, hash);
      // Without a root id, every reference not starting with "#" is refused. The oracle test looks
      // for this wording.
      if (root_id_.empty() || base_part != root_id_)
        return base::Err("Reference " + ref + " is not allowed: only references within the schema document are followed");
      if (hash != std::string::npos) fragment = ref.substr(hash + 1);
    }
    fragment = PercentDecode(fragment);
    if (fragment.empty()) return &root_;
    if (fragment[0] != '/') {
      auto it = anchors_.find("#" + fragment);
      if (it == anchors_.end()) return base::Err("Reference " + ref + " cannot be resolved");
      return it->second;
    }
    const Value* cur = &root_;
    for (std::string token : base::Split(fragment.substr(1), "/")) {
      // "~1" is replaced before "~0", so "~01" becomes "~1" rather than "/".
      token = base::ReplaceAll(base::ReplaceAll(token, "~1", "/"), "~0", "~");
      if (cur->is_object()) {
        cur = cur->Find(token);
        if (!cur) return base::Err("Object has no key '" + token + "'");
      } else if (cur->is_array()) {
        int64_t idx = 0;
        // Array tokens must parse as int64 and fall within range; "-" and names are refused.
        if (!ParseInt64(token, &idx)) return base::Err("Invalid array index '" + token + "'");
        int64_t n = static_cast<int64_t>(cur->items().size());
        if (idx < 0 || idx >= n)
          return base::Err("Out of bound array[0," + std::to_string(n - 1) + "] index '" + std::to_string(idx) + "'");
        cur = &cur->items()[idx];
      } else {
        return base::Err("Invalid token reference '" + token + "'");
      }
    }
    return cur;
  }

  // Puts the keyword's name in the "given" slot of the InvalidType message.
  static base::Status WrongType(std::string_view expected, std::string_view key) {
    return Fail(MessageKind::kInvalidType, {{"expected", expected}, {"given", key}});
  }

  // Non-negative whole number keyword (minLength, maxItems ...).
  static base::Status Count(const Value& m, const char* key, std::optional<int64_t>* out) {
    // Both the decimal check and ParseInt64 must succeed, so the value must be integral and also
    // fit in int64. A negative count is refused separately, with MustBeGTEZero.
    const Value* v = m.Find(key);
    if (!v) return base::Ok();
    int64_t n = 0;
    Decimal d;
    if (!v->is_number() || !Decimal::Parse(v->text(), &d) || !d.IsInteger() || !ParseInt64(v->text(), &n))
      return Fail(MessageKind::kMustBeOfAn, {{"x", key}, {"y", "integer"}});
    if (n < 0) return Fail(MessageKind::kMustBeGTEZero, {{"key", key}});
    *out = n;
    return base::Ok();
  }

  // The bound is read first so that the exclusive flag can see it. Example:
  // {"minimum":0,"exclusiveMinimum":true} leaves exclusive_minimum = 0 and minimum unset. A flag
  // without its bound is refused; a false flag keeps the inclusive bound.
  static base::Status Limit(const Value& m, const char* key, const char* exclusive_key, std::optional<Decimal>* inclusive,
                            std::optional<Decimal>* exclusive) {
    if (const Value* v = m.Find(key)) {
      Decimal d;
      if (!v->is_number() || !Decimal::Parse(v->text(), &d)) return Fail(MessageKind::kMustBeOfA, {{"x", key}, {"y", "number"}});
      *inclusive = d;
    }
    if (const Value* e = m.Find(exclusive_key)) {
      if (!e->is_bool()) return WrongType("boolean", exclusive_key);
      if (!*inclusive) return Fail(MessageKind::kCannotBeUsedWithout, {{"x", exclusive_key}, {"y", key}});
      if (e->boolean()) {
        *exclusive = *inclusive;
        inclusive->reset();
      }
    }
    return base::Ok();
  }

  // Compiles each entry of oneOf, anyOf or allOf. A missing keyword leaves the list empty, and
  // validation then skips that combinator.
  base::Status SchemaList(const Value& m, const char* key, int depth, std::vector<const Node*>* out) {
    const Value* v = m.Find(key);
    if (!v) return base::Ok();
    base::Status other = Fail(MessageKind::kMustBeOfAn, {{"x", key}, {"y", "array"}});
    if (!v->is_array()) return other;
    for (const Value& item : v->items()) {
      auto n = Sub(item, depth, base::Err(std::string(MessageTemplate(MessageKind::kParseError))));
      if (!n) return base::Err(n.error());
      out->push_back(*n);
    }
    return base::Ok();
  }

  // One keyword group per function, each out of line, so that the frame of a nested
  // compilation holds only the group that recursed.
  base::Status Fill(const Value& m, Node* n, int depth) {
    // A $ref node skips every other keyword. The groups run in a fixed order and the first failure
    // is returned, so this order decides which error a schema with several faults reports.
    if (!m.is_object()) return base::Err(std::string(MessageTemplate(MessageKind::kParseError)));
    if (auto s = Annotations(m, n, depth); !s) return s;
    auto is_ref = Reference(m, n, depth);
    if (!is_ref) return base::Err(is_ref.error());
    if (*is_ref) return base::Ok();
    for (auto step : {&Compiler::Types, &Compiler::Properties, &Compiler::AdditionalProperties, &Compiler::PatternProps,
                      &Compiler::Dependencies, &Compiler::Items, &Compiler::AdditionalItems, &Compiler::Checks,
                      &Compiler::Combinators, &Compiler::Not}) {
      if (auto s = (this->*step)(m, n, depth); !s) return s;
    }
    return base::Ok();
  }

  // Definitions are compiled eagerly, so an invalid definition fails the schema even when nothing
  // references it. The check above lets only objects and booleans reach Sub, and Sub refuses
  // booleans.
  [[gnu::noinline]] base::Status Annotations(const Value& m, Node*, int depth) {
    if (const Value* id = m.Find("id"); id && !id->is_string()) return WrongType("string", "id");

    if (const Value* defs = m.Find("definitions")) {
      if (!defs->is_object()) return WrongType("array of schemas", "definitions");
      for (const auto& [name, def] : defs->members()) {
        if (!def.is_object() && !def.is_bool()) return WrongType("array of schemas", "definitions");
        if (auto s = Sub(def, depth, base::Ok()); !s) return base::Err(s.error());
      }
    }
    for (const char* key : {"title", "description"})
      if (const Value* v = m.Find(key); v && !v->is_string()) return WrongType("string", key);

    return base::Ok();
  }

  // Returns true when $ref was present and its target compiled; Fill then stops. The target is
  // compiled one level deeper, and the memo makes recursive references end.
  [[gnu::noinline]] base::Result<bool> Reference(const Value& m, Node* n, int depth) {
    const Value* ref = m.Find("$ref");
    if (!ref) return false;
    if (!ref->is_string()) return base::Err(WrongType("string", "$ref").error());
    auto target = Resolve(ref->text());
    if (!target) return base::Err(target.error());
    if (!(*target)->is_object() && !(*target)->is_bool())
      return base::Err(Message(MessageKind::kMustBeOfType, {{"key", "schema"}, {"type", "object"}}));
    auto node = Get(**target, depth + 1);
    if (!node) return base::Err(node.error());
    n->ref = *node;
    return true;  // draft-04: everything beside a reference is ignored
  }


  // Accepts one name or an array of names. An unknown name is reported wrapped in slashes, e.g.
  // "/strng/".
  [[gnu::noinline]] base::Status Types(const Value& m, Node* n, int) {
    if (const Value* t = m.Find("type")) {
      std::vector<const Value*> names;
      if (t->is_string()) {
        names.push_back(t);
      } else if (t->is_array()) {
        for (const Value& item : t->items()) {
          if (!item.is_string()) return WrongType("string/array of strings", "type");
          names.push_back(&item);
        }
      } else {
        return WrongType("string/array of strings", "type");
      }
      for (const Value* name : names) {
        uint8_t bit = 0;
        for (const auto& [tn, b] : kTypes)
          if (tn == name->text()) bit = b;
        if (!bit)
          return Fail(MessageKind::kNotAValidType, {{"given", "/" + name->text() + "/"},
                                                    {"expected", "[array boolean integer number null object string]"}});
        // A repeated name, as in ["string","string"], is refused with Duplicated.
        if (n->type_bits & bit) return Fail(MessageKind::kDuplicated, {{"type", name->text()}});
        n->type_bits |= bit;
        n->types.push_back(name->text());
      }
    }

    return base::Ok();
  }

  // Members are compiled in the schema's order, and Walk evaluates them in that same order.
  [[gnu::noinline]] base::Status Properties(const Value& m, Node* n, int depth) {
    if (const Value* props = m.Find("properties")) {
      if (!props->is_object()) return Fail(MessageKind::kMustBeOfType, {{"key", "properties"}, {"type", "object"}});
      for (const auto& [name, child] : props->members()) {
        auto c = Sub(child, depth, base::Err(std::string(MessageTemplate(MessageKind::kParseError))));
        if (!c) return base::Err(c.error());
        n->properties.emplace_back(name, *c);
      }
    }

    return base::Ok();
  }

  // A boolean allows or forbids extra members. An object is compiled directly through Get, since
  // other kinds have already been refused.
  [[gnu::noinline]] base::Status AdditionalProperties(const Value& m, Node* n, int depth) {
    if (const Value* ap = m.Find("additionalProperties")) {
      if (ap->is_bool()) {
        n->additional_properties = ap->boolean() ? Extra::kAllow : Extra::kForbid;
      } else if (ap->is_object()) {
        auto c = Get(*ap, depth + 1);
        if (!c) return base::Err(c.error());
        n->additional_properties = Extra::kSchema;
        n->additional_properties_schema = *c;
      } else {
        return WrongType("boolean/schema", "additionalProperties");
      }
    }

    return base::Ok();
  }

  // Patterns are compiled here, so an invalid pattern fails compilation rather than validation.
  [[gnu::noinline]] base::Status PatternProps(const Value& m, Node* n, int depth) {
    if (const Value* pp = m.Find("patternProperties")) {
      if (!pp->is_object()) return WrongType("schema", "patternProperties");
      for (const auto& [source, child] : pp->members()) {
        auto re = CompileRegex(source);
        if (!re) return Fail(MessageKind::kRegexPattern, {{"pattern", source}});
        auto c = Sub(child, depth, base::Err(std::string(MessageTemplate(MessageKind::kParseError))));
        if (!c) return base::Err(c.error());
        n->pattern_properties.push_back(PatternProperty{source, std::move(re), *c});
      }
    }

    return base::Ok();
  }

  // An empty name list imposes nothing and is dropped with continue, so it never reaches
  // validation.
  [[gnu::noinline]] base::Status Dependencies(const Value& m, Node* n, int depth) {
    if (const Value* deps = m.Find("dependencies")) {
      base::Status bad = Fail(MessageKind::kMustBeOfType, {{"key", "dependency"}, {"type", "schema or array of strings"}});
      if (!deps->is_object()) return Fail(MessageKind::kMustBeOfType, {{"key", "dependencies"}, {"type", "object"}});
      for (const auto& [key, dep] : deps->members()) {
        Dependency d;
        d.key = key;
        if (dep.is_array()) {
          for (const Value& item : dep.items()) {
            if (!item.is_string()) return bad;
            d.required.push_back(item.text());
          }
          if (d.required.empty()) continue;
        } else {
          auto c = Sub(dep, depth, bad);
          if (!c) return base::Err(c.error());
          d.schema = *c;
        }
        n->dependencies.push_back(std::move(d));
      }
    }

    return base::Ok();
  }

  // An array gives positional schemas; any other value goes to Sub as the single schema for every
  // element.
  [[gnu::noinline]] base::Status Items(const Value& m, Node* n, int depth) {
    if (const Value* items = m.Find("items")) {
      base::Status bad = WrongType("schema/array of schemas", "items");
      if (items->is_array()) {
        for (const Value& item : items->items()) {
          auto c = Sub(item, depth, bad);
          if (!c) return base::Err(c.error());
          n->items.push_back(*c);
        }
      } else {
        auto c = Sub(*items, depth, bad);
        if (!c) return base::Err(c.error());
        n->items.push_back(*c);
        n->items_single = true;
      }
    }

    return base::Ok();
  }

  // Meaningful only with positional items; Array ignores it when items_single is set.
  [[gnu::noinline]] base::Status AdditionalItems(const Value& m, Node* n, int depth) {
    if (const Value* ai = m.Find("additionalItems")) {
      if (ai->is_bool()) {
        n->additional_items = ai->boolean() ? Extra::kAllow : Extra::kForbid;
      } else if (ai->is_object()) {
        auto c = Get(*ai, depth + 1);
        if (!c) return base::Err(c.error());
        n->additional_items = Extra::kSchema;
        n->additional_items_schema = *c;
      } else {
        return WrongType("boolean/schema", "additionalItems");
      }
    }

    return base::Ok();
  }

  // Keyword checks that take no subschema. multipleOf must be strictly positive, so zero and
  // negative divisors are refused here.
  [[gnu::noinline]] base::Status Checks(const Value& m, Node* n, int) {
    if (const Value* mo = m.Find("multipleOf")) {
      Decimal d;
      if (!mo->is_number() || !Decimal::Parse(mo->text(), &d)) return WrongType("number", "multipleOf");
      if (d.IsZero() || d.negative()) return Fail(MessageKind::kGreaterThanZero, {{"number", "multipleOf"}});
      n->multiple_of = d;
    }
    if (auto s = Limit(m, "minimum", "exclusiveMinimum", &n->minimum, &n->exclusive_minimum); !s) return s;
    if (auto s = Limit(m, "maximum", "exclusiveMaximum", &n->maximum, &n->exclusive_maximum); !s) return s;

    if (auto s = Count(m, "minLength", &n->min_length); !s) return s;
    if (auto s = Count(m, "maxLength", &n->max_length); !s) return s;
    // Contradictory lengths such as minLength 5 with maxLength 3 are refused at compile time.
    if (n->min_length && n->max_length && *n->min_length > *n->max_length)
      return Fail(MessageKind::kCannotBeGT, {{"x", "minLength"}, {"y", "maxLength"}});

    if (const Value* p = m.Find("pattern")) {
      if (!p->is_string()) return Fail(MessageKind::kMustBeOfA, {{"x", "pattern"}, {"y", "string"}});
      n->pattern = CompileRegex(p->text());
      if (!n->pattern) return Fail(MessageKind::kMustBeValidRegex, {{"key", "pattern"}});
      n->pattern_source = p->text();
    }
    if (const Value* f = m.Find("format")) {
      if (!f->is_string()) return Fail(MessageKind::kMustBeOfType, {{"key", "format"}, {"type", "string"}});
      n->format = f->text();
    }

    if (auto s = Count(m, "minProperties", &n->min_properties); !s) return s;
    if (auto s = Count(m, "maxProperties", &n->max_properties); !s) return s;
    if (n->min_properties && n->max_properties && *n->min_properties > *n->max_properties)
      return Fail(MessageKind::kKeyCannotBeGreaterThan, {{"key", "minProperties"}, {"y", "maxProperties"}});

    // Names must be unique strings. The duplicate check is quadratic, which is fine for the short
    // lists schemas use.
    if (const Value* req = m.Find("required")) {
      if (!req->is_array()) return Fail(MessageKind::kMustBeOfAn, {{"x", "required"}, {"y", "array"}});
      for (const Value& item : req->items()) {
        if (!item.is_string()) return Fail(MessageKind::kKeyItemsMustBeOfType, {{"key", "required"}, {"type", "string"}});
        for (const auto& r : n->required)
          if (r == item.text()) return Fail(MessageKind::kKeyItemsMustBeUnique, {{"key", "required"}});
        n->required.push_back(item.text());
      }
    }

    if (auto s = Count(m, "minItems", &n->min_items); !s) return s;
    if (auto s = Count(m, "maxItems", &n->max_items); !s) return s;
    if (const Value* u = m.Find("uniqueItems")) {
      if (!u->is_bool()) return Fail(MessageKind::kMustBeOfA, {{"x", "uniqueItems"}, {"y", "boolean"}});
      n->unique_items = u->boolean();
    }

    // Duplicates are judged by canonical text. An empty enum array leaves enum_values empty, which
    // Common treats as no constraint.
    if (const Value* e = m.Find("enum")) {
      if (!e->is_array()) return Fail(MessageKind::kMustBeOfAn, {{"x", "enum"}, {"y", "array"}});
      for (const Value& item : e->items()) {
        std::string c = Canonical(item);
        for (const auto& existing : n->enum_values)
          if (existing == c) return Fail(MessageKind::kKeyItemsMustBeUnique, {{"key", "enum"}});
        n->enum_values.push_back(std::move(c));
      }
    }

    return base::Ok();
  }

  // Compiled in the order oneOf, anyOf, allOf, which decides which compile error is reported
  // first.
  [[gnu::noinline]] base::Status Combinators(const Value& m, Node* n, int depth) {
    if (auto s = SchemaList(m, "oneOf", depth, &n->one_of); !s) return s;
    if (auto s = SchemaList(m, "anyOf", depth, &n->any_of); !s) return s;
    if (auto s = SchemaList(m, "allOf", depth, &n->all_of); !s) return s;

    return base::Ok();
  }

  // The compiled negated schema is stored; Schema reports NumberNot when a value passes it.
  [[gnu::noinline]] base::Status Not(const Value& m, Node* n, int depth) {
    if (const Value* no = m.Find("not")) {
      auto c = Sub(*no, depth, Fail(MessageKind::kMustBeOfAn, {{"x", "not"}, {"y", "object"}}));
      if (!c) return base::Err(c.error());
      n->not_schema = *c;
    }
    return base::Ok();
  }

  // Refers into Schema::Impl::document, which outlives the compiler.
  const Value& root_;
  std::deque<Node>* nodes_;
  std::unordered_map<const Value*, Node*> memo_;
  std::unordered_map<std::string, const Value*> anchors_;
  std::string root_id_;
};

// Where a value sits in the document: a chain from "(root)".
struct Ctx {
  // Points at a member name or an index string owned by a caller frame that lives as long as this
  // Ctx.
  std::string_view head;
  const Ctx* parent;
};

// Collects heads from leaf to root and joins them in reverse. Chain (root) → list → 1 gives
// "(root).list.1", shortened to "list.1". The root alone stays "(root)".
std::string Field(const Ctx& ctx) {
  std::vector<std::string_view> heads;
  for (const Ctx* c = &ctx; c; c = c->parent) heads.push_back(c->head);
  std::string path;
  for (auto it = heads.rbegin(); it != heads.rend(); ++it) {
    if (!path.empty()) path += '.';
    path.append(*it);
  }
  constexpr std::string_view kRootPrefix = "(root).";
  if (base::HasPrefix(path, kRootPrefix)) path.erase(0, kRootPrefix.size());
  return path;
}

// Violations found so far and how closely the value matched: each passed check group adds
// one, each violation takes two.
struct Outcome {
  // Used to pick the closest failing alternative of anyOf and oneOf. Valid alternatives are never
  // compared by score.
  std::vector<Violation> errors;
  int score = 0;
  bool Valid() const { return errors.empty(); }
  void Merge(Outcome&& o) {
    for (auto& e : o.errors) errors.push_back(std::move(e));
    score += o.score;
  }
};

// One per Check call: depth and the too-deep flag are per call, so a Schema shared between threads
// keeps no validation state of its own.
class Validator {
 public:
  bool too_deep() const { return too_deep_; }

  // Once too_deep_ is set, every later call returns at once and the remaining work short-circuits.
  // Check then discards the partial outcome.
  void Recursive(const Node* n, const Value& v, Outcome& r, const Ctx& ctx) {
    if (too_deep_) return;
    if (depth_ >= kMaxEvaluationDepth) {
      too_deep_ = true;
      return;
    }
    ++depth_;
    Walk(n, v, r, ctx);
    --depth_;
  }

 private:
  // A fresh Outcome lets combinators judge each alternative on its own before deciding what to
  // merge.
  Outcome Sub(const Node* n, const Value& v, const Ctx& ctx) {
    Outcome o;
    Recursive(n, v, o, ctx);
    return o;
  }

  // The helpers off the recursion path stay out of line: inlined, their temporaries would
  // enlarge every frame of a deep validation.
  [[gnu::noinline]] static void Add(Outcome& r, MessageKind kind, const Ctx& ctx, MessageParams params = {}) {
    // "field" is appended after the caller's parameters, so it fills templates such as Enum's
    // {{.field}} and overrides any "field" the caller passed. Each violation costs 2 points of
    // score.
    std::string field = Field(ctx);
    std::vector<MessageParam> all(params);
    all.emplace_back("field", field);
    std::string description = FillTemplate(MessageTemplate(kind), all.data(), all.size());
    r.errors.push_back(Violation{kind, std::move(field), std::move(description)});
    r.score -= 2;
  }

  [[gnu::noinline]] static bool TypeMismatch(const Node* n, uint8_t bits, std::string_view given, Outcome& r, const Ctx& ctx) {
    // A mismatch adds one violation, and Walk then returns before any other keyword or the closing
    // point, so a wrongly typed value gets exactly one violation.
    if (n->type_bits == 0 || (n->type_bits & bits)) return false;
    Add(r, MessageKind::kInvalidType, ctx, {{"expected", n->TypeText()}, {"given", given}});
    return true;
  }

  // The order Schema, kind-specific checks, Common sets the order of the listing. Object children
  // follow the object-level checks, and string checks come after enum. A value that passes its
  // type check ends with one point.
  void Walk(const Node* n, const Value& v, Outcome& r, const Ctx& ctx) {
    if (n->ref) {
      Recursive(n->ref, v, r, ctx);
      return;
    }
    switch (v.kind()) {
      case Value::Kind::kNull:
        if (TypeMismatch(n, kNullBit, "null", r, ctx)) return;
        Schema(n, v, r, ctx);
        Common(n, v, r, ctx);
        break;
      case Value::Kind::kNumber:
        if (NumberTypeMismatch(n, v, r, ctx)) return;
        Schema(n, v, r, ctx);
        Number(n, v, r, ctx);
        Common(n, v, r, ctx);
        break;
      case Value::Kind::kArray:
        if (TypeMismatch(n, kArrayBit, "array", r, ctx)) return;
        Schema(n, v, r, ctx);
        Array(n, v, r, ctx);
        Common(n, v, r, ctx);
        break;
      case Value::Kind::kObject:
        if (TypeMismatch(n, kObjectBit, "object", r, ctx)) return;
        Schema(n, v, r, ctx);
        Object(n, v, r, ctx);
        Common(n, v, r, ctx);
        // Only present members are evaluated; absent ones are handled by required.
        for (const auto& [name, child] : n->properties) {
          if (const Value* member = v.Find(name)) Recursive(child, *member, r, Ctx{name, &ctx});
        }
        break;
      case Value::Kind::kBool:
        if (TypeMismatch(n, kBooleanBit, "boolean", r, ctx)) return;
        Schema(n, v, r, ctx);
        Common(n, v, r, ctx);
        break;
      case Value::Kind::kString:
        if (TypeMismatch(n, kStringBit, "string", r, ctx)) return;
        Schema(n, v, r, ctx);
        Common(n, v, r, ctx);
        String(n, v.text(), r, ctx);
        break;
    }
    r.score++;
  }

  // anyOf stops at the first valid alternative; otherwise the best-scoring failure is merged.
  // Example: anyOf [{type string, minLength 3},{type integer}] with "ab". The first alternative
  // scores 1+1-2+1+1 = 2 and the second -2, so the listing reads NumberAnyOf and then the
  // minLength violation.
  [[gnu::noinline]] void Schema(const Node* n, const Value& v, Outcome& r, const Ctx& ctx) {
    if (!n->any_of.empty()) {
      bool ok = false;
      std::optional<Outcome> best;
      for (const Node* s : n->any_of) {
        if (ok) break;
        Outcome o = Sub(s, v, ctx);
        ok = o.Valid();
        if (!ok && (!best || o.score > best->score)) best = std::move(o);
      }
      if (!ok) {
        Add(r, MessageKind::kNumberAnyOf, ctx);
        if (best) r.Merge(std::move(*best));  // the closest alternative says what is wrong
      }
    }
    // Every alternative is evaluated so that matches can be counted. Details are attached only
    // when none matched; two or more matches give the bare NumberOneOf.
    if (!n->one_of.empty()) {
      int matched = 0;
      std::optional<Outcome> best;
      for (const Node* s : n->one_of) {
        Outcome o = Sub(s, v, ctx);
        if (o.Valid()) {
          ++matched;
        } else if (matched == 0 && (!best || o.score > best->score)) {
          best = std::move(o);
        }
      }
      if (matched != 1) {
        Add(r, MessageKind::kNumberOneOf, ctx);
        if (matched == 0 && best) r.Merge(std::move(*best));
      }
    }
    // Every alternative's violations and score are merged, then one NumberAllOf is added if any of
    // them failed.
    if (!n->all_of.empty()) {
      size_t matched = 0;
      for (const Node* s : n->all_of) {
        Outcome o = Sub(s, v, ctx);
        if (o.Valid()) ++matched;
        r.Merge(std::move(o));
      }
      if (matched != n->all_of.size()) Add(r, MessageKind::kNumberAllOf, ctx);
    }
    // The negated schema's own violations are discarded; only its verdict counts.
    if (n->not_schema && Sub(n->not_schema, v, ctx).Valid()) Add(r, MessageKind::kNumberNot, ctx);
    // Walks the document's members, so dependencies fire in document order. A schema dependency is
    // evaluated against the whole object at the same location.
    if (!n->dependencies.empty() && v.is_object()) {
      for (const auto& member : v.members()) {
        for (const Dependency& d : n->dependencies) {
          if (d.key != member.first) continue;
          if (d.schema) {
            Recursive(d.schema, v, r, ctx);
          } else {
            for (const auto& need : d.required)
              if (!v.Find(need)) Add(r, MessageKind::kMissingDependency, ctx, {{"dependency", need}});
          }
        }
      }
    }
    r.score++;
  }

  // The enum message lists every allowed canonical text, joined by ", ".
  [[gnu::noinline]] static void Common(const Node* n, const Value& v, Outcome& r, const Ctx& ctx) {
    if (!n->enum_values.empty()) {
      std::string c = Canonical(v);
      bool found = false;
      for (const auto& e : n->enum_values) found = found || e == c;
      if (!found) Add(r, MessageKind::kEnum, ctx, {{"allowed", base::Join(n->enum_values, ", ")}});
    }
    r.score++;
  }

  // Each element is checked with its index as the location head. Extra elements beyond a
  // positional list are accepted unless additionalItems is false or a schema. Each repeat under
  // uniqueItems adds its own violation: [1,1,1] gives two.
  [[gnu::noinline]] void Array(const Node* n, const Value& v, Outcome& r, const Ctx& ctx) {
    const auto& items = v.items();
    size_t count = items.size();
    auto at = [&](const Node* s, size_t i) {
      std::string index = std::to_string(i);
      r.Merge(Sub(s, items[i], Ctx{index, &ctx}));
    };
    if (n->items_single) {
      for (size_t i = 0; i < count; ++i) at(n->items[0], i);
    } else if (!n->items.empty()) {
      size_t positional = n->items.size();
      for (size_t i = 0; i < positional && i < count; ++i) at(n->items[i], i);
      if (positional < count) {
        if (n->additional_items == Extra::kForbid) {
          Add(r, MessageKind::kArrayNoAdditionalItems, ctx);
        } else if (n->additional_items == Extra::kSchema) {
          for (size_t i = positional; i < count; ++i) at(n->additional_items_schema, i);
        }
      }
    }
    if (n->min_items && static_cast<int64_t>(count) < *n->min_items)
      Add(r, MessageKind::kArrayMinItems, ctx, {{"min", std::to_string(*n->min_items)}});
    if (n->max_items && static_cast<int64_t>(count) > *n->max_items)
      Add(r, MessageKind::kArrayMaxItems, ctx, {{"max", std::to_string(*n->max_items)}});
    if (n->unique_items && count > 1) {
      std::unordered_set<std::string> seen;
      for (const Value& item : items)
        if (!seen.insert(Canonical(item)).second) Add(r, MessageKind::kUnique, ctx, {{"type", "array"}});
    }
    r.score++;
  }

  // Each required name that is present earns a point. Members named neither by properties nor by
  // any pattern fall to additionalProperties.
  [[gnu::noinline]] void Object(const Node* n, const Value& v, Outcome& r, const Ctx& ctx) {
    int64_t count = static_cast<int64_t>(v.members().size());
    if (n->min_properties && count < *n->min_properties)
      Add(r, MessageKind::kArrayMinProperties, ctx, {{"min", std::to_string(*n->min_properties)}});
    if (n->max_properties && count > *n->max_properties)
      Add(r, MessageKind::kArrayMaxProperties, ctx, {{"max", std::to_string(*n->max_properties)}});
    for (const auto& name : n->required) {
      if (v.Find(name)) {
        r.score++;
      } else {
        Add(r, MessageKind::kRequired, ctx, {{"property", name}});
      }
    }
    for (const auto& [key, value] : v.members()) {
      bool described = false;
      for (const auto& p : n->properties) described = described || p.first == key;
      // Called for every member, including ones named in properties, because draft-04 applies
      // matching pattern schemas to those members as well.
      bool by_pattern = PatternProperties(n, key, value, r, ctx);
      if (described || by_pattern) continue;
      if (n->additional_properties == Extra::kForbid) {
        Add(r, MessageKind::kAdditionalPropertyNotAllowed, ctx, {{"property", key}});
      } else if (n->additional_properties == Extra::kSchema) {
        r.Merge(Sub(n->additional_properties_schema, value, Ctx{key, &ctx}));
      }
    }
    r.score++;
  }

  // Every matching pattern's schema applies, not only the first; any match earns one point.
  [[gnu::noinline]] bool PatternProperties(const Node* n, const std::string& key, const Value& value, Outcome& r, const Ctx& ctx) {
    bool matched = false;
    for (const auto& pp : n->pattern_properties) {
      if (!RE2::PartialMatch(key, *pp.re)) continue;
      matched = true;
      r.Merge(Sub(pp.schema, value, Ctx{key, &ctx}));
    }
    if (matched) r.score++;
    return matched;
  }

  // Lengths use RuneCount, not the byte size, and are computed only when a length bound exists.
  [[gnu::noinline]] static void String(const Node* n, const std::string& s, Outcome& r, const Ctx& ctx) {
    if (n->min_length || n->max_length) {
      int64_t len = static_cast<int64_t>(RuneCount(s));
      if (n->min_length && len < *n->min_length)
        Add(r, MessageKind::kStringGTE, ctx, {{"min", std::to_string(*n->min_length)}});
      if (n->max_length && len > *n->max_length)
        Add(r, MessageKind::kStringLTE, ctx, {{"max", std::to_string(*n->max_length)}});
    }
    // PartialMatch is unanchored: the pattern may match anywhere unless it uses ^ or $.
    if (n->pattern && !RE2::PartialMatch(s, *n->pattern))
      Add(r, MessageKind::kDoesNotMatchPattern, ctx, {{"pattern", n->pattern_source}});
    // Formats without a checker accept every value, so an unknown format never adds a violation
    // here.
    if (n->format && !CheckFormat(*n->format, s)) Add(r, MessageKind::kDoesNotMatchFormat, ctx, {{"format", *n->format}});
    r.score++;
  }

  // An integral value matches either "number" or "integer". Example: 2.5 against integer gives
  // "Invalid type. Expected: integer, given: number".
  [[gnu::noinline]] static bool NumberTypeMismatch(const Node* n, const Value& v, Outcome& r, const Ctx& ctx) {
    Decimal d;
    Decimal::Parse(v.text(), &d);
    bool is_int = d.IsInteger();
    return TypeMismatch(n, is_int ? (kNumberBit | kIntegerBit) : kNumberBit, is_int ? "integer" : "number", r, ctx);
  }

  // Bounds are compared as decimals, and each message prints its bound with FormatG10.
  [[gnu::noinline]] static void Number(const Node* n, const Value& v, Outcome& r, const Ctx& ctx) {
    Decimal d;
    Decimal::Parse(v.text(), &d);
    if (n->multiple_of && !d.IsMultipleOf(*n->multiple_of))
      Add(r, MessageKind::kMultipleOf, ctx, {{"multiple", n->multiple_of->FormatG10()}});
    if (n->maximum && d.Compare(*n->maximum) > 0)
      Add(r, MessageKind::kNumberLTE, ctx, {{"max", n->maximum->FormatG10()}});
    // The exclusive bound fails on equality: 10 against exclusiveMaximum 10 gives NumberLT.
    if (n->exclusive_maximum && d.Compare(*n->exclusive_maximum) >= 0)
      Add(r, MessageKind::kNumberLT, ctx, {{"max", n->exclusive_maximum->FormatG10()}});
    if (n->minimum && d.Compare(*n->minimum) < 0)
      Add(r, MessageKind::kNumberGTE, ctx, {{"min", n->minimum->FormatG10()}});
    if (n->exclusive_minimum && d.Compare(*n->exclusive_minimum) <= 0)
      Add(r, MessageKind::kNumberGT, ctx, {{"min", n->exclusive_minimum->FormatG10()}});
    r.score++;
  }

  // Incremented around each Walk and checked against kMaxEvaluationDepth.
  int depth_ = 0;
  // Sticky for the rest of the call and read by Check once the walk returns.
  bool too_deep_ = false;
};

}  // namespace

struct Schema::Impl {
  Value document;  // the schema text's tree; nodes point into it
  // Nodes link to each other by address, and the deque keeps those addresses fixed as compilation
  // appends.
  std::deque<Node> nodes;
  const Node* root = nullptr;
};

Schema::Schema(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, as a unique_ptr of an incomplete type requires.
Schema::~Schema() = default;

// A parse error returns its message, and a compile error returns the first failing keyword's
// message. new is used because make_shared cannot reach the private constructor.
base::Result<std::shared_ptr<const Schema>> Schema::Compile(std::string_view text) {
  auto impl = std::make_unique<Impl>();
  ParseError err;
  if (!ParseFirst(text, &impl->document, &err)) return base::Err(err.message);
  Compiler compiler(impl->document, &impl->nodes);
  auto root = compiler.Run();
  if (!root) return base::Err(root.error());
  impl->root = *root;
  return std::shared_ptr<const Schema>(new Schema(std::move(impl)));
}

base::Result<std::vector<Violation>> Schema::Check(std::string_view document) const {
  Value doc;
  ParseError err;
  if (!ParseFirst(document, &doc, &err)) return base::Err(err.message);
  return Check(doc);
}

// Builds the location chain from "(root)". Too deep a document yields an error rather than an
// incomplete list.
base::Result<std::vector<Violation>> Schema::Check(const Value& doc) const {
  Validator v;
  Outcome r;
  Ctx root{"(root)", nullptr};
  v.Recursive(impl_->root, doc, r, root);
  if (v.too_deep()) return base::Err("the document is nested too deeply to be validated against the schema");
  return std::move(r.errors);
}

// A document that cannot be parsed is code 1, like a schema that cannot be loaded.
std::optional<Error> Schema::Validate(std::string_view document) const {
  Value doc;
  ParseError err;
  if (!ParseFirst(document, &doc, &err)) return Error{kCodeCannotValidate, err.message};
  return Validate(doc);
}

// Code 1 when the document cannot be evaluated, none when no violations are found, code 2 with the
// listing otherwise.
std::optional<Error> Schema::Validate(const Value& document) const {
  auto violations = Check(document);
  if (!violations) return Error{kCodeCannotValidate, violations.error().message()};
  if (violations->empty()) return std::nullopt;
  return Error{kCodeNotCompatible, NotCompatibleMessage(*violations)};
}

}  // namespace jsonschema
