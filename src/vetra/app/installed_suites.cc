/*
 * Sends one metrics ping per installed suite folder under the configured test path, and builds the
 * list-supported-products help text from the suite info found there.
 */
#include "vetra/app/installed_suites.h"

#include "base/file.h"
#include "base/format.h"
#include "base/strings.h"
#include "vetra/config/config.h"
#include "vetra/config/products.h"
#include "vetra/metrics/metric.h"
#include "vetra/releases/product_info.h"

namespace app {

void ReportInstalledSuites(const config::Config& config, metrics::MetricClient& client) {
  auto entries = base::file::ListDir(config.TestPath);
  // A test folder that cannot be listed sends no ping at all, not even the empty one.
  if (!entries) return;
  bool any = false;
  for (const auto& e : *entries) {
    if (!e.is_dir) continue;
    auto parts = base::Split(e.name, "_");
    // Only names with exactly one underscore count: "abc_1.0" gives name "abc" and version "1.0",
    // while "a_b_1.0" splits into three parts and is skipped.
    if (parts.size() != 2) continue;
    any = true;
    metrics::Ping(client, "installed_suite_info",
                  {{"installed_suite_name", parts[0]}, {"installed_suite_version", parts[1]}});
  }
  if (!any)
    metrics::Ping(client, "installed_suite_info", {{"installed_suite_name", ""}, {"installed_suite_version", ""}});
}

std::string ListSupportedProductsDescription(const config::Config& config) {
  auto info = releases::GetSuiteInfo(config.TestPath);
  // Without readable suite info the generic text is used; a suite name that matches none of the
  // three constants leaves the product empty in the text.
  if (!info) return "Lists the supported product versions for Vetra for Tinykern or Vetra for Fernleaf products";
  std::string product = info->Name == config::kTinykernSuite   ? "Tinykern"
                        : info->Name == config::kFernleafSuite   ? "Nimbus IoT Fernleaf"
                        : info->Name == config::kFernleafV2Suite ? "Nimbus IoT Fernleaf v2"
                                                        : "";
  return base::Sprintf("Lists %s and its test suites supported version", product);
}

}  // namespace app
