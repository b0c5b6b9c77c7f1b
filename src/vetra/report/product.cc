/*
 * Reads a product_version.json text into the Product record and merges single feature outcomes
 * into its feature list. The DecodeJson overloads cover the nested object types of Product's
 * members. MergeProductFeature matches a feature by exact name and returns what changed, so the
 * caller can choose which metrics to send.
 */
#include "vetra/report/product.h"

#include "base/json.h"
#include "base/strings.h"

namespace report {

using base::json::Json;
using base::json::ObjectDecoder;

base::Status DecodeJson(const Json& j, SDKInfo& s) {
  if (!j.is_object()) return base::json::TypeError(j, "SDK", "object");
  return ObjectDecoder(j).Field("Name", s.Name).Field("Version", s.Version).status();
}

base::Status DecodeJson(const Json& j, ProductFeature& f) {
  if (!j.is_object()) return base::json::TypeError(j, "Feature", "object");
  return ObjectDecoder(j).Field("Name", f.Name).Field("Value", f.Value).Field("Type", f.Type).status();
}

base::Status DecodeJson(const Json& j, ProductFeatures& f) {
  if (!j.is_object()) return base::json::TypeError(j, "ProductFeatures", "object");
  return ObjectDecoder(j).Field("Feature", f.Feature).status();
}

base::Status DecodeProductJson(std::string_view text, Product& p) {
  auto parsed = base::json::Parse(text);
  if (!parsed) return base::Err(parsed.error());
  const Json& j = *parsed;
  if (!j.is_object()) return base::json::TypeError(j, "", "object");
  // Because decoding goes into a copy, a type error on any member leaves the caller's record
  // exactly as it was. Note the mixed key spelling: "Name" but "version".
  Product next = p;
  auto s = ObjectDecoder(j)
               .Field("Name", next.Name)
               .Field("version", next.Version)
               .Field("SDK", next.SDK)
               .Field("ProductFeatures", next.ProductFeatures)
               .Field("LTS", next.LTS)
               .Field("latest_vetra_version", next.LatestVETRAVersion)
               .Field("download_url", next.DownloadUrl)
               .status();
  if (!s) return s;
  p = std::move(next);
  return base::Ok();
}

FeatureChange MergeProductFeature(ProductFeatures& features, const std::string& name, const std::string& value,
                                  bool isSupported, bool isRequired) {
  FeatureChange out;
  if (base::TrimSpace(name).empty()) {
    out.ignored = true;
    return out;
  }
  // Examples: a not-supported outcome gives "not-supported", supported with an empty value gives
  // "supported", and supported with "v1" gives "v1".
  std::string text = !isSupported ? kFeatureNotSupported : value.empty() ? kFeatureSupported : value;
  for (auto& f : features.Feature) {
    if (f.Name != name) continue;
    if (isSupported) {
      // A known "not-supported" feature becomes supported outright. A known "v1" given "v2"
      // becomes "v1,v2". A not-supported outcome on a known name only reports the current value.
      if (f.Value == kFeatureNotSupported) {
        f.Value = text;
        out.changed = true;
      } else if (!value.empty()) {
        // A plain "supported" adds nothing to a known value; only real values are listed.
        f.Value += "," + value;
        out.changed = true;
      }
    }
    out.value = f.Value;
    return out;
  }
  features.Feature.push_back(ProductFeature{name, text, isRequired ? "required" : "optional"});
  out.added = true;
  out.value = text;
  return out;
}

}  // namespace report
