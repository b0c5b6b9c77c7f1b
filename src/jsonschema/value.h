// JSON text to a value tree for the validator: a byte-exact syntax scanner (error texts and
// offsets as the runner reports them), number texts kept verbatim, member order kept.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace jsonschema {

class Value;
using Member = std::pair<std::string, Value>;

class Value {
 public:
  enum class Kind : uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };

  Value() = default;
  static Value Null() { return Value(); }
  static Value Bool(bool b);
  static Value Number(std::string text);
  static Value String(std::string s);
  static Value Array();
  static Value Object();

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::kNull; }
  bool is_bool() const { return kind_ == Kind::kBool; }
  bool is_number() const { return kind_ == Kind::kNumber; }
  bool is_string() const { return kind_ == Kind::kString; }
  bool is_array() const { return kind_ == Kind::kArray; }
  bool is_object() const { return kind_ == Kind::kObject; }

  bool boolean() const { return bool_; }
  // The decoded string, or the number exactly as written.
  const std::string& text() const { return text_; }
  std::string& text() { return text_; }
  const std::vector<Value>& items() const { return items_; }
  std::vector<Value>& items() { return items_; }
  // Members in document order; a repeated key keeps its first place and its last value.
  const std::vector<Member>& members() const { return members_; }
  std::vector<Member>& members() { return members_; }

  // The member named `key`, or nullptr.
  const Value* Find(std::string_view key) const;

  // Same kind and content, members in the same order, numbers as written.
  bool operator==(const Value&) const = default;

 private:
  Kind kind_ = Kind::kNull;
  bool bool_ = false;
  std::string text_;
  std::vector<Value> items_;
  std::vector<Member> members_;
};

// Deepest nesting of arrays and objects the scanner accepts.
inline constexpr int kMaxNestingDepth = 10000;

struct ParseError {
  enum class Kind { kSyntax, kEndOfInput, kUnexpectedEnd, kOther };
  Kind kind = Kind::kSyntax;
  std::string message;
  // Bytes read when the fault was found: just after the offending byte.
  int64_t offset = 0;
};

// Whole-input parse: anything but white space after the value is an error, and a number
// that does not fit a 64-bit float is refused ("json: cannot unmarshal number ...").
// `repaired` tells whether a string anywhere in the text, kept in the tree or not (a repeated
// key's earlier value), held an invalid UTF-8 byte or a lone surrogate escape.
bool ParseAll(std::string_view text, Value* out, ParseError* err, bool* repaired = nullptr);
// ParseAll in two passes, the byte-exact scanner over the whole text and then the tree: what
// the one-pass parse must always agree with (the tests and the fuzz target compare them).
bool ParseAllScanned(std::string_view text, Value* out, ParseError* err, bool* repaired = nullptr);

// Stream parse of the first value: trailing text is ignored; an empty input is "EOF" and a
// cut-off one "unexpected EOF"; numbers of any size are kept.
bool ParseFirst(std::string_view text, Value* out, ParseError* err);

// The value re-encoded after a round trip through 64-bit floats, object keys sorted: equal
// texts mean equal values for enum and uniqueness checks (1 and 1.0 are the same number).
std::string Canonical(const Value& v);

// Width of the UTF-8 sequence at s[i]; an invalid byte counts as one character.
size_t RuneWidth(std::string_view s, size_t i);
// Number of characters, each invalid byte counting as one.
size_t RuneCount(std::string_view s);

}  // namespace jsonschema
