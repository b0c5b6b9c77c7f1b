#include "vetra/releases/product_info.h"

#include "base/file.h"
#include "base/log.h"
#include "base/strings.h"
#include "vetra/config/products.h"

namespace releases {

namespace {

// The product names of messages; the ids and links come from the products table.
std::string_view TypeName(std::string_view suiteId) {
  if (suiteId == config::kTinykernSuite) return "Tinykern";
  if (suiteId == config::kFernleafV2Suite) return "Nimbus Fernleaf v2";
  if (suiteId == config::kFernleafSuite) return "Nimbus Fernleaf";
  return "";
}

}  // namespace

base::Result<ProductInfo> GetSuiteInfo(const std::string& testsFolder) {
  base::log::GetOrConsole(base::log::kTestManagerLog)->Info("Getting test suite name");
  // An unreadable folder matches nothing, as a glob over it would.
  auto entries = base::file::ListDir(testsFolder);
  for (const auto& p : config::kProducts) {
    if (!entries) break;
    for (const auto& e : *entries) {
      if (base::HasPrefix(e.name, p.suiteId))
        return ProductInfo{std::string(TypeName(p.suiteId)), std::string(p.suiteId), std::string(p.docs),
                           std::string(p.code)};
    }
  }
  return base::Err(base::ErrorKind::kNotFound, "no test suites were found");
}

}  // namespace releases
