/*
 * Calls the test-suites service and decodes its JSON replies. The DecodeJson overloads fill nested
 * reply objects field by field through ObjectDecoder, and return a type error naming the member
 * when a value isn't an object. DecodeObject parses a whole body and applies a fill function
 * specific to each reply. The Get functions build a signed handle for one operation with its query
 * and timeout, call it, check the status and the Success flag, then reduce the reply to a version
 * string or a sorted row list. The overloads without ServiceSettings first resolve the default
 * endpoints.
 */
#include "vetra/releases/suite_service.h"

#include <algorithm>
#include <chrono>

#include "base/format.h"
#include "base/json.h"
#include "base/version.h"
#include "nimbus/endpoints.h"
#include "nimbus/sigv_api.h"

namespace releases {

using base::json::Json;
using base::json::ObjectDecoder;

base::Status DecodeJson(const Json& j, LatestTgInfo& v) {
  if (!j.is_object()) return base::json::TypeError(j, "LatestTg", "object");
  return ObjectDecoder(j).Field("Version", v.Version).Field("TestSuiteVersion", v.TestSuiteVersion).status();
}
base::Status DecodeJson(const Json& j, SupportedVersion& v) {
  if (!j.is_object()) return base::json::TypeError(j, "SupportedVersions", "object");
  return ObjectDecoder(j).Field("ProductVersion", v.ProductVersion).Field("TestSuiteVersion", v.TestSuiteVersion).status();
}
base::Status DecodeJson(const Json& j, SuiteConfigFiles& v) {
  if (!j.is_object()) return base::json::TypeError(j, "ConfigFiles", "object");
  return ObjectDecoder(j)
      .Field("Device", v.Device)
      .Field("Config", v.Config)
      .Field("Resource", v.Resource)
      .Field("UserData", v.UserData)
      .status();
}
base::Status DecodeJson(const Json& j, LatestTestSuiteInfo& v) {
  if (!j.is_object()) return base::json::TypeError(j, "LatestTestSuite", "object");
  return ObjectDecoder(j)
      .Field("Version", v.Version)
      .Field("DownloadUri", v.DownloadUri)
      .Field("ConfigFiles", v.ConfigFiles)
      .status();
}
base::Status DecodeJson(const Json& j, CurrentTestSuiteInfo& v) {
  if (!j.is_object()) return base::json::TypeError(j, "CurrentTestSuite", "object");
  return ObjectDecoder(j)
      .Field("Version", v.Version)
      .Field("Supported", v.Supported)
      .Field("HasCriticalIssue", v.HasCriticalIssue)
      .Field("ConfigFiles", v.ConfigFiles)
      .status();
}

namespace {

// Parse errors and a non-object top level return before any field is read. Otherwise `fill` chains
// its Field calls, and the decoder's accumulated status decides between the error and the filled
// object.
template <typename T, typename Fill>
base::Result<T> DecodeObject(std::string_view body, Fill fill) {
  auto j = base::json::Parse(body);
  if (!j) return base::Err(j.error());
  if (!j->is_object()) {
    // The whole body is being checked here, so the type error names no member.
    if (auto s = base::json::TypeError(*j, "", "object"); !s) return base::Err(s.error());
  }
  T out;
  ObjectDecoder d(*j);
  fill(d, out);
  if (!d.status()) return base::Err(d.status().error());
  return out;
}

// Only region, client and now go into the handle options; the base URI and service name are passed
// to the handle constructor separately.
nimbus::SigVAPIOptions HandleOptions(const ServiceSettings& s) {
  nimbus::SigVAPIOptions o;
  o.region = s.region;
  o.client = s.client;
  o.now = s.now;
  return o;
}

}  // namespace

base::Result<GetVersionMatchResponse> DecodeVersionMatchResponse(std::string_view body) {
  return DecodeObject<GetVersionMatchResponse>(body, [](ObjectDecoder& d, GetVersionMatchResponse& r) {
    d.Field("Message", r.Message).Field("Success", r.Success).Field("LatestTg", r.LatestTg);
  });
}

base::Result<SupportedProductsResponse> DecodeSupportedProductsResponse(std::string_view body) {
  return DecodeObject<SupportedProductsResponse>(body, [](ObjectDecoder& d, SupportedProductsResponse& r) {
    d.Field("Success", r.Success).Field("Message", r.Message).Field("SupportedVersions", r.SupportedVersions);
  });
}

base::Result<LatestVetraInfo> DecodeLatestVetraInfo(std::string_view body) {
  return DecodeObject<LatestVetraInfo>(body, [](ObjectDecoder& d, LatestVetraInfo& r) {
    d.Field("LatestTestSuite", r.LatestTestSuite)
        .Field("LatestTg", r.LatestTg)
        .Field("CurrentTestSuite", r.CurrentTestSuite)
        .Field("Success", r.Success)
        .Field("Message", r.Message);
  });
}

// Takes the test-suites base URI, service name and region from the resolved endpoints; client and
// now keep their defaults.
base::Result<ServiceSettings> DefaultServiceSettings() {
  auto e = nimbus::ResolveEndpoints();
  if (!e) return base::Err(e.error());
  ServiceSettings s;
  s.base_uri = e->test_suites_base;
  s.service_name = e->test_suites_service;
  s.region = e->test_suites_region;
  return s;
}

base::Result<std::string> GetLatestVetraVersion(const std::string& suiteName, const std::string& osName,
                                                const nimbus::Credentials& credentials) {
  auto service = DefaultServiceSettings();
  // Endpoint resolution errors get the same wrapper text as call failures in the overload below.
  if (!service) return base::Err(base::Sprintf("fetching latest vetra info failed with error : (%v)", service.error()));
  return GetLatestVetraVersion(suiteName, osName, credentials, *service);
}

base::Result<std::string> GetLatestVetraVersion(const std::string& suiteName, const std::string& osName,
                                                const nimbus::Credentials& credentials,
                                                const ServiceSettings& service) {
  // Handle and transport failures are wrapped in this text. Status, decode and Success failures
  // are returned unwrapped.
  auto fail = [](const base::Error& e) {
    return base::Err(base::Sprintf("fetching latest vetra info failed with error : (%v)", e));
  };
  auto handle = nimbus::NewCloudTestSuitesSigVAPIHandle(
      credentials, service.base_uri, service.service_name, nimbus::kLatestVetra, std::chrono::seconds(10),
      {{"TestSuiteType", suiteName}, {"HostOs", osName}}, HandleOptions(service));
  if (!handle) return fail(handle.error());
  auto resp = handle->Call();
  if (!resp) return fail(resp.error());
  // The status is checked before decoding, so a non-200 reply gives the status-and-body message
  // whatever the body holds, e.g. "status is 500, error is internal".
  if (resp->status != 200) {
    return base::Err(base::Sprintf("CheckVersionCompatibility: failed with error, status is %d, error is %s",
                                   resp->status, resp->body));
  }
  auto reply = DecodeVersionMatchResponse(resp->body);
  if (!reply) return base::Err(reply.error());
  if (!reply->Success) return base::Err(reply->Message);
  return reply->LatestTg.Version;
}

base::Result<std::vector<SupportedProductRow>> GetSupportedProducts(const nimbus::Credentials& credentials,
                                                                    const std::string& vetraVersion,
                                                                    const std::string& osName,
                                                                    const std::string& suiteName) {
  auto service = DefaultServiceSettings();
  if (!service) return base::Err(service.error());
  return GetSupportedProducts(credentials, vetraVersion, osName, suiteName, *service);
}

base::Result<std::vector<SupportedProductRow>> GetSupportedProducts(const nimbus::Credentials& credentials,
                                                                    const std::string& vetraVersion,
                                                                    const std::string& osName,
                                                                    const std::string& suiteName,
                                                                    const ServiceSettings& service) {
  // Uses a 5-second timeout, half that of the latest-version call, and adds TgVersion to the
  // query.
  auto handle = nimbus::NewCloudTestSuitesSigVAPIHandle(
      credentials, service.base_uri, service.service_name, nimbus::kSupportedVersion, std::chrono::seconds(5),
      {{"TgVersion", vetraVersion}, {"TestSuiteType", suiteName}, {"HostOs", osName}}, HandleOptions(service));
  if (!handle) return base::Err(handle.error());
  auto resp = handle->Call();
  if (!resp) return base::Err(resp.error());
  // Here the body is decoded before the status is checked. A non-200 reply with a non-JSON body
  // therefore gives the decode error, while a JSON body gives its Message.
  auto reply = DecodeSupportedProductsResponse(resp->body);
  if (!reply) return base::Err(reply.error());
  if (resp->status != 200) return base::Err(reply->Message);
  // A 200 reply with Success false always gets this fixed text, and the service's Message is
  // dropped.
  if (!reply->Success) return base::Err("No supported products version found");
  std::vector<SupportedProductRow> rows;
  for (const auto& v : reply->SupportedVersions) rows.push_back({v.ProductVersion, v.TestSuiteVersion});
  // Sorts by product version, then by test-suite version, both compared numerically part by part.
  // stable_sort keeps rows that are equal on both in the order the service sent them.
  std::stable_sort(rows.begin(), rows.end(), [](const SupportedProductRow& a, const SupportedProductRow& b) {
    int c = base::CompareVersions(a.ProductVersion, b.ProductVersion);
    if (c != 0) return c < 0;
    return base::CompareVersions(a.TestSuiteVersion, b.TestSuiteVersion) < 0;
  });
  return rows;
}

}  // namespace releases
