// Error values and Result<T>: how every layer reports failure.
// An Error carries the message text and, where a caller decides on it, a kind.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

namespace base {

// What a caller may decide on. Callers test the kind, never the message text: the text is
// for people and may be reworded or wrapped.
enum class ErrorKind : uint8_t {
  kOther,        // nothing a caller acts on
  kNotFound,     // what was asked for is not there (a key, a suite folder, a process)
  kTimedOut,     // no answer within the limit
  kUnsupported,  // the operation does not apply to this product or host
  kOutOfRange,   // a number outside the range of its type
  kInvalid,      // the input is inconsistent and the user must mend it
  kDuplicate,    // an id that must be unique is given twice
  kHelp,         // the user asked for usage text: not a failure
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorKind kind = ErrorKind::kOther)
      : message_(std::move(message)), kind_(kind) {}

  const std::string& message() const { return message_; }
  // Go-style "%v" of an error: its message.
  const std::string& str() const { return message_; }
  ErrorKind kind() const { return kind_; }
  bool Is(ErrorKind kind) const { return kind_ == kind; }

  // "<context>: <cause>", the usual way a layer adds what it was doing; the kind stays.
  Error Wrap(const std::string& context) const { return Error(context + ": " + message_, kind_); }

  bool operator==(const Error& other) const = default;

 private:
  std::string message_;
  ErrorKind kind_ = ErrorKind::kOther;
};

// A value or the Error that prevented it. A class, not an alias, so that a result left
// unchecked is a compiler warning; it is a std::expected in every other respect.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
  using Expected = std::expected<T, Error>;

 public:
  using Expected::Expected;
  Result() = default;
  Result(const Expected& e) : Expected(e) {}
  Result(Expected&& e) : Expected(std::move(e)) {}

  // std::expected's comparisons, taken here: through the base class they are ambiguous.
  friend bool operator==(const Result& a, const Result& b) {
    return static_cast<const Expected&>(a) == static_cast<const Expected&>(b);
  }
  friend bool operator==(const Result& a, const std::unexpected<Error>& e) {
    return static_cast<const Expected&>(a) == e;
  }
  template <typename U>
    requires(!std::is_void_v<T> && !std::is_base_of_v<Expected, U> &&
             !std::is_same_v<U, std::unexpected<Error>>)
  friend bool operator==(const Result& a, const U& v) {
    return static_cast<const Expected&>(a) == v;
  }
};

// Result of an operation that yields nothing but may fail.
using Status = Result<void>;

inline std::unexpected<Error> Err(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> Err(ErrorKind kind, std::string message) {
  return std::unexpected<Error>(Error(std::move(message), kind));
}
inline std::unexpected<Error> Err(Error e) { return std::unexpected<Error>(std::move(e)); }

inline Status Ok() { return {}; }

// A fatal programming error ("panic"). Thrown, and caught only at the top of a task by
// RecoverPanic. The payload kind decides how the panic is described.
struct Panic {
  enum class Kind { kText, kError, kOther };
  Kind kind = Kind::kText;
  std::string value;      // the text, or the error's message
  std::string type_name;  // for kOther: the payload's type name

  static Panic Text(std::string s) { return Panic{Kind::kText, std::move(s), "string"}; }
  static Panic FromError(const Error& e) { return Panic{Kind::kError, e.message(), "*errors.errorString"}; }
  static Panic Other(std::string type_name) { return Panic{Kind::kOther, "", std::move(type_name)}; }
};

}  // namespace base
