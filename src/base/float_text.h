// The decimal text of a double, in its two forms: the shortest digits that read back exactly,
// with an exponent outside 1e-4..1e21 ("%v") or never with one (JSON path values, contexts).
#pragma once

#include <string>

namespace base {

// 3 -> "3", 2.5 -> "2.5", 1e21 -> "1e+21", 1e-5 -> "1e-05", NaN -> "NaN", -inf -> "-Inf".
std::string FormatFloat(double d);

// 3 -> "3", 2.5 -> "2.5", 1e21 -> "1000000000000000000000", 1e-7 -> "0.0000001".
std::string PlainFloat(double d);

}  // namespace base
