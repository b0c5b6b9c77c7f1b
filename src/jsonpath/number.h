// Text form of JSON numbers shared by the path query, the expression evaluator and the
// context lookups: the shortest decimal form that reads back exactly, never with an exponent.
#pragma once

#include <string>

namespace jsonpath {

// 3 -> "3", 2.5 -> "2.5", 1e21 -> "1000000000000000000000", 1e-7 -> "0.0000001".
std::string PlainNumber(double d);

}  // namespace jsonpath
