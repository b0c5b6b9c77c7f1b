// Error values and Result<T>: how every layer reports failure.
// An Error carries the message text; layers wrap a cause into their own message.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace base {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  const std::string& message() const { return message_; }
  // Go-style "%v" of an error: its message.
  const std::string& str() const { return message_; }

  // "<context>: <cause>", the usual way a layer adds what it was doing.
  Error Wrap(const std::string& context) const { return Error(context + ": " + message_); }

  bool operator==(const Error& other) const = default;

 private:
  std::string message_;
};

template <typename T>
using Result = std::expected<T, Error>;

// Result of an operation that yields nothing but may fail.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Err(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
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
