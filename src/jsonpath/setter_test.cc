/*
 * Table tests for SetDotted. Success rows parse a before document, set a parsed value and compare
 * with the after document; the failure test checks that the document still equals its copy after
 * each bad path.
 */
#include "jsonpath/setter.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace jsonpath {
namespace {

using nlohmann::json;

TEST(SetterTest, CreatesAndReplaces) {
  struct Case {
    const char* before;
    const char* path;
    const char* value;
    const char* after;
  };
  const Case cases[] = {
      {"null", "device", R"({"id":"d1"})", R"({"device":{"id":"d1"}})"},
      {"{}", "a.b.c", "1", R"({"a":{"b":{"c":1}}})"},
      {R"({"a":{"x":2}})", "a.b", "true", R"({"a":{"x":2,"b":true}})"},
      {R"({"a":"text"})", "a.b", "1", R"({"a":{"b":1}})"},
      {R"({"a":{"b":[1,2]}})", "a.b", "[]", R"({"a":{"b":[]}})"},
      {R"({"l":[1,2]})", "l.0", "9", R"({"l":[9,2]})"},
      {R"({"l":[1,2]})", "l.2", "3", R"({"l":[1,2,3]})"},
      {R"({"l":[1,2]})", "l.-1", "3", R"({"l":[1,2,3]})"},
      {R"({"l":[{"a":1}]})", "l.0.b", "2", R"({"l":[{"a":1,"b":2}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    json doc = json::parse(c.before);
    ASSERT_TRUE(SetDotted(doc, c.path, json::parse(c.value)).has_value());
    EXPECT_EQ(doc, json::parse(c.after));
  }
}

// The first four fail the empty-component check; a.l.5 fails because l has length 1, so only 0 or
// 1 may be written.
TEST(SetterTest, RejectsBadPathsWithoutTouchingTheDocument) {
  json doc = json::parse(R"({"a":{"l":[1]}})");
  const json before = doc;
  for (const char* p : {"", "a..b", ".a", "a.", "a.l.5"}) {
    SCOPED_TRACE(p);
    EXPECT_FALSE(SetDotted(doc, p, 1).has_value());
    EXPECT_EQ(doc, before);
  }
}

}  // namespace
}  // namespace jsonpath
