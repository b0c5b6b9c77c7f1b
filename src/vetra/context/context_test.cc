/*
 * Exercises the run context only through its public interface. A fixture fills a fresh context
 * with device, pool, test data and user data, and the user-data members refer to one another by
 * `!!path` and `{{path}}`. Each test reads back through GetValue to check path spellings, how
 * references resolve, and the error chains and path lists of failed lookups. Further tests cover
 * extra definitions for one lookup, PutValue path checks, clone independence and reads from
 * several threads.
 */
#include "vetra/context/context.h"
#include "platform/thread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <thread>

namespace vetracontext {
namespace {

using nlohmann::json;
using ::testing::UnorderedElementsAre;

// Each top-level key is put on its own, so this relies on PutValue accepting a one-segment path.
// The user data holds a two-step reference chain, a two-member cycle, a self-interpolation, a
// reference to a missing key and one to a null.
std::unique_ptr<Context> Fixture() {
  auto ctx = NewContext();
  const json values = json::parse(R"({
    "device": {"id": "dut1", "connectivity": {"protocol": "ssh", "ip": "10.0.0.5", "port": 22}},
    "devicePool": {"id": "pool1", "features": [{"name": "arch", "value": "x86_64"}]},
    "testData": {"testArtifactsPath": "/r/artifacts", "retries": 3, "ratio": 0.5, "debug": false},
    "userData": {
      "host": "host-{{device.id}}",
      "pool": "!!devicePool",
      "poolText": "{{devicePool}}",
      "twice": "{{device.id}}/{{device.id}}:{{device.connectivity.port}}",
      "mixed": "{{testData.retries}}x{{testData.ratio}} {{testData.debug}}",
      "url": "!!userData.base",
      "base": "ssh://{{userData.host}}",
      "list": ["!!device.id", "{{testData.testArtifactsPath}}/log"],
      "nothing": "{{device.serial}}",
      "nullRef": "{{userData.none}}",
      "none": null,
      "a": "!!userData.b",
      "b": "!!userData.a",
      "self": "x{{userData.self}}"
    }
  })");
  // EXPECT rather than ASSERT, because ASSERT's early return only compiles in a function returning
  // void.
  for (const auto& [k, v] : values.items()) EXPECT_TRUE(ctx->PutValue(k, v).has_value());
  return ctx;
}

// Reads through the three-argument overload so extra definitions can be passed. A failed lookup is
// recorded with its path and message and then reads as JSON null, so the caller's comparison fails
// too.
json Get(const Context& ctx, const std::string& path, const ExtraDefs& extra = {}) {
  GetValueResult r;
  auto st = ctx.GetValue(path, extra, &r);
  EXPECT_TRUE(st.has_value()) << path << ": " << st.error().message();
  return r.Value ? *r.Value : json();
}

TEST(ContextTest, PathFormsAreTheSameLookup) {
  auto ctx = Fixture();
  // The bracketed form is a fourth spelling of the same member, beyond the three the header lists.
  for (const char* p : {"testData.testArtifactsPath", "$.testData.testArtifactsPath", ".testData.testArtifactsPath",
                        "[\"testData\"].testArtifactsPath"}) {
    GetValueResult r;
    ASSERT_TRUE(ctx->GetValue(p, &r).has_value()) << p;
    EXPECT_EQ(*r.Value, "/r/artifacts");
    // Encountered paths keep the caller's spelling, so each pass expects its own string rather
    // than one normalized form.
    EXPECT_EQ(r.EncounteredJsonPaths, std::vector<std::string>{p});  // as written
    EXPECT_TRUE(r.UnresolvedJsonPaths.empty());
  }
}

TEST(ContextTest, ReferencesResolveOnRead) {
  auto ctx = Fixture();
  EXPECT_EQ(Get(*ctx, "userData.host"), "host-dut1");
  // The `!!` form yields the referenced value itself, here an object, while `{{}}` yields text.
  EXPECT_EQ(Get(*ctx, "userData.pool"), Get(*ctx, "devicePool"));  // the object, not its text
  EXPECT_EQ(Get(*ctx, "userData.twice"), "dut1/dut1:22");
  // Interpolated numbers and booleans become text: 3 gives "3", 0.5 gives "0.5" and false gives
  // "false".
  EXPECT_EQ(Get(*ctx, "userData.mixed"), "3x0.5 false");
  // References inside an array resolve element by element, a whole-value one and an interpolated
  // one side by side.
  EXPECT_EQ(Get(*ctx, "userData.list"), json::parse(R"(["dut1", "/r/artifacts/log"])"));

  // Two levels: url -> base -> host -> device.id.
  GetValueResult r;
  ASSERT_TRUE(ctx->GetValue("userData.url", &r).has_value());
  EXPECT_EQ(*r.Value, "ssh://host-dut1");
  // Unordered, because the result promises which paths were met but not the order in which
  // resolution met them.
  EXPECT_THAT(r.EncounteredJsonPaths,
              UnorderedElementsAre("userData.url", "userData.base", "userData.host", "device.id"));
  EXPECT_TRUE(r.UnresolvedJsonPaths.empty());

  // A whole object resolves every member inside it.
  json ud = Get(*ctx, "devicePool.features[?(@.name == 'arch')][0].value");
  // A filter expression selects inside the features array before indexing, so GetValue accepts
  // full JSON path syntax and not only dotted names.
  EXPECT_EQ(ud, "x86_64");
}

TEST(ContextTest, ReferenceCycleFailsWithBothPathsUnresolved) {
  auto ctx = Fixture();
  GetValueResult r;
  auto st = ctx->GetValue("userData.a", &r);
  ASSERT_FALSE(st.has_value());
  // a refers to b, which refers back to a. Each `!!` level adds one "couldn't resolve
  // placeholders:" prefix, so two levels give two prefixes before the report naming the path met
  // again.
  EXPECT_EQ(st.error().message(),
            "couldn't get value of userData.a: couldn't resolve placeholders: couldn't resolve placeholders: "
            "detected circular reference to userData.a");
  EXPECT_EQ(r.Value, nullptr);
  // On failure both members of the cycle are listed as encountered and as unresolved, and Value
  // stays null.
  EXPECT_THAT(r.EncounteredJsonPaths, UnorderedElementsAre("userData.a", "userData.b"));
  EXPECT_THAT(r.UnresolvedJsonPaths, UnorderedElementsAre("userData.a", "userData.b"));

  // Interpolating a text into itself is a cycle too.
  st = ctx->GetValue("userData.self", &r);
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().message().find("detected circular reference to userData.self"), std::string::npos);

  // A document holding a cycle anywhere inside the requested value fails the whole value.
  st = ctx->GetValue("userData", &r);
  // Reading the whole user-data object resolves every member, so the a/b cycle fails it; the
  // message names the member key where resolution failed.
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().message().find("value of key a: "), std::string::npos) << st.error().message();
}

TEST(ContextTest, LookupErrorsNestTheirCauses) {
  auto ctx = Fixture();
  struct Case {
    const char* path;
    const char* error;
  };
  // A missing key is an error here whether it is looked up directly or reached through `{{}}`.
  // Objects and null cannot be interpolated into text.
  const Case cases[] = {
      {"device.serial", "couldn't get value of device.serial: couldn't do a json lookup: unknown key serial"},
      {"userData.poolText",
       "couldn't get value of userData.poolText: couldn't resolve placeholders: can't coerce object to a string"},
      {"userData.nothing",
       "couldn't get value of userData.nothing: couldn't resolve placeholders: couldn't do a json lookup: "
       "unknown key serial"},
      {"userData.nullRef",
       "couldn't get value of userData.nullRef: couldn't resolve placeholders: can't coerce null to a string"},
      {"", "couldn't get value of : the json path to get cannot be an empty string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    GetValueResult r;
    auto st = ctx->GetValue(c.path, &r);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message(), c.error);
    EXPECT_EQ(r.Value, nullptr);
    // Even a failed lookup lists at least one unresolved path, so a caller can report which path
    // was at fault.
    EXPECT_FALSE(r.UnresolvedJsonPaths.empty());
  }

  GetValueResult r;
  // A context with no data fails every lookup with its own message.
  auto st = NewContext()->GetValue("device.id", &r);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "couldn't get value of device.id: there is no data in the context to get");
}

TEST(ContextTest, ExtraDefinitionsAreVisibleToOneLookupOnly) {
  auto ctx = Fixture();
  ExtraDefs extra;
  extra["suffix"] = "-extra";
  // Because the whole key is replaced, device.id resolves to "other" both for the extra's own
  // `ref` and for userData.host stored in the document.
  extra["device"] = json{{"id", "other"}};  // replaces the document's device for this lookup
  // Extra definitions may hold references themselves; they resolve against the combined view,
  // giving the replacing device's id plus the suffix.
  extra["ref"] = "{{device.id}}{{suffix}}";
  EXPECT_EQ(Get(*ctx, "ref", extra), "other-extra");
  EXPECT_EQ(Get(*ctx, "userData.host", extra), "host-other");
  auto small = NewContext();
  ASSERT_TRUE(small->PutValue("device", json{{"id", "d"}}).has_value());
  // Reading "$" returns the whole document with the extras merged in at top level and their
  // references resolved.
  json whole = Get(*small, "$", extra);
  EXPECT_EQ(whole["suffix"], "-extra");
  EXPECT_EQ(whole["ref"], "other-extra");
  // A later lookup without extras sees the document's own device again, so extras never persist.
  EXPECT_EQ(Get(*ctx, "userData.host"), "host-dut1");

  // Extra definitions alone make a lookup possible on an empty context.
  EXPECT_EQ(Get(*NewContext(), "suffix", extra), "-extra");
}

TEST(ContextTest, PutValueChecksThePath) {
  auto ctx = NewContext();
  EXPECT_TRUE(ctx->PutValue("device", json{{"id", "d"}}).has_value());
  // Putting below an existing object merges into it and creates the missing connectivity level,
  // rather than replacing device.
  EXPECT_TRUE(ctx->PutValue("device.connectivity.ip", "1.2.3.4").has_value());
  EXPECT_EQ(Get(*ctx, "device"), json::parse(R"({"id":"d","connectivity":{"ip":"1.2.3.4"}})"));
  // A valid path is bare dot-separated names: no root marker, no leading, trailing or doubled dot,
  // no space, not empty. Each rejection quotes the path as given.
  for (const char* bad : {"$.device", "de vice", ".device", "device.", "a..b", "", "a.b c"}) {
    auto st = ctx->PutValue(bad, 1);
    ASSERT_FALSE(st.has_value()) << bad;
    EXPECT_EQ(st.error().message(), "path \"" + std::string(bad) + "\" is invalid");
  }
}

TEST(ContextTest, CloneIsIndependent) {
  auto ctx = Fixture();
  auto copy = ctx->Clone();
  // References in the copy resolve against the copy's own data, so its userData.host follows the
  // changed id while the original's does not.
  ASSERT_TRUE(copy->PutValue("device.id", "changed").has_value());
  EXPECT_EQ(Get(*ctx, "device.id"), "dut1");
  EXPECT_EQ(Get(*copy, "device.id"), "changed");
  EXPECT_EQ(Get(*copy, "userData.host"), "host-changed");
}

TEST(ContextTest, ConcurrentLookupsSeeTheSameValues) {
  auto ctx = Fixture();
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  // Four threads each make 200 lookups of the longest reference chain. Any failed lookup or wrong
  // text counts into bad, which must stay zero.
  for (int t = 0; t < 4; ++t) {
    threads.push_back(platform::StartThread("lookup", [&] {
      for (int i = 0; i < 200; ++i) {
        GetValueResult r;
        if (!ctx->GetValue("userData.url", &r) || *r.Value != "ssh://host-dut1") ++bad;
      }
    }));
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace vetracontext
