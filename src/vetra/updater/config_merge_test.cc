/*
 * Table-driven tests of MergeConfigText: each Case holds a user's file, the new and old templates,
 * and the expected outcome, built with nlohmann::json and handed to the merge as dumped text.
 * Check compares successful results as parsed JSON, so key order and spacing are ignored there,
 * while OutputForm pins the exact text.
 */
#include "vetra/updater/config_merge.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace updater {
namespace {

using nlohmann::json;

struct Case {
  const char* name;
  json data, newTemplate, oldTemplate;
  json want;  // the merged document, or a string starting with "error: "
};

void Check(const Case& c) {
  SCOPED_TRACE(c.name);
  auto got = MergeConfigText(c.data.dump(), c.newTemplate.dump(), c.oldTemplate.dump());
  // A want string beginning "error: " asks for a failure; the seven-character prefix is stripped
  // and the rest must equal the message exactly, including the leading space of the name/value
  // message.
  if (c.want.is_string() && c.want.get<std::string>().starts_with("error: ")) {
    // On an unexpected success the merged text is printed.
    ASSERT_FALSE(got) << *got;
    EXPECT_EQ(got.error().message(), c.want.get<std::string>().substr(7));
    return;
  }
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(json::parse(*got), c.want) << *got;
}

TEST(MergeConfig, KeepsUserValuesInTheNewShape) {
  // In the first case `legacy` is in the old template and the user's file but not the new
  // template, so it disappears, while `level` and `timeoutMultiplier` come only from the new
  // template.
  const Case cases[] = {
      {"values carried, new settings get the template's, dropped settings go",
       {{"testPath", "../mytests/"}, {"log", {{"location", "/var/log/vetra"}}}, {"legacy", true}},
       {{"testPath", "../tests/"}, {"log", {{"location", "../results"}, {"level", "info"}}}, {"timeoutMultiplier", 1}},
       {{"testPath", "../tests/"}, {"log", {{"location", "../results"}}}, {"legacy", false}},
       {{"testPath", "../mytests/"}, {"log", {{"location", "/var/log/vetra"}, {"level", "info"}}}, {"timeoutMultiplier", 1}}},
      {"auth is taken whole, whatever the template's method",
       {{"auth", {{"method", "file"}, {"credentials", {{"profile", "qa"}}}}}},
       {{"auth", {{"method", "environment"}}}},
       {{"auth", {{"method", "environment"}}}},
       {{"auth", {{"method", "file"}, {"credentials", {{"profile", "qa"}}}}}}},
      {"a setting the user removed stays removed",
       {{"a", 1}},
       {{"a", 0}, {"optional", "x"}, {"brandNew", "y"}},
       {{"a", 0}, {"optional", "x"}},
       {{"a", 1}, {"brandNew", "y"}}},
  };
  for (const auto& c : cases) Check(c);
}

TEST(MergeConfig, Arrays) {
  // The two devices differ only in `port`, which the user never set; it reaches both merged
  // devices as 22 from the new template.
  const json device = {{"id", "d"}, {"connectivity", {{"protocol", "ssh"}, {"ip", "0.0.0.0"}, {"port", 22}}}};
  const json oldDevice = {{"id", "d"}, {"connectivity", {{"protocol", "ssh"}, {"ip", "0.0.0.0"}}}};
  // Two user devices against a one-device template pad it to two and sort by id, so d1 comes out
  // first; in the name/value case `os` goes because the old template had it and the user dropped
  // it, `custom` matches nothing and is not added, and `ml` is new and kept.
  const Case cases[] = {
      {"more devices than the template: one template copy per extra device, sorted by id",
       json::array({{{"id", "pool"},
                     {"devices", json::array({{{"id", "d2"}, {"connectivity", {{"protocol", "ssh"}, {"ip", "10.0.0.2"}}}},
                                              {{"id", "d1"}, {"connectivity", {{"protocol", "ssh"}, {"ip", "10.0.0.1"}}}}})}}}),
       json::array({{{"id", "pool"}, {"devices", json::array({device})}}}),
       json::array({{{"id", "pool"}, {"devices", json::array({oldDevice})}}}),
       json::array({{{"id", "pool"},
                     {"devices", json::array({{{"id", "d1"}, {"connectivity", {{"protocol", "ssh"}, {"ip", "10.0.0.1"}, {"port", 22}}}},
                                              {{"id", "d2"}, {"connectivity", {{"protocol", "ssh"}, {"ip", "10.0.0.2"}, {"port", 22}}}}})}}})},
      {"name/value entries matched by name; one the user removed is removed; unknown ones are not duplicated",
       {{"features", json::array({{{"name", "arch"}, {"value", "arm64"}}, {{"name", "custom"}, {"value", "z"}}})}},
       {{"features", json::array({{{"name", "os"}, {"value", "linux"}},
                                  {{"name", "arch"}, {"value", "x86_64"}},
                                  {{"name", "ml"}, {"value", "no"}}})}},
       {{"features", json::array({{{"name", "os"}, {"value", "linux"}}, {{"name", "arch"}, {"value", "x86_64"}}})}},
       {{"features", json::array({{{"name", "arch"}, {"value", "arm64"}}, {{"name", "ml"}, {"value", "no"}}})}}},
      {"an empty template array stays empty",
       {{"list", json::array({1, 2})}},
       {{"list", json::array()}},
       {{"list", json::array()}},
       {{"list", json::array()}}},
      {"positional values",
       {{"ports", json::array({80, 443, 8443})}},
       {{"ports", json::array({1})}},
       {{"ports", json::array({1})}},
       {{"ports", json::array({80, 443, 8443})}}},
  };
  for (const auto& c : cases) Check(c);
}

TEST(MergeConfig, Failures) {
  // The object-versus-list case fails on the source side because a template array is routed to
  // MigrateArray first; the last case fails in pruning, since migration never shrinks a two-device
  // template to the one device the user has.
  const Case cases[] = {
      {"null value", {{"a", nullptr}}, {{"a", "x"}}, {{"a", "x"}}, "error: unexpected data type from JSON unmarshalled data"},
      {"object where the template has a list", {{"a", {{"b", 1}}}}, {{"a", json::array({1})}}, {{"a", json::array({1})}},
       "error: failed to migrate data from object"},
      {"list where the template has a text", {{"a", json::array({1})}}, {{"a", "x"}}, {{"a", "x"}},
       "error: failed to migrate data to string"},
      {"name/value entry that is not an object", {{"f", json::array({1})}},
       {{"f", json::array({{{"name", "n"}, {"value", "v"}}})}}, {{"f", json::array({{{"name", "n"}, {"value", "v"}}})}},
       "error:  Document structure has changed. merging old config with new template failed"},
      {"fewer devices than the template", json::array({{{"id", "a"}}}), json::array({{{"id", "a"}}, {{"id", "b"}}}),
       json::array({{{"id", "a"}}}), "error: document structure is not consistent"},
  };
  for (const auto& c : cases) Check(c);
}

TEST(MergeConfig, OutputForm) {
  // The expected text shows keys sorted, two-space indentation, `&` and `<` written unescaped and
  // a final line break.
  auto got = MergeConfigText(R"({"url":"https://h/?a=1&b=<2>","z":1,"a":{"y":true}})",
                             R"({"z":0,"url":"","a":{"y":false}})", R"({"z":0,"url":"","a":{"y":false}})");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, "{\n  \"a\": {\n    \"y\": true\n  },\n  \"url\": \"https://h/?a=1&b=<2>\",\n  \"z\": 1\n}\n");

  // An empty user file gives an empty string even though the template has a member.
  auto empty = MergeConfigText("", "{\"a\":1}", "{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");

  auto broken = MergeConfigText("{not json", "{\"a\":1}", "{}");
  ASSERT_FALSE(broken);
  // Only the prefix is checked, since the parser's own detail follows it.
  EXPECT_TRUE(broken.error().message().starts_with("merging old config with new template failed")) << broken.error().message();
}

}  // namespace
}  // namespace updater
