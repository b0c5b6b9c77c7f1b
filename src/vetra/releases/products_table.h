// The list-supported-products output: a heading line and a bordered two-column table.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "vetra/releases/suite_service.h"

namespace releases {

// "For VETRA <version>, <heading>\n" and the table; titles and heading depend on the suite
// (TKQ, FLQ, FLV2Q; any other suite gets empty ones).
void ShowSupportedProductsTable(const std::vector<SupportedProductRow>& rows, const std::string& vetraVersion,
                                const std::string& suiteName, std::ostream& out);
void ShowSupportedProductsTable(const std::vector<SupportedProductRow>& rows, const std::string& vetraVersion,
                                const std::string& suiteName);

}  // namespace releases
