// The signed GET client of the cloud test-suite service: one request handle per call of one
// of its four operations, shared by the runner's update checks and the test-case program.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "base/error.h"
#include "nimbus/credentials.h"
#include "nimbus/http.h"
#include "nimbus/signer.h"

namespace nimbus {

// Operation codes of the service; the code selects the path.
enum EndpointType : int {
  kCheckVersion = 1,      // "checkversion"
  kLatestVetra = 2,       // "latestvetra"
  kSupportedVersion = 3,  // "supportedversion"
  kTestSuite = 4,         // "testsuite"
};

struct SigVAPIRequest {
  std::string uri;
  std::string serviceName;
  std::string httpMethod = "GET";
  std::string nimbusRegion;
  std::string body;
  Credentials credentials;
  std::map<std::string, std::string> header;
  std::shared_ptr<HttpClient> client;
};

// Seams for tests and other builds; the defaults are the build's region, a fresh libcurl
// client with the operation's time-out, and the system clock.
struct SigVAPIOptions {
  std::string region;
  std::shared_ptr<HttpClient> client;
  Signer::NowFn now;
};

class SigVAPIHandle {
 public:
  explicit SigVAPIHandle(SigVAPIRequest request, Signer::NowFn now = {});

  // Builds, signs and sends the request. The reply is returned whatever its status.
  base::Result<Response> Call() const;
  const SigVAPIRequest& request() const { return request_; }

 private:
  SigVAPIRequest request_;
  Signer::NowFn now_;
};

// The path of an operation code, or the error "unknown endpoint type provided to call backend".
base::Result<std::string> EndpointPath(int code);

// <base without trailing "/">/<path>[?<query, keys sorted, values escaped>].
base::Result<SigVAPIHandle> NewCloudTestSuitesSigVAPIHandle(const Credentials& credentials, const std::string& base_uri,
                                                            const std::string& service_name, int code,
                                                            std::chrono::milliseconds timeout,
                                                            const std::map<std::string, std::string>& query,
                                                            const SigVAPIOptions& options = {});

}  // namespace nimbus
