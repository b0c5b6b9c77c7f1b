/*
 * Derives the suite version from the program path and sends it, with the runner, product, suite
 * type and host OS, as the signed checkversion query. The reply becomes a compatible flag plus a
 * message. A separate helper records the product version as JSON. Path parsing runs before any
 * request, so a bad path fails without network traffic.
 */
#include "fernqual/testcases/version_check.h"

#include "base/file.h"
#include "base/format.h"
#include "base/json.h"
#include "base/path.h"
#include "base/strings.h"
#include "nimbus/sigv_api.h"

namespace fernqual::testcases {

base::Result<VersionCompatibility> CheckVersionCompatibility(const VersionCheck& check, const std::string& vetraVersion,
                                                             const std::string& productVersion,
                                                             const std::string& suiteType,
                                                             const std::string& signingName,
                                                             const nimbus::Credentials& credentials) {
  auto suiteVersion = ParseTestSuiteVersion(check.programPath, check.separator);
  if (!suiteVersion) return base::Err(suiteVersion.error());
  std::map<std::string, std::string> query = {{"TgVersion", vetraVersion},
                                              {"ProductVersion", productVersion},
                                              {"TestSuiteType", suiteType},
                                              {"TestSuiteVersion", *suiteVersion},
                                              {"HostOs", check.hostOs}};
  nimbus::SigVAPIOptions options;
  options.region = check.service.region;
  options.client = check.service.client;
  options.now = check.service.now;
  // Handle-creation and call failures, such as missing credentials, share this prefix; HTTP error
  // statuses use their own text below.
  auto fail = [](const base::Error& e) {
    return base::Err(base::Sprintf("CheckVersionCompatibility: checking product compatibility failed with error: %v", e));
  };
  auto handle = nimbus::NewCloudTestSuitesSigVAPIHandle(
      credentials, check.service.base_uri, signingName, nimbus::kCheckVersion,
      std::chrono::duration_cast<std::chrono::milliseconds>(check.timeout), query, options);
  if (!handle) return fail(handle.error());
  // The client reads the whole body before it answers, so a reply here is complete.
  auto resp = handle->Call();
  if (!resp) return fail(resp.error());
  // Any status other than 200 is an error carrying the raw body. For example, a 500 with body
  // "internal failure" ends in "status 500 and error: internal failure".
  if (resp->status != 200) {
    return base::Err(base::Sprintf("CheckVersionCompatibility: reaching vetra service failed with status %d and error: %s",
                                   resp->status, resp->body));
  }
  auto reply = releases::DecodeVersionMatchResponse(resp->body);
  if (!reply) return base::Err(reply.error());
  VersionCompatibility out;
  if (reply->Success) {
    out.compatible = true;
    // The message holds a version only when the service's latest differs: runner 4.1.0 with
    // LatestTg 4.2.0 gives "4.2.0", and equal versions leave it empty.
    if (reply->LatestTg.Version != vetraVersion) out.message = reply->LatestTg.Version;
  } else {
    // The service's own Message is not used; the text is built from the two versions passed in.
    out.message = base::Sprintf("CheckVersionCompatibility: product version %s is not supported by VETRA version %s",
                                productVersion, vetraVersion);
  }
  return out;
}

base::Result<std::string> ParseTestSuiteVersion(const std::string& path, const std::string& separator) {
  std::string trimmed = path;
  while (!separator.empty() && base::HasSuffix(trimmed, separator)) trimmed.resize(trimmed.size() - separator.size());
  auto parts = base::Split(trimmed, separator);
  size_t i = 0;
  while (i < parts.size() && parts[i] != "tests") ++i;
  if (i == parts.size())
    return base::Err(base::Sprintf(
        "could not fetch test suite version, path provided \"%s\" does not contain \"tests\" folder", path));
  if (i + 1 == parts.size())
    return base::Err(base::Sprintf(
        "could not fetch test suite version, path provided \"%s\" does not contain the \"test suite\" folder", path));
  auto name = base::Split(parts[i + 1], "_");
  // The folder must split into exactly two parts on underscores. "FLV2Q_2.0.1" gives "2.0.1",
  // while "FLV2Q_beta_1.1.1" has three parts and fails.
  if (name.size() != 2)
    return base::Err(base::Sprintf(
        "could not fetch test suite version, test suite folder name \"%s\" is not in correct format", parts[i + 1]));
  return name[1];
}

base::Status WriteProductVersionFile(const std::string& directory, const std::string& version) {
  // The version is checked first, so when both are empty the version error is the one reported.
  if (version.empty()) return base::Err("Version string cannot be empty");
  if (directory.empty()) return base::Err("testArtifactPath cannot be empty");
  base::json::Json j = {{"version", version}};
  return base::file::WriteFile(base::path::Join(directory, "product_version.json"), base::json::Dump(j), 0644);
}

}  // namespace fernqual::testcases
