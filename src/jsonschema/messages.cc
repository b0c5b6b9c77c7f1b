/*
 * Maps each MessageKind to its name and its message template through one constexpr table indexed
 * by the enum's numeric value. A compile-time check makes sure each row sits at its kind's index,
 * so MessageKindName and MessageTemplate are plain array lookups with no search. FillTemplate then
 * completes a template by scanning it left to right for {{.name}} placeholders and substituting
 * the named parameters. The validator's Add in schema.cc is the main caller: it passes the kind's
 * template, the keyword's parameters and the violation's field.
 */
#include "jsonschema/messages.h"

#include <array>

namespace jsonschema {

namespace {

// One table row. The kind is stored only so that TableInKindOrder can check that the row's
// position equals the kind's value.
struct Entry {
  MessageKind kind;
  std::string_view name;
  std::string_view tmpl;
};

// Rows must follow the declaration order of MessageKind exactly. A new kind needs its row at the
// same position, or the static_assert below stops the build. The ParseError row's %expected% is
// not a {{.name}} placeholder, so FillTemplate copies it as written.
constexpr std::array kTable{
    Entry{MessageKind::kRequired, "Required", "{{.property}} is required"},
    Entry{MessageKind::kInvalidType, "InvalidType", "Invalid type. Expected: {{.expected}}, given: {{.given}}"},
    Entry{MessageKind::kNumberAnyOf, "NumberAnyOf", "Must validate at least one schema (anyOf)"},
    Entry{MessageKind::kNumberOneOf, "NumberOneOf", "Does not match a valid configuration format"},
    Entry{MessageKind::kNumberAllOf, "NumberAllOf", "Must validate all the schemas (allOf)"},
    Entry{MessageKind::kNumberNot, "NumberNot", "Must not validate the schema (not)"},
    Entry{MessageKind::kMissingDependency, "MissingDependency", "Has a dependency on {{.dependency}}"},
    Entry{MessageKind::kInternal, "Internal", "Internal Error {{.error}}"},
    Entry{MessageKind::kEnum, "Enum", "{{.field}} must be one of the following: {{.allowed}}"},
    Entry{MessageKind::kArrayNoAdditionalItems, "ArrayNoAdditionalItems", "No additional items allowed on array"},
    Entry{MessageKind::kArrayNotEnoughItems, "ArrayNotEnoughItems",
          "Not enough items on array to match positional list of schema"},
    Entry{MessageKind::kArrayMinItems, "ArrayMinItems", "Array must have at least {{.min}} items"},
    Entry{MessageKind::kArrayMaxItems, "ArrayMaxItems", "Array must have at most {{.max}} items"},
    Entry{MessageKind::kUnique, "Unique", "{{.type}} items must be unique"},
    Entry{MessageKind::kArrayMinProperties, "ArrayMinProperties", "Must have at least {{.min}} properties"},
    Entry{MessageKind::kArrayMaxProperties, "ArrayMaxProperties", "Must have at most {{.max}} properties"},
    Entry{MessageKind::kAdditionalPropertyNotAllowed, "AdditionalPropertyNotAllowed",
          "Additional property {{.property}} is not allowed"},
    Entry{MessageKind::kInvalidPropertyPattern, "InvalidPropertyPattern",
          "Property \"{{.property}}\" does not match pattern {{.pattern}}"},
    Entry{MessageKind::kStringGTE, "StringGTE", "String length must be greater than or equal to {{.min}}"},
    Entry{MessageKind::kStringLTE, "StringLTE", "String length must be less than or equal to {{.max}}"},
    Entry{MessageKind::kDoesNotMatchPattern, "DoesNotMatchPattern", "Does not match pattern '{{.pattern}}'"},
    Entry{MessageKind::kDoesNotMatchFormat, "DoesNotMatchFormat", "Does not match format '{{.format}}'"},
    Entry{MessageKind::kMultipleOf, "MultipleOf", "Must be a multiple of {{.multiple}}"},
    Entry{MessageKind::kNumberGTE, "NumberGTE", "Must be greater than or equal to {{.min}}"},
    Entry{MessageKind::kNumberGT, "NumberGT", "Must be greater than {{.min}}"},
    Entry{MessageKind::kNumberLTE, "NumberLTE", "Must be less than or equal to {{.max}}"},
    Entry{MessageKind::kNumberLT, "NumberLT", "Must be less than {{.max}}"},
    Entry{MessageKind::kRegexPattern, "RegexPattern", "Invalid regex pattern '{{.pattern}}'"},
    Entry{MessageKind::kGreaterThanZero, "GreaterThanZero", "{{.number}} must be strictly greater than 0"},
    Entry{MessageKind::kMustBeOfA, "MustBeOfA", "{{.x}} must be of a {{.y}}"},
    Entry{MessageKind::kMustBeOfAn, "MustBeOfAn", "{{.x}} must be of an {{.y}}"},
    Entry{MessageKind::kCannotBeUsedWithout, "CannotBeUsedWithout", "{{.x}} cannot be used without {{.y}}"},
    Entry{MessageKind::kCannotBeGT, "CannotBeGT", "{{.x}} cannot be greater than {{.y}}"},
    Entry{MessageKind::kMustBeOfType, "MustBeOfType", "{{.key}} must be of type {{.type}}"},
    Entry{MessageKind::kMustBeValidRegex, "MustBeValidRegex", "{{.key}} must be a valid regex"},
    Entry{MessageKind::kMustBeValidFormat, "MustBeValidFormat", "{{.key}} must be a valid format {{.given}}"},
    Entry{MessageKind::kMustBeGTEZero, "MustBeGTEZero", "{{.key}} must be greater than or equal to 0"},
    Entry{MessageKind::kKeyCannotBeGreaterThan, "KeyCannotBeGreaterThan", "{{.key}} cannot be greater than {{.y}}"},
    Entry{MessageKind::kKeyItemsMustBeOfType, "KeyItemsMustBeOfType", "{{.key}} items must be {{.type}}"},
    Entry{MessageKind::kKeyItemsMustBeUnique, "KeyItemsMustBeUnique", "{{.key}} items must be unique"},
    Entry{MessageKind::kReferenceMustBeCanonical, "ReferenceMustBeCanonical", "Reference {{.reference}} must be canonical"},
    Entry{MessageKind::kNotAValidType, "NotAValidType",
          "has a primitive type that is NOT VALID -- given: {{.given}} Expected valid values are:{{.expected}}"},
    Entry{MessageKind::kDuplicated, "Duplicated", "{{.type}} type is duplicated"},
    Entry{MessageKind::kHttpBadStatus, "HttpBadStatus", "Could not read schema from HTTP, response status is {{.status}}"},
    Entry{MessageKind::kErrorFormat, "ErrorFormat", "{{.field}}: {{.description}}"},
    Entry{MessageKind::kParseError, "ParseError", "Expected: %expected%, given: Invalid JSON"},
};

// Evaluated at compile time: row i must hold the kind whose value is i.
constexpr bool TableInKindOrder() {
  for (size_t i = 0; i < kTable.size(); ++i)
    if (static_cast<size_t>(kTable[i].kind) != i) return false;
  return true;
}
// A misplaced or missing row fails compilation here, before any lookup could return another kind's
// text.
static_assert(TableInKindOrder(), "message table out of order");

}  // namespace

// Indexing by the kind's value is correct because of the static_assert above.
std::string_view MessageKindName(MessageKind kind) { return kTable[static_cast<size_t>(kind)].name; }

std::string_view MessageTemplate(MessageKind kind) { return kTable[static_cast<size_t>(kind)].tmpl; }

// Example: "Array must have at least {{.min}} items" with {"min","2"} gives "Array must have at
// least 2 items". Text between placeholders is copied unchanged. A name with no matching parameter
// prints "<no value>".
std::string FillTemplate(std::string_view tmpl, const MessageParam* params, size_t count) {
  std::string out;
  size_t i = 0;
  while (i < tmpl.size()) {
    // Searches from the end of the previous placeholder, so substituted values are never scanned
    // again for placeholders.
    size_t open = tmpl.find("{{.", i);
    if (open == std::string_view::npos) break;
    size_t close = tmpl.find("}}", open);
    // An opening "{{." with no closing "}}" ends the scan. The tail, opener included, is then
    // appended as is below.
    if (close == std::string_view::npos) break;
    out.append(tmpl.substr(i, open - i));
    // The name is the text between "{{." and "}}", e.g. "min" for "{{.min}}".
    std::string_view name = tmpl.substr(open + 3, close - open - 3);
    std::string_view value = "<no value>";
    // The loop does not stop at the first match, so the last parameter with a given name wins. Add
    // in schema.cc relies on this by appending "field" after the caller's parameters.
    for (size_t k = 0; k < count; ++k)
      if (params[k].first == name) value = params[k].second;
    out.append(value);
    // Resumes just past the two closing braces.
    i = close + 2;
  }
  // Appends the text after the last placeholder, or the whole template when it has none.
  out.append(tmpl.substr(i));
  return out;
}

}  // namespace jsonschema
