// The Choice expression evaluator: parses the input and evaluates it with a few parameters
// and with path operands read from a fixed document.
#include <nlohmann/json.hpp>

#include "fuzz_util.h"
#include "jsonpath/expression.h"
#include "jsonpath/path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const nlohmann::json kDoc =
      nlohmann::json::parse(R"({"n":3,"s":"text","b":true,"z":null,"a":[1,2],"o":{"k":"v"}})");
  auto expr = jsonpath::Expression::Parse(fuzz::Text(data, size));
  if (!expr) return 0;
  (void)expr->Evaluate();
  jsonpath::ExprScope scope;
  scope.parameter = [](const std::string& name) -> base::Result<jsonpath::ExprValue> {
    if (name == "n") return jsonpath::ExprValue::Number(2);
    if (name == "s") return jsonpath::ExprValue::String("text");
    if (name == "b") return jsonpath::ExprValue::Bool(false);
    if (name == "o") return jsonpath::ExprValue::FromJson(kDoc["o"]);
    return base::Err("no parameter " + name);
  };
  scope.path = [&](size_t index) -> base::Result<jsonpath::ExprValue> {
    auto v = jsonpath::Query(kDoc, expr->path_operands().at(index));
    if (!v) return base::Err(v.error());
    return jsonpath::ExprValue::FromJson(*v);
  };
  if (auto v = expr->Evaluate(scope)) (void)v->Text();
  return 0;
}
