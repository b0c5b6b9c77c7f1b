// Request and reply records of the cloud operations: the member kinds they are made of and
// their readable one-line text form ("{ThingName: "t1", KeyPair: {PrivateKey: <redacted>}}").
// A record lists its members once, in a static Members(self, visitor) function; printing
// (here) and the JSON codec (record_json.h, for .cc files only) both walk that list.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/format.h"

namespace nimbus {

// Whether a reply member must be present: members that callers read are required, so a reply
// without them fails to decode instead of handing out an empty value.
enum class Need { kOptional, kRequired };
inline constexpr Need kRequired = Need::kRequired;

// Byte members: Base64 text on the wire, printed by size only (payloads, archives).
struct Bytes {
  std::string data{};
  bool operator==(const Bytes&) const = default;
};

// Members that are never printed (private keys).
struct Secret {
  std::string value{};
  bool operator==(const Secret&) const = default;
};

// A member whose shape the callers do not read (time stamps, free-form documents): kept as
// compact JSON text and sent back as the JSON it holds.
struct JsonText {
  std::string text{};
  bool operator==(const JsonText&) const = default;
};

// Reply of operations that answer an empty object.
struct Empty {
  template <typename S, typename V>
  static void Members(S&, V&) {}
  std::string String() const { return "{}"; }
};

template <typename T>
concept Record = requires(const T& t, int& v) { T::Members(t, v); };

namespace detail {

class Printer {
 public:
  template <typename T>
  void operator()(const char* name, const T& value, Need = Need::kOptional) {
    if constexpr (requires { value.has_value(); }) {
      if (!value) return;  // unset optional members are left out
    }
    out_ += first_ ? "" : ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    Value(value);
  }

  template <typename R>
  static std::string Print(const R& record) {
    Printer p;
    p.out_ = "{";
    R::Members(record, p);
    p.out_ += "}";
    return p.out_;
  }

 private:
  void Value(const std::string& s) { out_ += base::Quote(s); }
  void Value(bool b) { out_ += b ? "true" : "false"; }
  void Value(int v) { out_ += std::to_string(v); }
  void Value(int64_t v) { out_ += std::to_string(v); }
  void Value(const Bytes& b) { out_ += "<" + std::to_string(b.data.size()) + " bytes>"; }
  void Value(const Secret& s) { out_ += s.value.empty() ? "\"\"" : "<redacted>"; }
  void Value(const JsonText& j) { out_ += j.text.empty() ? "null" : j.text; }
  template <typename T>
  void Value(const std::optional<T>& v) {
    Value(*v);
  }
  template <typename T>
  void Value(const std::vector<T>& items) {
    out_ += "[";
    for (size_t i = 0; i < items.size(); ++i) {
      if (i) out_ += ", ";
      Value(items[i]);
    }
    out_ += "]";
  }
  template <typename T>
  void Value(const std::map<std::string, T>& items) {
    out_ += "{";
    bool first = true;
    for (const auto& [k, v] : items) {
      out_ += first ? "" : ", ";
      first = false;
      out_ += base::Quote(k) + ": ";
      Value(v);
    }
    out_ += "}";
  }
  template <Record R>
  void Value(const R& r) {
    out_ += Print(r);
  }

  std::string out_;
  bool first_ = true;
};

}  // namespace detail

// The one-line text form of a record, for debug log lines ("%v").
template <typename R>
std::string PrintRecord(const R& record) {
  return detail::Printer::Print(record);
}

// Paging members shared by list operations that take nothing else.
struct ListInput {
  std::optional<std::string> next_token{};
  std::optional<int> max_results{};

  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("NextToken", s.next_token);
    v("MaxResults", s.max_results);
  }
  std::string String() const { return PrintRecord(*this); }
};

}  // namespace nimbus
