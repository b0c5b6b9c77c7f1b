/*
 * Checks the expression evaluator through its public interface. It uses tables of literal and
 * operator results, of evaluation errors, and of texts that must fail to parse, plus a scope that
 * supplies a parameter and a path operand, and the kinds FromJson produces. Each table row runs
 * under SCOPED_TRACE so that a failure names its expression.
 */
#include "jsonpath/expression.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace jsonpath {
namespace {

// error only matters when want is null, and it is matched as a substring of the error message.
struct EvalCase {
  const char* expr;
  const char* want;  // Text() of the result; nullptr when evaluation must fail
  const char* error = "";
};

// Every case is evaluated with an empty scope, so any identifier or path that gets evaluated
// fails. The short-circuit rows pass only because the missing name is never evaluated.
TEST(ExpressionTest, EvaluatesLiteralsAndOperators) {
  const EvalCase cases[] = {
      {"'G1' != ''", "true"},
      {"'' != ''", "false"},
      {"\"a\" == 'a'", "true"},
      {"'abc' < 'abd'", "true"},
      {"'b' >= 'a'", "true"},
      {"3 == 3.0", "true"},
      {"2.5 > 2", "true"},
      {"1 <= 0.5", "false"},
      {"-2 < -1", "true"},
      {"1e3 == 1000", "true"},
      {"true == true", "true"},
      {"true != false", "true"},
      {"!false", "true"},
      {"!(1 > 2)", "true"},
      {"true && false || true", "true"},
      {"true && (false || false)", "false"},
      {"1 < 2 && 'a' == 'a'", "true"},
      {"'a' == 1", "false"},  // different types are simply unequal
      {"'1' != 1", "true"},
      {"42", "42"},
      {"'text'", "text"},
      {"(((true)))", "true"},
      // Short-circuit: the right side is never looked at.
      {"false && missing", "false"},
      {"true || missing", "true"},
      // Evaluation errors.
      {"missing", nullptr, "no parameter 'missing' found"},
      {"missing == 'x'", nullptr, "no parameter 'missing' found"},
      {"'a' < 1", nullptr, "cannot compare string with number using '<'"},
      {"true > false", nullptr, "cannot compare bool with bool using '>'"},
      {"1 && true", nullptr, "cannot be used with the operator '&&'"},
      {"false || 'x'", nullptr, "cannot be used with the operator '||'"},
      {"!'x'", nullptr, "cannot be used with the operator '!'"},
      {"-'x'", nullptr, "it is not a number"},
      {"$.x == 1", nullptr, "no value for path '$.x'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr);
    auto e = Expression::Parse(c.expr);
    ASSERT_TRUE(e.has_value()) << e.error().message();
    auto v = e->Evaluate();
    if (c.want) {
      ASSERT_TRUE(v.has_value()) << v.error().message();
      EXPECT_EQ(v->Text(), c.want);
    } else {
      // gtest evaluates the streamed Text() only when the assertion fails, that is, when there is
      // a value to print.
      ASSERT_FALSE(v.has_value()) << v->Text();
      EXPECT_NE(v.error().message().find(c.error), std::string::npos) << v.error().message();
    }
  }
}

// Each text must fail in Expression::Parse itself. Lexing the 'it's' row: 'it' closes at position
// 3 and s is an identifier. The quote at 5 then opens a text that runs to the quote at 10, so the
// last quote, at 11, is left unclosed.
TEST(ExpressionTest, ParseErrorsAreSeparateFromEvaluationErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "unexpected end of expression"},
      {"'unclosed", "unclosed text literal at position 0"},
      {"1 ==", "unexpected end of expression"},
      {"(1 == 1", "missing closing parenthesis"},
      {"1 == 1)", "unexpected \")\" at position 6"},
      {"'a' 'b'", "unexpected \"'b'\" at position 4"},
      {"1 = 1", "invalid character \"=\""},
      {"a & b", "invalid character \"&\""},
      {"'it's' != ''", "unclosed text literal at position 11"},  // an unescaped quote inside a value
      {"1.2.3 == 1", "unexpected"},
      {"3abc", "invalid number"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    auto e = Expression::Parse(text);
    ASSERT_FALSE(e.has_value());
    EXPECT_NE(e.error().message().find(want), std::string::npos) << e.error().message();
  }
}

// path_operands() lists @.name as index 0, and the path callback checks that only that index is
// asked for. limit comes from the parameter callback as 3, so both sides of && are true.
TEST(ExpressionTest, ScopeSuppliesParametersAndPaths) {
  auto e = Expression::Parse("limit > 2 && @.name == 'arch'");
  ASSERT_TRUE(e.has_value());
  ASSERT_EQ(e->path_operands(), std::vector<std::string>{"@.name"});
  ExprScope scope;
  scope.parameter = [](const std::string& name) -> base::Result<ExprValue> {
    if (name == "limit") return ExprValue::Number(3);
    return base::Err("unknown " + name);
  };
  scope.path = [](size_t i) -> base::Result<ExprValue> {
    EXPECT_EQ(i, 0u);
    return ExprValue::FromJson(nlohmann::json("arch"));
  };
  auto v = e->Evaluate(scope);
  ASSERT_TRUE(v.has_value());
  EXPECT_TRUE(v->boolean());
}

// Integers become numbers and a default-constructed JSON becomes null. Arrays keep element order
// for equality, so [1,2] differs from [2,1].
TEST(ExpressionTest, ValuesFromJsonKeepTheirKinds) {
  using K = ExprValue::Kind;
  EXPECT_EQ(ExprValue::FromJson(nlohmann::json(3)).kind(), K::kNumber);
  EXPECT_EQ(ExprValue::FromJson(nlohmann::json(true)).kind(), K::kBool);
  EXPECT_EQ(ExprValue::FromJson(nlohmann::json("x")).kind(), K::kString);
  EXPECT_EQ(ExprValue::FromJson(nlohmann::json()).kind(), K::kNull);
  auto arr = ExprValue::FromJson(nlohmann::json::array({1, 2}));
  EXPECT_EQ(arr.TypeName(), "array");
  EXPECT_EQ(arr.Text(), "[1,2]");
  EXPECT_TRUE(arr.Equals(ExprValue::FromJson(nlohmann::json::array({1, 2}))));
  EXPECT_FALSE(arr.Equals(ExprValue::FromJson(nlohmann::json::array({2, 1}))));
}

}  // namespace
}  // namespace jsonpath
