/*
 * Builds and sends signed calls to the test-suite service. An operation code is mapped to a path,
 * and the handle's URI is formed from the base URI, that path and a sorted query. Region, HTTP
 * client and clock come from the options or fall back to defaults. Call then checks the URI,
 * copies the stored request into a fresh Request, signs it with a new Signer on the stored clock,
 * and sends it.
 */
#include "nimbus/sigv_api.h"

#include "base/format.h"
#include "nimbus/endpoints.h"
#include "nimbus/url.h"

namespace nimbus {

// Only the four EndpointType codes map to a path; any other int is an error.
base::Result<std::string> EndpointPath(int code) {
  switch (code) {
    case kCheckVersion: return std::string("checkversion");
    case kLatestVetra: return std::string("latestvetra");
    case kSupportedVersion: return std::string("supportedversion");
    case kTestSuite: return std::string("testsuite");
    default: return base::Err("unknown endpoint type provided to call backend");
  }
}

base::Result<SigVAPIHandle> NewCloudTestSuitesSigVAPIHandle(const Credentials& credentials, const std::string& base_uri,
                                                            const std::string& service_name, int code,
                                                            std::chrono::milliseconds timeout,
                                                            const std::map<std::string, std::string>& query,
                                                            const SigVAPIOptions& options) {
  auto path = EndpointPath(code);
  if (!path) return base::Err(path.error());
  std::string base = base_uri;
  while (!base.empty() && base.back() == '/') base.pop_back();
  SigVAPIRequest r;
  r.uri = base + "/" + *path;
  // EncodeQuery orders keys, so {HostOs, TestSuiteType} always yields
  // "HostOs=...&TestSuiteType=..." whatever order the caller built the map in.
  if (!query.empty()) r.uri += "?" + EncodeQuery(query);
  r.serviceName = service_name;
  // An empty region in the options selects the build's test-suite region from BuildEndpoints.
  r.nimbusRegion = options.region.empty() ? BuildEndpoints().test_suites_region : options.region;
  r.credentials = credentials;
  // The operation's timeout applies only when this function creates the client; an injected client
  // keeps its own settings.
  r.client = options.client ? options.client : NewHttpClient(timeout);
  return SigVAPIHandle(std::move(r), options.now);
}

SigVAPIHandle::SigVAPIHandle(SigVAPIRequest request, Signer::NowFn now)
    : request_(std::move(request)), now_(std::move(now)) {}

base::Result<Response> SigVAPIHandle::Call() const {
  // The parsed value is not used further. The parse only rejects a malformed URI before any
  // signing or sending.
  auto url = ParseUrl(request_.uri);
  if (!url) return base::Err(url.error());
  Request req;
  req.method = request_.httpMethod;
  req.url = request_.uri;
  req.body = request_.body;
  // Headers are copied in before signing because the signer reads and rewrites the request's own
  // header set.
  for (const auto& [k, v] : request_.header) req.headers.Set(k, v);
  Signer signer(request_.credentials, now_);
  if (auto s = signer.Sign(req, request_.serviceName, request_.nimbusRegion); !s) {
    return base::Err(base::Sprintf("signing HTTP request with Nimbus creds failed with error : (%v)", s.error()));
  }
  // A handle built directly with no client falls back to a default client without the operation
  // timeout.
  auto client = request_.client ? request_.client : NewHttpClient();
  auto resp = client->Do(req);
  // Any transport failure becomes this fixed message. A reply with an error status is still
  // returned as a success.
  if (!resp) return base::Err("unable to reach vetra service, please try again later");
  return resp;
}

}  // namespace nimbus
