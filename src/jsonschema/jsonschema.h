// The two checks every JSON input passes before it is decoded: the syntax check, which points
// at the line and shows the lines around the fault, and the JSON Schema draft-04 validator
// with the runner's messages, which lists every violation.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "jsonschema/messages.h"

namespace jsonschema {

// Codes of the validation error record.
inline constexpr int kCodeCannotValidate = 1;  // the schema or the document could not be loaded
inline constexpr int kCodeNotCompatible = 2;   // the document violates the schema

// The validation error record (`Error` with `Code` and `Message`).
struct Error {
  int code = 0;
  std::string message;

  // The text form "%d - %s": "2 - The document is not compatible with schema. ...".
  std::string str() const;
  base::Error ToError() const { return base::Error(str()); }
  bool operator==(const Error&) const = default;
};

// One schema violation, in the validator's order.
struct Violation {
  MessageKind kind;
  std::string field;        // "(root)" or member names (and array indexes) joined by "."
  std::string description;  // the kind's template, filled
  // "field: description"
  std::string str() const;
};

class Value;

// Syntax check. The error reads "cannot parse json due to a syntax error at line N,
// character C: <cause>.\n\nRelevant JSON Content: \n\n<excerpt>\n"; an empty input gives the
// cause "unexpected end of JSON input".
base::Status ValidateJsonSyntax(std::string_view bytes);
// The same check keeping the parsed document in `out`, so that the schema check and the
// decoders work on it without reading the text again. `repaired` as ParseAll's (value.h).
base::Status ParseJson(std::string_view bytes, Value* out, bool* repaired = nullptr);

// Schema check: none when the document is valid, code 1 when the schema or the document
// cannot be loaded, code 2 with the violation listing otherwise. Schemas are compiled once
// per text and shared.
std::optional<Error> ValidateJsonAgainstSchema(std::string_view document, std::string_view schema);
// The schema check of a document ParseJson has read.
std::optional<Error> ValidateJsonAgainstSchema(const Value& document, std::string_view schema);

// Both checks in order, the first failure as a plain error: the syntax message, or the
// record's text form ("2 - ...").
base::Status Validate(std::string_view schema, std::string_view document);

// A compiled draft-04 schema; immutable and safe to share between threads. Only references
// inside the schema document are followed: a remote or file reference is refused (code 1)
// and never fetched.
class Schema {
 public:
  static base::Result<std::shared_ptr<const Schema>> Compile(std::string_view text);
  ~Schema();

  // The violations (empty when valid), or the message of why the document cannot be read.
  base::Result<std::vector<Violation>> Check(std::string_view document) const;
  std::optional<Error> Validate(std::string_view document) const;
  // The same for a document already parsed.
  base::Result<std::vector<Violation>> Check(const Value& document) const;
  std::optional<Error> Validate(const Value& document) const;

 private:
  struct Impl;
  explicit Schema(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The shared compiled form of a schema text, compiled on first use.
base::Result<std::shared_ptr<const Schema>> CachedSchema(std::string_view text);

// The code-2 message: "The document is not compatible with schema. \n see errors : \n"
// followed by "- <violation>\n" per violation.
std::string NotCompatibleMessage(const std::vector<Violation>& violations);

}  // namespace jsonschema
