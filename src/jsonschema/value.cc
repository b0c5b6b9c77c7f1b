/*
 * Holds the JSON value tree, the parsers that fill it, UTF-8 helpers and a canonical writer.
 * ParseAll first runs Builder, a one-pass parser without recursion. Only when Builder refuses does
 * ParseAllScanned step bytes through Scanner, which finds the fault and words a syntax error with
 * its offset; an accepted text is then built again through BuildChecked. ParseFirst uses Scanner
 * to find where the first value ends and builds only that prefix. Canonical writes a tree back
 * with sorted keys and escaped strings.
 */
#include "jsonschema/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "jsonschema/decimal.h"

namespace jsonschema {

Value Value::Bool(bool b) {
  Value v;
  v.kind_ = Kind::kBool;
  v.bool_ = b;
  return v;
}

// Numbers keep their source text; they are checked against the double range and formatted only
// where they are read (FitsFloat64, FormatFloat64).
Value Value::Number(std::string text) {
  Value v;
  v.kind_ = Kind::kNumber;
  v.text_ = std::move(text);
  return v;
}

Value Value::String(std::string s) {
  Value v;
  v.kind_ = Kind::kString;
  v.text_ = std::move(s);
  return v;
}

Value Value::Array() {
  Value v;
  v.kind_ = Kind::kArray;
  return v;
}

Value Value::Object() {
  Value v;
  v.kind_ = Kind::kObject;
  return v;
}

// Linear scan in member order that returns the first match; in a tree built here, Dedupe has
// already left each key at most once per object.
const Value* Value::Find(std::string_view key) const {
  for (const auto& m : members_)
    if (m.first == key) return &m.second;
  return nullptr;
}

// Gives the length of the UTF-8 sequence at i, or 1 when the bytes there are not a valid sequence.
// A loop stepping by it therefore visits every byte and counts each bad byte as one character. The
// narrower second-byte bounds after 0xE0, 0xED, 0xF0 and 0xF4 refuse overlong forms, encoded
// surrogates and values past U+10FFFF. For example, C3 A9 gives 2, and C3 followed by a space
// gives 1.
size_t RuneWidth(std::string_view s, size_t i) {
  auto b = [&](size_t k) -> unsigned { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  unsigned c = b(i);
  auto cont = [&](size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) { return k < s.size() && b(k) >= lo && b(k) <= hi; };
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 1;
  if (c >= 0xE0 && c <= 0xEF) {
    unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    return cont(i + 1, lo, hi) && cont(i + 2) ? 3 : 1;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    return cont(i + 1, lo, hi) && cont(i + 2) && cont(i + 3) ? 4 : 1;
  }
  return 1;
}

// Counts characters the same way LineAndCharacter steps through a text, so each invalid byte
// counts as one.
size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i += RuneWidth(s, i)) ++n;
  return n;
}

namespace {

// Encodes a code point in 1 to 4 bytes. Every caller here passes at most 0x10FFFF, and lone
// surrogates are replaced in String before they get here.
void AppendRune(std::string& out, uint32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

// Written in place of each invalid byte and each lone surrogate escape, and it sets repaired_.
constexpr uint32_t kReplacement = 0xFFFD;

// A byte as the scanner's messages show it: the byte read as a code point, quoted with
// single quotes and Go-style escapes.
std::string QuoteChar(unsigned char c) {
  // Quotes are handled before the general path: a single quote needs a backslash inside single
  // quotes, but a double quote does not.
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string s = "'";
  char buf[8];
  switch (c) {
    case '\\': s += "\\\\"; break;
    case '\a': s += "\\a"; break;
    case '\b': s += "\\b"; break;
    case '\f': s += "\\f"; break;
    case '\n': s += "\\n"; break;
    case '\r': s += "\\r"; break;
    case '\t': s += "\\t"; break;
    case '\v': s += "\\v"; break;
    default:
      // Other ASCII controls and DEL become \xNN; for example, byte 0x01 gives '\x01', as the test
      // expects.
      if (c < 0x20 || c == 0x7F) {
        std::snprintf(buf, sizeof buf, "\\x%02x", c);
        s += buf;
      } else if (c < 0x80) {
        s += static_cast<char>(c);
      } else if (c < 0xA1 || c == 0xAD) {  // C1 controls, no-break space, soft hyphen
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        s += buf;
      } else {
        // From 0xA1 up, the byte is written as the code point of the same value in UTF-8, so a
        // stray byte 0xC3 shows as a two-byte character.
        AppendRune(s, c);
      }
  }
  return s + "'";
}

// Only the four JSON blanks count; a vertical tab or form feed outside a string is a syntax error.
bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsHex(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The byte-at-a-time JSON scanner. Its states, messages and offsets follow the reference
// decoder of the runner's original platform, so syntax errors read exactly as users know them.
class Scanner {
 public:
  // What a byte did. In this file, callers act only on kEnd, kEndObject, kEndArray and kError.
  enum Op { kContinue, kBeginLiteral, kBeginObject, kObjectKey, kObjectValue, kEndObject, kBeginArray,
            kArrayValue, kEndArray, kSkipSpace, kEnd, kError };

  bool failed() const { return failed_; }
  const std::string& error() const { return err_; }
  int64_t error_offset() const { return err_offset_; }
  bool end_top() const { return end_top_; }

  // Counts the byte before dispatching, so an error's offset falls just past the bad byte. In "[1
  // 2]" the '2' is the fourth byte, so the offset is 4 and the character is 3.
  Op Step(unsigned char c) {
    ++bytes_;
    return Dispatch(c);
  }

  // End of input: completes a trailing number, or reports what is missing.
  Op Eof() {
    if (failed_) return kError;
    if (end_top_) return kEnd;
    // This blank is not counted. It completes a trailing number such as "7", but in an unfinished
    // literal or number it raises that state's error: "[tru" reports ' ' at offset 4.
    Dispatch(' ');
    if (end_top_) return kEnd;
    // Reached when the blank was accepted but no top value is complete, as with empty input or an
    // array still open.
    if (!failed_) SetError("unexpected end of JSON input");
    return kError;
  }

  // Steps a blank without counting it, as the stream decoder does to close a value.
  Op StepBlank() { return Dispatch(' '); }

 private:
  // kNeg follows '-', k1 is inside digits that began with 1-9, and k0 follows a leading 0. kDot
  // and kDot0 cover the fraction, and kE, kESign and kE0 the exponent. The letter states track the
  // spelling of true, false and null, and kStateError holds after the first fault.
  enum State { kBeginValueOrEmpty, kBeginValue, kBeginStringOrEmpty, kBeginString, kEndValue, kEndTop,
               kInString, kInStringEsc, kInStringEscU, kInStringEscU1, kInStringEscU12, kInStringEscU123,
               kNeg, k1, k0, kDot, kDot0, kE, kESign, kE0, kT, kTr, kTru, kF, kFa, kFal, kFals, kN, kNu,
               kNul, kStateError };
  // One entry per open container, saying which bytes may follow the value just read.
  enum Parse : uint8_t { kParseObjectKey, kParseObjectValue, kParseArrayValue };

  // Keeps only the first error, with bytes_ at that moment as its offset.
  void SetError(std::string msg) {
    if (failed_) return;
    failed_ = true;
    err_ = std::move(msg);
    err_offset_ = bytes_;
  }
  Op Error(unsigned char c, const char* context) {
    step_ = kStateError;
    SetError("invalid character " + QuoteChar(c) + " " + context);
    return kError;
  }

  // The level is pushed before the check, so the count includes it and the (kMaxNestingDepth+1)th
  // open bracket fails.
  Op Push(unsigned char c, Parse p, Op success) {
    parse_.push_back(p);
    if (parse_.size() <= static_cast<size_t>(kMaxNestingDepth)) return success;
    return Error(c, "exceeded max depth");
  }
  // Closing the outermost container completes the top value, so any later non-blank goes to
  // EndTop.
  void Pop() {
    parse_.pop_back();
    if (parse_.empty()) {
      step_ = kEndTop;
      end_top_ = true;
    } else {
      step_ = kEndValue;
    }
  }

  Op Literal(unsigned char c, unsigned char want, State next, const char* context) {
    if (c == want) {
      step_ = next;
      return kContinue;
    }
    return Error(c, context);
  }

  // A leading '0' goes to k0, which takes no further digits, so "[01]" fails at '1' with "after
  // array element".
  Op BeginValue(unsigned char c) {
    if (IsSpace(c)) return kSkipSpace;
    switch (c) {
      case '{': step_ = kBeginStringOrEmpty; return Push(c, kParseObjectKey, kBeginObject);
      case '[': step_ = kBeginValueOrEmpty; return Push(c, kParseArrayValue, kBeginArray);
      case '"': step_ = kInString; return kBeginLiteral;
      case '-': step_ = kNeg; return kBeginLiteral;
      case '0': step_ = k0; return kBeginLiteral;
      case 't': step_ = kT; return kBeginLiteral;
      case 'f': step_ = kF; return kBeginLiteral;
      case 'n': step_ = kN; return kBeginLiteral;
    }
    if (c >= '1' && c <= '9') {
      step_ = k1;
      return kBeginLiteral;
    }
    return Error(c, "looking for beginning of value");
  }

  Op BeginString(unsigned char c) {
    if (IsSpace(c)) return kSkipSpace;
    if (c == '"') {
      step_ = kInString;
      return kBeginLiteral;
    }
    return Error(c, "looking for beginning of object key string");
  }

  // Receives the first byte after a value. With no container open, that value was the top one and
  // the byte is judged by EndTop.
  Op EndValue(unsigned char c) {
    if (parse_.empty()) {
      step_ = kEndTop;
      end_top_ = true;
      return EndTop(c);
    }
    if (IsSpace(c)) {
      step_ = kEndValue;
      return kSkipSpace;
    }
    switch (parse_.back()) {
      case kParseObjectKey:
        if (c == ':') {
          // Each object entry switches between key and value: ':' sets it to kParseObjectValue,
          // and ',' sets it back to kParseObjectKey.
          parse_.back() = kParseObjectValue;
          step_ = kBeginValue;
          return kObjectKey;
        }
        return Error(c, "after object key");
      case kParseObjectValue:
        if (c == ',') {
          parse_.back() = kParseObjectKey;
          step_ = kBeginString;
          return kObjectValue;
        }
        if (c == '}') {
          Pop();
          return kEndObject;
        }
        return Error(c, "after object key:value pair");
      case kParseArrayValue:
        if (c == ',') {
          step_ = kBeginValue;
          return kArrayValue;
        }
        if (c == ']') {
          Pop();
          return kEndArray;
        }
        return Error(c, "after array element");
    }
    return Error(c, "");
  }

  Op EndTop(unsigned char c) {
    // A non-blank after the value is reported, but the value itself is complete.
    if (!IsSpace(c)) Error(c, "after top-level value");
    // Returns kEnd even when it recorded an error. ParseAllScanned checks failed(), while
    // ParseFirst treats kEnd as the end of the first value and ignores what follows.
    return kEnd;
  }

  // Shared by the integer states: '.' or an exponent continues the number, and any other byte ends
  // it and is read again as the byte after a value.
  Op Zero(unsigned char c) {
    if (c == '.') {
      step_ = kDot;
      return kContinue;
    }
    if (c == 'e' || c == 'E') {
      step_ = kE;
      return kContinue;
    }
    return EndValue(c);
  }

  Op ESign(unsigned char c) {
    if (c >= '0' && c <= '9') {
      step_ = kE0;
      return kContinue;
    }
    return Error(c, "in exponent of numeric literal");
  }

  Op Dispatch(unsigned char c) {
    switch (step_) {
      case kBeginValueOrEmpty:
        if (IsSpace(c)) return kSkipSpace;
        // An empty array closes at once: EndValue sees kParseArrayValue on top and pops.
        if (c == ']') return EndValue(c);
        return BeginValue(c);
      case kBeginValue: return BeginValue(c);
      case kBeginStringOrEmpty:
        if (IsSpace(c)) return kSkipSpace;
        if (c == '}') {
          // Setting the entry to expect a value is what lets EndValue accept '}' for an empty
          // object.
          parse_.back() = kParseObjectValue;
          return EndValue(c);
        }
        return BeginString(c);
      case kBeginString: return BeginString(c);
      case kEndValue: return EndValue(c);
      case kEndTop: return EndTop(c);
      case kInString:
        if (c == '"') {
          step_ = kEndValue;
          return kContinue;
        }
        if (c == '\\') {
          step_ = kInStringEsc;
          return kContinue;
        }
        // Raw bytes below 0x20, a line feed included, are refused inside strings. Bytes from 0x80
        // up pass without a UTF-8 check; the builder repairs invalid ones.
        if (c < 0x20) return Error(c, "in string literal");
        return kContinue;
      case kInStringEsc:
        switch (c) {
          case 'b': case 'f': case 'n': case 'r': case 't': case '\\': case '/': case '"':
            step_ = kInString;
            return kContinue;
          case 'u':
            step_ = kInStringEscU;
            return kContinue;
        }
        return Error(c, "in string escape code");
      case kInStringEscU:
      case kInStringEscU1:
      case kInStringEscU12:
      case kInStringEscU123:
        if (IsHex(c)) {
          // The four hex states are consecutive in State, so +1 moves to the next one; after the
          // fourth digit the string resumes.
          step_ = step_ == kInStringEscU123 ? kInString : static_cast<State>(step_ + 1);
          return kContinue;
        }
        return Error(c, "in \\u hexadecimal character escape");
      case kNeg:
        if (c == '0') {
          step_ = k0;
          return kContinue;
        }
        if (c >= '1' && c <= '9') {
          step_ = k1;
          return kContinue;
        }
        return Error(c, "in numeric literal");
      case k1:
        if (c >= '0' && c <= '9') return kContinue;
        return Zero(c);
      case k0: return Zero(c);
      case kDot:
        if (c >= '0' && c <= '9') {
          step_ = kDot0;
          return kContinue;
        }
        return Error(c, "after decimal point in numeric literal");
      case kDot0:
        if (c >= '0' && c <= '9') return kContinue;
        if (c == 'e' || c == 'E') {
          step_ = kE;
          return kContinue;
        }
        return EndValue(c);
      case kE:
        if (c == '+' || c == '-') {
          step_ = kESign;
          return kContinue;
        }
        return ESign(c);
      case kESign: return ESign(c);
      case kE0:
        if (c >= '0' && c <= '9') return kContinue;
        return EndValue(c);
      case kT: return Literal(c, 'r', kTr, "in literal true (expecting 'r')");
      case kTr: return Literal(c, 'u', kTru, "in literal true (expecting 'u')");
      case kTru: return Literal(c, 'e', kEndValue, "in literal true (expecting 'e')");
      case kF: return Literal(c, 'a', kFa, "in literal false (expecting 'a')");
      case kFa: return Literal(c, 'l', kFal, "in literal false (expecting 'l')");
      case kFal: return Literal(c, 's', kFals, "in literal false (expecting 's')");
      case kFals: return Literal(c, 'e', kEndValue, "in literal false (expecting 'e')");
      case kN: return Literal(c, 'u', kNu, "in literal null (expecting 'u')");
      case kNu: return Literal(c, 'l', kNul, "in literal null (expecting 'l')");
      case kNul: return Literal(c, 'l', kEndValue, "in literal null (expecting 'l')");
      case kStateError: return kError;
    }
    return kError;
  }

  State step_ = kBeginValue;
  // Holds Parse values, one per open container; its size is the nesting depth compared in Push.
  std::vector<uint8_t> parse_;
  bool end_top_ = false;
  bool failed_ = false;
  std::string err_;
  int64_t err_offset_ = 0;
  // Bytes taken by Step so far; StepBlank and the blank in Eof are not counted, so offsets match
  // positions in the text.
  int64_t bytes_ = 0;
};

int Hex4(std::string_view s, size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int r = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    char c = s[k];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return -1;
    r = r * 16 + d;
  }
  return r;
}

// Builds the tree without recursion, checking the grammar as it goes. It refuses whatever
// the scanner refuses (and, in the one-pass mode, a document nested close to the limit), but
// says nothing of where or why: the scanner words syntax errors.
class Builder {
 public:
  // kNotAccepted leaves err untouched and means the text was refused; kNumberTooBig has already
  // filled err.
  enum Outcome { kBuilt, kNotAccepted, kNumberTooBig };

  Builder(std::string_view s, bool refuse_big_numbers, bool limit_depth)
      : s_(s), refuse_big_(refuse_big_numbers), limit_depth_(limit_depth) {}

  // Whether a string held an invalid UTF-8 byte or a lone surrogate, now U+FFFD.
  bool repaired() const { return repaired_; }

  // First places a value at slot. An opened container that is not empty is pushed, and slot moves
  // to its first element. After a complete value, the inner loop reads ',' or the closing bracket
  // of each open container, from the innermost outward.
  Outcome Build(Value* out, ParseError* err) {
    Value root;
    std::vector<Value*> stack;
    Value* slot = &root;
    while (true) {
      SkipSpace();
      // Covers empty input and text that ends where a value is expected.
      if (i_ >= s_.size()) return kNotAccepted;
      char c = s_[i_];
      bool closed = false;
      if (c == '{' || c == '[') {
        // Near the limit the scanner decides, with its own count of the levels.
        if (limit_depth_ && stack.size() + 2 >= static_cast<size_t>(kMaxNestingDepth)) return kNotAccepted;
        *slot = c == '{' ? Value::Object() : Value::Array();
        ++i_;
        SkipSpace();
        if (i_ >= s_.size()) return kNotAccepted;
        // An empty container is complete at once and never goes on the stack, so it needs no
        // Dedupe.
        if (s_[i_] == (c == '{' ? '}' : ']')) {
          ++i_;
          closed = true;
        } else {
          // Pointers on the stack stay valid because a container's vector grows only after every
          // deeper container has been popped.
          stack.push_back(slot);
          slot = NewSlot(slot);
          if (!slot) return kNotAccepted;
        }
      } else {
        Outcome o = Scalar(slot, err);
        if (o != kBuilt) return o;
        closed = true;
      }
      if (!closed) continue;
      // Walk up through the containers this value completes.
      bool more = false;
      // Each turn reads one ',' or closing bracket; a ',' opens the container's next slot and goes
      // back to reading a value.
      while (!stack.empty()) {
        Value* top = stack.back();
        SkipSpace();
        if (i_ >= s_.size()) return kNotAccepted;
        char next = s_[i_++];
        if (next == ',') {
          slot = NewSlot(top);
          if (!slot) return kNotAccepted;
          more = true;
          break;
        }
        if (next != (top->is_object() ? '}' : ']')) return kNotAccepted;
        // Duplicates are merged as the object closes, so it is final before its parent goes on.
        if (top->is_object()) Dedupe(top);
        stack.pop_back();
      }
      if (!more) break;
    }
    SkipSpace();
    // Text after the top value is refused here; the scanner then reports it as coming after the
    // top-level value.
    if (i_ != s_.size()) return kNotAccepted;
    *out = std::move(root);
    return kBuilt;
  }

 private:
  void SkipSpace() {
    while (i_ < s_.size() && IsSpace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }

  // The next element's place in `container`, its key and ':' read; nullptr on bad text.
  Value* NewSlot(Value* container) {
    // Most containers in configuration files are small: one allocation holds them.
    constexpr size_t kFirstCapacity = 4;
    if (container->is_array()) {
      auto& items = container->items();
      // Each container reserves its first four places when it gets its first element.
      if (items.empty()) items.reserve(kFirstCapacity);
      items.emplace_back();
      return &items.back();
    }
    SkipSpace();
    std::string key;
    if (!String(&key)) return nullptr;
    SkipSpace();
    if (i_ >= s_.size() || s_[i_] != ':') return nullptr;
    ++i_;
    auto& members = container->members();
    if (members.empty()) members.reserve(kFirstCapacity);
    members.emplace_back(std::move(key), Value());
    return &members.back().second;
  }

  // A repeated key keeps its first place and takes the last value.
  static void Dedupe(Value* obj) {
    auto& m = obj->members();
    // Under two members there can be no repeats.
    if (m.size() < 2) return;
    std::vector<bool> drop(m.size(), false);
    bool any = false;
    auto merge = [&](size_t first, size_t k) {
      m[first].second = std::move(m[k].second);
      drop[k] = true;
      any = true;
    };
    // Up to 8 members use a quadratic scan, with no map to build. For keys b, a, b, a, the first b
    // takes the third value and the first a takes the fourth, and the result is b then a.
    if (m.size() <= 8) {
      for (size_t k = 1; k < m.size(); ++k)
        for (size_t j = 0; j < k; ++j)
          if (!drop[j] && m[j].first == m[k].first) {
            merge(j, k);
            break;
          }
    } else {
      // The key views point into m and stay valid, because merges move only values and m is
      // replaced only after the scan.
      std::unordered_map<std::string_view, size_t> pos;
      pos.reserve(m.size());
      for (size_t k = 0; k < m.size(); ++k) {
        // emplace keeps the first index, so each later repeat merges into the first place.
        auto [it, inserted] = pos.emplace(m[k].first, k);
        if (!inserted) merge(it->second, k);
      }
    }
    if (!any) return;
    // Rebuilds the list without the dropped entries, keeping the order of first places.
    std::vector<Member> kept;
    kept.reserve(m.size());
    for (size_t k = 0; k < m.size(); ++k)
      if (!drop[k]) kept.push_back(std::move(m[k]));
    m = std::move(kept);
  }

  // A string literal at i_, decoded into `out`: escapes resolved, each invalid UTF-8 byte and
  // lone surrogate as U+FFFD. False on a control character, a bad escape or a missing quote.
  bool String(std::string* out) {
    if (i_ >= s_.size() || s_[i_] != '"') return false;
    ++i_;
    while (true) {
      // Plain bytes and well-formed UTF-8 sequences are copied a run at a time.
      size_t run = i_;
      while (run < s_.size()) {
        unsigned char c = s_[run];
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
          ++run;
        } else if (c >= 0x80) {
          size_t w = RuneWidth(s_, run);
          // A width of 1 here means an invalid byte, so the run stops and the byte is replaced
          // below.
          if (w == 1) break;
          run += w;
        } else {
          break;
        }
      }
      out->append(s_.substr(i_, run - i_));
      i_ = run;
      if (i_ >= s_.size()) return false;
      unsigned char c = s_[i_];
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {  // a byte that starts no valid sequence
        repaired_ = true;
        AppendRune(*out, kReplacement);
        ++i_;
        continue;
      }
      // A backslash.
      if (i_ + 1 >= s_.size()) return false;
      char e = s_[i_ + 1];
      switch (e) {
        case 'b': *out += '\b'; i_ += 2; continue;
        case 'f': *out += '\f'; i_ += 2; continue;
        case 'n': *out += '\n'; i_ += 2; continue;
        case 'r': *out += '\r'; i_ += 2; continue;
        case 't': *out += '\t'; i_ += 2; continue;
        case '"': case '\\': case '/': *out += e; i_ += 2; continue;
        case 'u': break;
        default: return false;
      }
      int r = Hex4(s_, i_);
      if (r < 0) return false;
      i_ += 6;
      if (r >= 0xD800 && r < 0xE000) {
        int r2 = Hex4(s_, i_);
        if (r < 0xDC00 && r2 >= 0xDC00 && r2 < 0xE000) {
          AppendRune(*out, 0x10000 + ((r - 0xD800) << 10) + (r2 - 0xDC00));
          i_ += 6;
          continue;
        }
        // A low surrogate alone, or a high one without a low escape after it, becomes U+FFFD; any
        // following escape is read on the next turn.
        r = kReplacement;
        repaired_ = true;
      }
      AppendRune(*out, r);
    }
  }

  bool Word(std::string_view w) {
    // Compares the exact spelling; "tru" at the end of the input fails here, since the substring
    // is shorter.
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }

  bool Digits() {
    size_t from = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    return i_ > from;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  bool NumberText() {
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    if (i_ >= s_.size()) return false;
    // A leading 0 takes no more digits, so "01" stops after the 0 and the 1 is refused later as
    // stray text.
    if (s_[i_] == '0') {
      ++i_;
    } else if (!Digits()) {
      return false;
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (!Digits()) return false;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!Digits()) return false;
    }
    return true;
  }

  // Anything that is not a string, a literal or number text is refused, including '-' with no
  // digits.
  Outcome Scalar(Value* slot, ParseError* err) {
    char c = s_[i_];
    if (c == '"') {
      std::string text;
      if (!String(&text)) return kNotAccepted;
      *slot = Value::String(std::move(text));
      return kBuilt;
    }
    if (c == 't' || c == 'f' || c == 'n') {
      if (Word("true")) {
        *slot = Value::Bool(true);
      } else if (Word("false")) {
        *slot = Value::Bool(false);
      } else if (Word("null")) {
        *slot = Value::Null();
      } else {
        return kNotAccepted;
      }
      return kBuilt;
    }
    size_t start = i_;
    if (!NumberText()) return kNotAccepted;
    std::string text(s_.substr(start, i_ - start));
    // Only numbers that overflow a double are refused, with the offset just past the number;
    // ParseJson shows this message after its "invalid" prefix.
    if (refuse_big_ && !FitsFloat64(text)) {
      err->kind = ParseError::Kind::kOther;
      err->message = "json: cannot unmarshal number " + text + " into Go value of type float64";
      err->offset = static_cast<int64_t>(i_);
      return kNumberTooBig;
    }
    *slot = Value::Number(std::move(text));
    return kBuilt;
  }

  static bool FitsFloat64(const std::string& text) {
    double d;
    // from_chars reports both overflow and underflow as result_out_of_range, so Decimal tells them
    // apart: 1e-400 is kept and 1e400 refused.
    auto r = std::from_chars(text.data(), text.data() + text.size(), d);
    if (r.ec != std::errc::result_out_of_range) return true;
    // Only overflow is refused; a value too small to represent reads as zero.
    Decimal dec;
    return !Decimal::Parse(text, &dec) || dec.IsZero() || dec.point() <= 0;
  }

  // A view, so the text must outlive the Builder.
  std::string_view s_;
  bool refuse_big_;
  bool limit_depth_;
  bool repaired_ = false;
  // Read position; each helper moves it past what it consumed.
  size_t i_ = 0;
};

// The tree of a text the scanner has accepted.
bool BuildChecked(std::string_view text, bool refuse_big_numbers, Value* out, ParseError* err, bool* repaired) {
  // Depth is not limited here, because the scanner has already refused text nested too deep.
  Builder b(text, refuse_big_numbers, false);
  switch (b.Build(out, err)) {
    case Builder::kBuilt:
      if (repaired) *repaired = b.repaired();
      return true;
    // Scalar has already filled err.
    case Builder::kNumberTooBig: return false;
    case Builder::kNotAccepted: break;
  }
  // The builder and the scanner read the grammar alike: this is a fault of the parser.
  err->kind = ParseError::Kind::kOther;
  err->message = "the parser refused a document its syntax check accepted";
  err->offset = 0;
  return false;
}

}  // namespace

bool ParseAll(std::string_view text, Value* out, ParseError* err, bool* repaired) {
  // One pass checks the text as it builds the tree. Only a text it does not take goes
  // through the scanner, which finds the fault and words the error, and then the builder.
  Builder b(text, true, true);
  if (b.Build(out, err) == Builder::kBuilt) {
    if (repaired) *repaired = b.repaired();
    return true;
  }
  *out = Value();
  *err = ParseError();
  // The fallback starts from reset outputs, since the failed build may have left a partial tree or
  // a number error.
  return ParseAllScanned(text, out, err, repaired);
}

// Runs the scanner first. A syntax error becomes kSyntax with the scanner's offset, the byte count
// just past the fault, and only an accepted text is built.
bool ParseAllScanned(std::string_view text, Value* out, ParseError* err, bool* repaired) {
  Scanner sc;
  for (unsigned char c : text) {
    if (sc.Step(c) == Scanner::kError) break;
  }
  // Eof runs only when no error came earlier; it completes a trailing number or reports what is
  // missing.
  if (sc.failed() || sc.Eof() == Scanner::kError) {
    err->kind = ParseError::Kind::kSyntax;
    err->message = sc.error();
    err->offset = sc.error_offset();
    return false;
  }
  return BuildChecked(text, true, out, err, repaired);
}

// Reads the first value and ignores what follows. A scalar ends at the byte that ends it, and a
// container ends at its closing bracket, which is found by stepping one uncounted blank.
bool ParseFirst(std::string_view text, Value* out, ParseError* err) {
  Scanner sc;
  size_t end = text.size();
  bool done = false;
  for (size_t i = 0; i < text.size(); ++i) {
    Scanner::Op op = sc.Step(static_cast<unsigned char>(text[i]));
    if (op == Scanner::kEnd) {  // the value ended before this byte
      end = i;
      done = true;
      break;
    }
    // When this bracket closes the top value, the blank gets kEnd; inside, the blank is only
    // skipped and leaves the state unchanged.
    if ((op == Scanner::kEndObject || op == Scanner::kEndArray) && sc.StepBlank() == Scanner::kEnd) {
      end = i + 1;
      done = true;
      break;
    }
    if (op == Scanner::kError) {
      err->kind = ParseError::Kind::kSyntax;
      err->message = sc.error();
      err->offset = sc.error_offset();
      return false;
    }
  }
  // No value finished inside the text. A blank still completes a trailing scalar such as "12".
  // Otherwise, all-blank input gives kEndOfInput ("EOF") and a partial value gives kUnexpectedEnd.
  if (!done && sc.StepBlank() != Scanner::kEnd) {
    bool blank = std::all_of(text.begin(), text.end(), [](char c) { return IsSpace(static_cast<unsigned char>(c)); });
    err->kind = blank ? ParseError::Kind::kEndOfInput : ParseError::Kind::kUnexpectedEnd;
    err->message = blank ? "EOF" : "unexpected EOF";
    err->offset = static_cast<int64_t>(text.size());
    return false;
  }
  // Numbers are not checked against the double range on this path.
  return BuildChecked(text.substr(0, end), false, out, err, nullptr);
}

namespace {

void AppendCanonicalString(std::string& out, std::string_view s) {
  static const char* kHex = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    if (c < 0x80) {
      switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    size_t w = RuneWidth(s, i);
    if (w == 1) {
      out += "\\ufffd";
    } else if (s.substr(i, w) == "\xE2\x80\xA8") {
      out += "\\u2028";
    } else if (s.substr(i, w) == "\xE2\x80\xA9") {
      out += "\\u2029";
    } else {
      out.append(s.substr(i, w));
    }
    i += w;
  }
  out += '"';
}

// Recursive, one call per nesting level. Arrays keep their order, and object members are written
// in sorted key order.
void AppendCanonical(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull: out += "null"; return;
    case Value::Kind::kBool: out += v.boolean() ? "true" : "false"; return;
    case Value::Kind::kNumber: out += FormatFloat64(v.text()); return;
    case Value::Kind::kString: AppendCanonicalString(out, v.text()); return;
    case Value::Kind::kArray:
      out += '[';
      for (size_t i = 0; i < v.items().size(); ++i) {
        if (i) out += ',';
        AppendCanonical(out, v.items()[i]);
      }
      out += ']';
      return;
    case Value::Kind::kObject: {
      std::vector<const Member*> sorted;
      for (const auto& m : v.members()) sorted.push_back(&m);
      // Sorting pointers leaves the tree as it is. Keys compare bytewise as std::string, and after
      // Dedupe they are unique, so the order is fixed.
      std::sort(sorted.begin(), sorted.end(), [](const Member* a, const Member* b) { return a->first < b->first; });
      out += '{';
      for (size_t i = 0; i < sorted.size(); ++i) {
        if (i) out += ',';
        AppendCanonicalString(out, sorted[i]->first);
        out += ':';
        AppendCanonical(out, sorted[i]->second);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

// Trees that differ only in member order give the same text.
std::string Canonical(const Value& v) {
  std::string out;
  AppendCanonical(out, v);
  return out;
}

}  // namespace jsonschema
