// Go-style formatting of message templates (%v %s %d %q %t %f %T %%) used by the runner's
// quoted messages, and the default text form of values (lists in brackets, errors as messages).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"

namespace base {

// One formatting argument, converted from common types.
class FmtArg {
 public:
  enum class Kind { kString, kInt, kUint, kFloat, kBool, kList };

  FmtArg(const std::string& s) : kind_(Kind::kString), s_(s), type_("string") {}
  FmtArg(std::string_view s) : kind_(Kind::kString), s_(s), type_("string") {}
  FmtArg(const char* s) : kind_(Kind::kString), s_(s ? s : ""), type_("string") {}
  FmtArg(const Error& e) : kind_(Kind::kString), s_(e.message()), type_("*errors.errorString") {}
  FmtArg(bool b) : kind_(Kind::kBool), b_(b), type_("bool") {}
  FmtArg(double d) : kind_(Kind::kFloat), d_(d), type_("float64") {}
  FmtArg(float d) : kind_(Kind::kFloat), d_(d), type_("float32") {}
  template <typename T>
    requires(std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, bool>)
  FmtArg(T v) : kind_(Kind::kInt), i_(v), type_("int") {}
  template <typename T>
    requires(std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>)
  FmtArg(T v) : kind_(Kind::kUint), u_(v), type_("uint") {}
  FmtArg(const std::vector<std::string>& list) : kind_(Kind::kList), list_(list), type_("[]string") {}

  Kind kind() const { return kind_; }
  // The value's default text form (Go's %v).
  std::string Default() const;
  // Go's %q: a double-quoted, escaped text (other kinds: their default form quoted).
  std::string Quoted() const;
  std::string Decimal() const;
  const std::string& TypeName() const { return type_; }

 private:
  Kind kind_;
  std::string s_;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double d_ = 0;
  bool b_ = false;
  std::vector<std::string> list_;
  std::string type_;
};

std::string FormatArgs(std::string_view format, const std::vector<FmtArg>& args);

template <typename... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  return FormatArgs(format, std::vector<FmtArg>{FmtArg(args)...});
}

// Error made from a format, like Go's fmt.Errorf.
template <typename... Args>
Error Errorf(std::string_view format, const Args&... args) {
  return Error(Sprintf(format, args...));
}

// Go's strconv.Quote: double quotes with escapes; non-printable bytes as \x.., valid UTF-8 kept.
std::string Quote(std::string_view s);

// Go's text form of a float64 (%v): shortest representation, exponent for large values.
std::string FormatFloat(double d);

// Go's Duration.String(): "20s", "1m30s", "1.5s", "250ms", "0s".
std::string DurationString(std::chrono::nanoseconds d);

}  // namespace base
