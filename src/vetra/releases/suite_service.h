// The runner's questions to the cloud test-suite service: the latest runner version and the
// supported product versions, plus the reply records of all four operations.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "nimbus/credentials.h"
#include "nimbus/http.h"
#include "nimbus/signer.h"

namespace releases {

// Where the service is and how requests are signed.
struct ServiceSettings {
  std::string base_uri;      // with its stage path: ".../prod"
  std::string service_name;  // signing name
  std::string region;
  std::shared_ptr<nimbus::HttpClient> client;  // null: libcurl with the operation's time-out
  nimbus::Signer::NowFn now;                   // null: the system clock
};
// The build's endpoint, or NIMBUS_ENDPOINT_URL's.
base::Result<ServiceSettings> DefaultServiceSettings();

struct LatestTgInfo {
  std::string Version;
  std::string TestSuiteVersion;
};

// Reply of "checkversion" and "latestvetra".
struct GetVersionMatchResponse {
  std::string Message;
  bool Success = false;
  LatestTgInfo LatestTg;
};

struct SupportedVersion {
  std::string ProductVersion;
  std::string TestSuiteVersion;
};

// Reply of "supportedversion".
struct SupportedProductsResponse {
  bool Success = false;
  std::string Message;
  std::vector<SupportedVersion> SupportedVersions;
};

// The configuration templates of a suite.
struct SuiteConfigFiles {
  std::string Device, Config, Resource, UserData;
};
struct LatestTestSuiteInfo {
  std::string Version;
  std::string DownloadUri;
  SuiteConfigFiles ConfigFiles;
};
struct CurrentTestSuiteInfo {
  std::string Version;
  bool Supported = false;
  bool HasCriticalIssue = false;
  SuiteConfigFiles ConfigFiles;
};
// Reply of "testsuite".
struct LatestVetraInfo {
  LatestTestSuiteInfo LatestTestSuite;
  LatestTgInfo LatestTg;
  CurrentTestSuiteInfo CurrentTestSuite;
  bool Success = false;
  std::string Message;
};

base::Result<GetVersionMatchResponse> DecodeVersionMatchResponse(std::string_view body);
base::Result<SupportedProductsResponse> DecodeSupportedProductsResponse(std::string_view body);
base::Result<LatestVetraInfo> DecodeLatestVetraInfo(std::string_view body);

// The latest runner version for a suite and host OS ("latestvetra", 10 s).
base::Result<std::string> GetLatestVetraVersion(const std::string& suiteName, const std::string& osName,
                                                const nimbus::Credentials& credentials);
base::Result<std::string> GetLatestVetraVersion(const std::string& suiteName, const std::string& osName,
                                                const nimbus::Credentials& credentials,
                                                const ServiceSettings& service);

// One row of the supported-products table.
struct SupportedProductRow {
  std::string ProductVersion;
  std::string TestSuiteVersion;
  bool operator==(const SupportedProductRow&) const = default;
};

// The product and suite versions supported with this runner ("supportedversion", 5 s),
// ordered by product version, then suite version.
base::Result<std::vector<SupportedProductRow>> GetSupportedProducts(const nimbus::Credentials& credentials,
                                                                    const std::string& vetraVersion,
                                                                    const std::string& osName,
                                                                    const std::string& suiteName);
base::Result<std::vector<SupportedProductRow>> GetSupportedProducts(const nimbus::Credentials& credentials,
                                                                    const std::string& vetraVersion,
                                                                    const std::string& osName,
                                                                    const std::string& suiteName,
                                                                    const ServiceSettings& service);

}  // namespace releases
