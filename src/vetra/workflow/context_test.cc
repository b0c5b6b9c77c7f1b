/*
 * Tests DefaultContext, the wrapper view and placeholder replacement through the Context
 * interface. Pool is an object variable with its own JSON encoder, and the encoder counts its
 * calls. That count shows which variables a query actually serialised. Error cases compare message
 * texts, some exactly and some as substrings.
 */
#include "vetra/workflow/context.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace workflow {
namespace {

using nlohmann::json;

struct Pool {
  std::string id;
  int encodes = 0;
};

// The encoder casts away const to raise the counter. It always returns the pool's id and a fixed
// two-device list, so $.pool.devices[1] reads "d2".
Value PoolValue(std::shared_ptr<Pool> p) {
  return Value::Object<Pool>(std::move(p), [](const Pool& pool) -> base::Result<std::string> {
    const_cast<Pool&>(pool).encodes++;
    return json{{"id", pool.id}, {"devices", {"d1", "d2"}}}.dump();
  });
}

TEST(WorkflowContextTest, ConvertToString) {
  DefaultContext ctx;
  const std::pair<Value, const char*> ok[] = {
      {Value(true), "true"},      {Value(false), "false"}, {Value(3), "3"},     {Value(int64_t{-7}), "-7"},
      {Value(2.5), "2.5"},        {Value(3.0), "3"},       {Value("G1"), "G1"}, {Value(""), ""},
      {Value(1e21), "1000000000000000000000"},
  };
  for (const auto& [v, want] : ok) {
    auto s = ctx.ConvertToString(v);
    ASSERT_TRUE(s.has_value()) << want;
    EXPECT_EQ(*s, want);
  }
  // Null, a string list, a JSON object and an object variable all fail with the same message,
  // trailing space included.
  for (const Value& v : {Value(), Value(std::vector<std::string>{"a"}), Value::FromJson(json::object()),
                         PoolValue(std::make_shared<Pool>())}) {
    auto s = ctx.ConvertToString(v);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().message(), "Type not supported ");
  }
}

TEST(WorkflowContextTest, QueryReadsTheJsonFormOfVariables) {
  DefaultContext ctx;
  auto pool = std::make_shared<Pool>(Pool{"pool1"});
  auto other = std::make_shared<Pool>(Pool{"other"});
  ctx.Set("specificTestGroups", std::vector<std::string>{"G1", "G2"});
  ctx.Set("empty", std::vector<std::string>{});
  ctx.Set("pool", PoolValue(pool));
  ctx.Set("other", PoolValue(other));
  // An object with no encoder still shows up in the JSON view, as an empty value; the $.scheduler
  // query below checks this.
  ctx.Set("scheduler", Value::Object(std::make_shared<int>(5)));  // no JSON form of its own
  ctx.Set("suiteFailed", false);
  ctx.Set("count", 3);

  auto v = ctx.Query("$.specificTestGroups[0]");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->AsString(), "G1");
  v = ctx.Query("$.pool.devices[1]");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->AsString(), "d2");
  EXPECT_EQ(other->encodes, 0);  // only the variable the path starts with is converted
  v = ctx.Query("$.count");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->kind(), Value::Kind::kFloat);  // numbers come back as floats, as from any JSON tree
  EXPECT_EQ(ctx.Query("$.suiteFailed")->AsBool(), false);
  EXPECT_TRUE(ctx.Query("$.scheduler")->AsJson()->empty());
  EXPECT_EQ(ctx.Query("$.specificTestGroups")->AsStrings(), (std::vector<std::string>{"G1", "G2"}));

  // The root path "$" converts every variable. So the other pool's id is visible here, even though
  // no earlier query encoded it.
  auto all = ctx.Query("$");
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ((*all->AsJson())["other"]["id"], "other");

  // Each expected text is matched as a substring, so the actual message may carry more context
  // around it.
  const std::pair<const char*, const char*> errors[] = {
      {"$.missing", "unknown key missing"},
      {"$.empty[0]", "index 0 out of range (length 0)"},
      {"$.specificTestGroups[2]", "index 2 out of range (length 2)"},
      {"$.scheduler.x", "unknown key x"},
      {"specificTestGroups", "a path starts with $"},
  };
  for (const auto& [path, want] : errors) {
    auto r = ctx.Query(path);
    ASSERT_FALSE(r.has_value()) << path;
    EXPECT_NE(r.error().message().find(want), std::string::npos) << r.error().message();
  }
}

TEST(WorkflowContextTest, EncoderErrorIsTheQueryError) {
  DefaultContext ctx;
  ctx.Set("bad", Value::Object<int>(std::make_shared<int>(1), [](const int&) -> base::Result<std::string> {
            return base::Err("json: unsupported type: chan int");
          }));
  // The walk would find no key x here, but the encoder's failure wins and becomes the query's
  // error.
  auto r = ctx.Query("$.bad.x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "json: unsupported type: chan int");
  // Converting the whole map leaves out the failing variable but still reports its error.
  r = ctx.Query("$");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "json: unsupported type: chan int");
}

TEST(WorkflowContextTest, GetSetAndObjects) {
  DefaultContext ctx;
  EXPECT_TRUE(ctx.Get("nothing").IsNull());
  auto pool = std::make_shared<Pool>(Pool{"p"});
  ctx.Set("pool", PoolValue(pool));
  EXPECT_EQ(ctx.Get("pool").AsObject<Pool>(), pool);
  EXPECT_EQ(ctx.Get("pool").AsObject<int>(), nullptr);  // wrong type: no object
  ctx.Set("pool", "text");
  EXPECT_EQ(ctx.Get("pool").AsString(), "text");
}

TEST(WorkflowContextTest, WrapperShowsItsVariableToGetOnly) {
  DefaultContext ctx;
  ctx.Set("a", 1);
  auto view = NewWrapperContext(ctx, "item", "x");
  EXPECT_EQ(view->Get("item").AsString(), "x");
  EXPECT_EQ(view->Get("a").AsInt(), 1);
  // The wrapper's item is visible to Get only, so this path query fails. Set goes straight to the
  // wrapped context, and item never lands there.
  EXPECT_FALSE(view->Query("$.item").has_value());
  view->Set("b", 2);
  EXPECT_EQ(ctx.Get("b").AsInt(), 2);
  EXPECT_TRUE(ctx.Get("item").IsNull());
}

TEST(WorkflowContextTest, ReplacePathPlaceholdersWithoutQuotes) {
  DefaultContext ctx;
  ctx.Set("group", "G1");
  // The size_t 2 comes back from the query as a float and prints as "2".
  ctx.Set("n", size_t{2});
  ctx.Set("ids", std::vector<std::string>{"T1", "T2"});
  // Traced: G1 comes from the text variable, T2 from index 1 of the list and 2 from n. The
  // repeated group placeholder was already replaced in the first pass. {{notapath}} stays because
  // it does not start with $.
  auto r = ReplacePathPlaceholders(ctx, "{{$.group}}_{{$.ids[1]}}_{{$.n}}_{{$.group}}_{{notapath}}");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(*r, "G1_T2_2_G1_{{notapath}}");
  // The first placeholder resolves, but the second one's error is returned and no partial text
  // comes back.
  r = ReplacePathPlaceholders(ctx, "{{$.group}}{{$.missing}}");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "unknown key missing");
  // A whole list is a valid query result, but it has no text form.
  r = ReplacePathPlaceholders(ctx, "{{$.ids}}");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Type not supported ");
}

}  // namespace
}  // namespace workflow
