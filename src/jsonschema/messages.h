// The runner's message table for schema validation: one template per message kind, with
// parameters named in double braces ({{.name}}), and the filler that completes them.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace jsonschema {

enum class MessageKind {
  kRequired,
  kInvalidType,
  kNumberAnyOf,
  kNumberOneOf,
  kNumberAllOf,
  kNumberNot,
  kMissingDependency,
  kInternal,
  kEnum,
  kArrayNoAdditionalItems,
  kArrayNotEnoughItems,
  kArrayMinItems,
  kArrayMaxItems,
  kUnique,
  kArrayMinProperties,
  kArrayMaxProperties,
  kAdditionalPropertyNotAllowed,
  kInvalidPropertyPattern,
  kStringGTE,
  kStringLTE,
  kDoesNotMatchPattern,
  kDoesNotMatchFormat,
  kMultipleOf,
  kNumberGTE,
  kNumberGT,
  kNumberLTE,
  kNumberLT,
  kRegexPattern,
  kGreaterThanZero,
  kMustBeOfA,
  kMustBeOfAn,
  kCannotBeUsedWithout,
  kCannotBeGT,
  kMustBeOfType,
  kMustBeValidRegex,
  kMustBeValidFormat,
  kMustBeGTEZero,
  kKeyCannotBeGreaterThan,
  kKeyItemsMustBeOfType,
  kKeyItemsMustBeUnique,
  kReferenceMustBeCanonical,
  kNotAValidType,
  kDuplicated,
  kHttpBadStatus,
  kErrorFormat,
  kParseError,
};

// The kind's name as the table lists it ("Required", "NumberOneOf").
std::string_view MessageKindName(MessageKind kind);

// The template installed for the kind. Every kind keeps the validator's standard English
// text except NumberOneOf, which reads "Does not match a valid configuration format".
std::string_view MessageTemplate(MessageKind kind);

using MessageParam = std::pair<std::string_view, std::string_view>;
using MessageParams = std::initializer_list<MessageParam>;

// Fills {{.name}} placeholders with the named parameters; unknown names print "<no value>".
std::string FillTemplate(std::string_view tmpl, const MessageParam* params, size_t count);
inline std::string FillTemplate(std::string_view tmpl, MessageParams params) {
  return FillTemplate(tmpl, params.begin(), params.size());
}

inline std::string Message(MessageKind kind, MessageParams params = {}) {
  return FillTemplate(MessageTemplate(kind), params);
}

}  // namespace jsonschema
