// The product under test as the reports show it: name, version, SDK, features, LTS flag and
// the latest runner version, read from a test case's product_version.json.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace report {

struct SDKInfo {
  std::string Name;
  std::string Version;
};

struct ProductFeature {
  std::string Name;
  std::string Value;
  std::string Type;  // "required" or "optional"
};

struct ProductFeatures {
  std::vector<ProductFeature> Feature;
};

struct Product {
  std::string Name;
  std::string Version;  // "version"
  std::optional<SDKInfo> SDK;
  std::optional<report::ProductFeatures> ProductFeatures;
  std::optional<bool> LTS;
  std::string LatestVETRAVersion;  // "latest_vetra_version"
  std::string DownloadUrl;         // "download_url"
};

// Decodes a product_version.json document over `p`: members present in the document
// replace the record's fields, the others stay.
base::Status DecodeProductJson(std::string_view text, Product& p);

inline constexpr const char* kFeatureSupported = "supported";
inline constexpr const char* kFeatureNotSupported = "not-supported";

struct FeatureChange {
  bool ignored = false;   // blank name
  bool added = false;     // a new feature
  bool changed = false;   // an existing feature's value changed
  std::string value;      // the feature's value afterwards
};

// Records one feature outcome in `features`: a new name is appended with "supported",
// "not-supported" or the given value; a supported outcome on a known feature replaces
// "not-supported" or adds its value after a comma; a not-supported one changes nothing.
FeatureChange MergeProductFeature(ProductFeatures& features, const std::string& name, const std::string& value,
                                  bool isSupported, bool isRequired);

}  // namespace report
