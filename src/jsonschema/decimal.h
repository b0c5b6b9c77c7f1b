// Exact decimal numbers read from JSON number texts: comparison, integrality and divisibility
// without binary rounding, and the text forms the validator's messages print.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace jsonschema {

class Decimal {
 public:
  // Reads JSON number syntax; false for anything else.
  static bool Parse(std::string_view text, Decimal* out);

  bool IsZero() const { return digits_.empty(); }
  bool negative() const { return neg_; }
  // Position of the decimal point: the value is 0.<digits> times 10 to this power.
  int64_t point() const { return point_; }
  bool IsInteger() const;
  // -1, 0 or 1.
  int Compare(const Decimal& other) const;
  // Whether this divided by `m` (greater than zero) is a whole number.
  bool IsMultipleOf(const Decimal& m) const;
  // Ten significant digits in %g style: "65535", "0.1", "1e+10".
  std::string FormatG10() const;

 private:
  bool neg_ = false;
  std::string digits_;  // no leading or trailing zeros; empty for zero
  int64_t point_ = 0;
};

// A number text after a round trip through a 64-bit float, as the platform's JSON encoder
// writes it: "1", "0.5", "1e+21", "1e-7". A text beyond the float range is returned as is.
std::string FormatFloat64(std::string_view text);

// A plain decimal integer (optional '-') that fits 64 bits.
bool ParseInt64(std::string_view text, int64_t* out);

}  // namespace jsonschema
