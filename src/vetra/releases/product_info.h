// Which qualification product is installed, told by the suite folders under the tests path.
#pragma once

#include <string>

#include "base/error.h"

namespace releases {

struct ProductInfo {
  std::string Type;            // product name for messages: "Nimbus Fernleaf v2"
  std::string Name;            // suite name: "FLV2Q"
  std::string DownloadUrl;     // where to download the runner for the product
  std::string SourceCodeLink;  // where to get the product's code
};

// The product of the first pattern, in the order TKQ*, FLV2Q*, FLQ*, that names an entry of
// `testsFolder`; "no test suites were found" when none does.
base::Result<ProductInfo> GetSuiteInfo(const std::string& testsFolder);

}  // namespace releases
