/*
 * Tests the path query through Query and Path against one shared fixture document, checking both
 * results and error texts. Each table row either compares the result with its expected JSON or
 * expects a failure whose message contains a given fragment. Further tests check that error
 * messages leave out document values, that a member-by-member Root is asked only for the first
 * member unless the path needs the whole document, and that one compiled path serves several
 * documents.
 */
#include "jsonpath/path.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>


namespace jsonpath {
namespace {

using nlohmann::json;

// Parsed once on first call and kept for the rest of the process; every row reads this same
// document.
const json& Fixture() {
  static const json doc = json::parse(R"({
    "device": {"id": "d1", "connectivity": {"protocol": "ssh", "ip": "10.0.0.5", "port": 22}},
    "devicePool": {
      "id": "pool",
      "features": [
        {"name": "os", "value": "linux"},
        {"name": "arch", "value": "x86_64"},
        {"name": "arch", "value": "armv7"},
        {"name": "hsm", "value": "no", "configs": [{"name": "a"}]}
      ]
    },
    "specificTestGroups": ["G1", "G2", "G3"],
    "empty": [],
    "_hidden": {"n": 3, "f": 0.5, "ok": true, "none": null},
    "key with space": {"x": 1},
    "buildTool": {"command": ["make", "-j2"]}
  })");
  return doc;
}

// want is parsed and compared as JSON, so spacing in the text does not matter; error is matched as
// a substring, and the default empty string matches any message.
struct Case {
  const char* path;
  const char* want;  // JSON text of the value, or nullptr when an error is expected
  const char* error = "";  // a part of the expected error message
};

TEST(PathTest, QueriesOverFixture) {
  // An index after a filter, [*] or slice picks from the result list, while a member step maps
  // over it. The row for $._hidden.* expects values in key order f, n, none, ok because the
  // default nlohmann object keeps keys sorted.
  const Case cases[] = {
      {"$", nullptr, ""},  // replaced below: the whole document
      {"$.device.id", R"("d1")"},
      {"$['device']['connectivity'].port", "22"},
      {"$[\"device\"].connectivity[\"ip\"]", R"("10.0.0.5")"},
      {"$.specificTestGroups[0]", R"("G1")"},
      {"$.specificTestGroups[-1]", R"("G3")"},
      {"$.specificTestGroups[1:]", R"(["G2","G3"])"},
      {"$.specificTestGroups[:2]", R"(["G1","G2"])"},
      {"$.specificTestGroups[:]", R"(["G1","G2","G3"])"},
      {"$.specificTestGroups[*]", R"(["G1","G2","G3"])"},
      {"$.specificTestGroups[:][1]", R"("G2")"},
      {"$.specificTestGroups[5:9]", "[]"},
      {"$.buildTool.command[:]", R"(["make","-j2"])"},
      {"$.devicePool.features[?(@.name == 'arch')]",
       R"([{"name":"arch","value":"x86_64"},{"name":"arch","value":"armv7"}])"},
      {"$.devicePool.features[?(@.name == 'arch')][0].value", R"("x86_64")"},
      {"$.devicePool.features[?(@.name == 'arch')][1].value", R"("armv7")"},
      {"$.devicePool.features[?(@.name == 'arch')].value", R"(["x86_64","armv7"])"},
      {"$.devicePool.features[?(@.name == 'nothing')]", "[]"},
      {"$.devicePool.features[?(@.configs)].name", R"(["hsm"])"},
      {"$.devicePool.features[?(@.name != 'os' && @.value < 'b')].value", R"(["armv7"])"},
      {"$.devicePool.features[*].name", R"(["os","arch","arch","hsm"])"},
      {"$.devicePool.features[?(@.name == $.devicePool.features[0].name)][0].value", R"("linux")"},
      {"$._hidden.n", "3"},
      {"$._hidden.f", "0.5"},
      {"$._hidden.ok", "true"},
      {"$._hidden.none", "null"},
      {"$._hidden.*", "[0.5,3,null,true]"},
      {"$['key with space'].x", "1"},
      {"$.key with space.x", "1"},
      // Errors: missing members and indexes out of range are errors, not nulls.
      {"$.device.serial", nullptr, "unknown key serial"},
      {"$.nothing", nullptr, "unknown key nothing"},
      {"$.specificTestGroups[3]", nullptr, "index 3 out of range (length 3)"},
      {"$.empty[0]", nullptr, "index 0 out of range (length 0)"},
      {"$.devicePool.features[?(@.name == 'nothing')][0]", nullptr, "index 0 out of range (length 0)"},
      {"$.device.id.x", nullptr, "cannot get key x of a value of type string"},
      {"$.device[0]", nullptr, "cannot index a value of type object with [0]"},
      {"$.device.id[:]", nullptr, "cannot slice a value of type string"},
      // Syntax errors.
      {"device.id", nullptr, "a path starts with $"},
      {"", nullptr, "empty path"},
      {"$..id", nullptr, "recursive descent is not supported"},
      {"$.device.", nullptr, "empty member name"},
      {"$.a[1", nullptr, "expected \"]\""},
      {"$.a[x]", nullptr, "expected an index"},
      {"$.a[?(@.x == )]", nullptr, "invalid filter"},
      {"$.a['x]", nullptr, "unclosed quoted name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = Query(Fixture(), c.path);
    // The "$" row cannot spell out the whole fixture as text, so it is compared with Fixture()
    // itself and its want and error fields are ignored.
    if (std::string(c.path) == "$") {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, Fixture());
      continue;
    }
    if (c.want) {
      // ASSERT returns from the whole test on failure, so *got is never read from an error result.
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, json::parse(c.want));
    } else {
      ASSERT_FALSE(got.has_value()) << got->dump();
      EXPECT_NE(got.error().message().find(c.error), std::string::npos) << got.error().message();
    }
  }
}

// Each path fails on a document whose only string is a secret, covering member, index, slice and
// missing-key errors.
TEST(PathTest, ErrorsNeverShowValues) {
  // Lookups run over documents with passwords in them; the messages go to logs.
  json doc = {{"device", {{"password", "hunter2"}}}};
  for (const char* p : {"$.device.password.x", "$.device.password[0]", "$.device.password[:]", "$.device.pw"}) {
    auto got = Query(doc, p);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message().find("hunter2"), std::string::npos) << got.error().message();
  }
}

// A root given member by member: only the member the path starts with is looked at.
class CountingRoot : public Root {
 public:
  explicit CountingRoot(json j) : j_(std::move(j)) {}
  // The counters are mutable because Member and Whole are const; the returned pointer points into
  // j_.
  const json* Member(const std::string& name) const override {
    ++member_calls;
    auto it = j_.find(name);
    return it == j_.end() ? nullptr : &*it;
  }
  const json& Whole() const override {
    ++whole_calls;
    return j_;
  }
  mutable int member_calls = 0, whole_calls = 0;

 private:
  json j_;
};

// $.a.b must resolve "a" through Member once and never call Whole; $.* has no first member name,
// so it falls back to Whole once.
TEST(PathTest, LayeredRootIsAskedForTheFirstMemberOnly) {
  CountingRoot root(json{{"a", {{"b", 1}}}, {"c", 2}});
  auto p = Path::Compile("$.a.b");
  ASSERT_TRUE(p.has_value());
  auto v = p->Evaluate(root);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, 1);
  EXPECT_EQ(root.member_calls, 1);
  EXPECT_EQ(root.whole_calls, 0);

  auto all = Path::Compile("$.*");
  ASSERT_TRUE(all.has_value());
  auto v2 = all->Evaluate(root);
  ASSERT_TRUE(v2.has_value());
  EXPECT_EQ(root.whole_calls, 1);
}

// The same Path gives 1, then "a", then an error, so nothing carries over between evaluations.
TEST(PathTest, CompiledPathIsReusable) {
  auto p = Path::Compile("$.x[0]");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(*p->Evaluate(json{{"x", {1}}}), 1);
  EXPECT_EQ(*p->Evaluate(json{{"x", {"a"}}}), "a");
  EXPECT_FALSE(p->Evaluate(json{{"y", 1}}).has_value());
  EXPECT_EQ(p->text(), "$.x[0]");
}

}  // namespace
}  // namespace jsonpath
