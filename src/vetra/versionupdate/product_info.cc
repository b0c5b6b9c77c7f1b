/*
 * Finds out which product's test suite is installed by looking for a tests-folder entry whose name
 * starts with one of the prefixes in a fixed table. The table is searched row by row, and the
 * first row with any matching entry wins. So a folder holding both an FLQ and a TKQ entry reports
 * the TKQ product.
 */
#include "vetra/versionupdate/product_info.h"

#include "base/file.h"
#include "base/log.h"
#include "base/strings.h"

namespace versionupdate {

namespace {

struct Row {
  const char* prefix;
  ProductInfo info;
};

const Row kProducts[] = {
    {"TKQ",
     {"Tinykern", "TKQ", "https://docs.nimbus.example/vetra/tinykern-qualification",
      "https://code.nimbus.example/tinykern"}},
    {"FLV2Q",
     {"Nimbus Fernleaf v2", "FLV2Q", "https://docs.nimbus.example/vetra/fernleaf-v2-qualification",
      "https://code.nimbus.example/fernleaf-nucleus"}},
    {"FLQ",
     {"Nimbus Fernleaf", "FLQ", "https://docs.nimbus.example/vetra/fernleaf-qualification",
      "https://code.nimbus.example/fernleaf"}},
};

}  // namespace

base::Result<ProductInfo> GetSuiteInfo(const std::string& testsFolder) {
  base::log::GetOrConsole(base::log::kTestManagerLog)->Info("Getting test suite name");
  // An unreadable folder matches nothing, as a glob over it would.
  auto entries = base::file::ListDir(testsFolder);
  for (const Row& row : kProducts) {
    // If the folder cannot be listed, the loop ends at once and the call returns the same
    // not-found error as for an empty folder.
    if (!entries) break;
    for (const auto& e : *entries) {
      if (base::HasPrefix(e.name, row.prefix)) return row.info;
    }
  }
  return base::Err("no test suites were found");
}

}  // namespace versionupdate
