#include "jsonschema/to_json.h"

#include <charconv>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "jsonschema/value.h"

namespace jsonschema {

namespace {

// The number typed and rounded as nlohmann's lexer does: a plain integer without a sign is
// unsigned, with one signed, while it fits; anything else is a float.
bool Number(const std::string& text, nlohmann::json* out) {
  // Up to 18 digits always fit: read them here. Longer ones and floats go through nlohmann.
  bool negative = !text.empty() && text[0] == '-';
  if (text.size() - negative <= 18 && text.find_first_of(".eE") == std::string::npos) {
    if (negative) {
      int64_t v = 0;
      if (std::from_chars(text.data(), text.data() + text.size(), v).ec == std::errc()) {
        *out = v;
        return true;
      }
    } else {
      uint64_t v = 0;
      if (std::from_chars(text.data(), text.data() + text.size(), v).ec == std::errc()) {
        *out = v;
        return true;
      }
    }
  }
  *out = nlohmann::json::parse(text, nullptr, false);
  return !out->is_discarded() && out->is_number();
}

}  // namespace

bool ToJson(Value&& root, nlohmann::json* out) {
  // Without recursion: the parser accepts documents nested thousands of levels deep.
  struct Frame {
    Value* from;
    nlohmann::json* to;
    size_t next = 0;
  };
  std::vector<Frame> stack;
  auto start = [&](Value& v, nlohmann::json* to) {
    switch (v.kind()) {
      case Value::Kind::kNull: *to = nullptr; return true;
      case Value::Kind::kBool: *to = v.boolean(); return true;
      case Value::Kind::kNumber: return Number(v.text(), to);
      case Value::Kind::kString:
        *to = std::move(v.text());
        return true;
      case Value::Kind::kArray:
        *to = nlohmann::json::array();
        to->get_ref<nlohmann::json::array_t&>().reserve(v.items().size());
        stack.push_back(Frame{&v, to});
        return true;
      case Value::Kind::kObject:
        *to = nlohmann::json::object();
        stack.push_back(Frame{&v, to});
        return true;
    }
    return false;
  };
  if (!start(root, out)) return false;
  while (!stack.empty()) {
    Frame& f = stack.back();
    nlohmann::json* slot = nullptr;
    Value* child = nullptr;
    if (f.from->is_array()) {
      if (f.next == f.from->items().size()) {
        stack.pop_back();
        continue;
      }
      child = &f.from->items()[f.next++];
      auto& items = f.to->get_ref<nlohmann::json::array_t&>();
      items.emplace_back();  // reserved: earlier slots stay where they are
      slot = &items.back();
    } else {
      if (f.next == f.from->members().size()) {
        stack.pop_back();
        continue;
      }
      Member& m = f.from->members()[f.next++];
      child = &m.second;
      // Keys are unique: the parser kept the last value of a repeated one.
      auto& object = f.to->get_ref<nlohmann::json::object_t&>();
      slot = &object.emplace(std::move(m.first), nullptr).first->second;
    }
    if (!start(*child, slot)) return false;  // may grow `stack`: `f` is not used after this
  }
  return true;
}

}  // namespace jsonschema
