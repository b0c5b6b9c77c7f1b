/*
 * Sends Publish on the "iotdata" service, and builds a data-plane session by setting a copy's
 * base_url from a registry-reported endpoint address.
 */
#include "nimbus/iotdata.h"

#include "base/format.h"
#include "base/strings.h"
#include "nimbus/env.h"
#include "nimbus/record_json.h"
#include "nimbus/url.h"

namespace nimbus::iotdata {

ApiResult<Empty> Client::Publish(const PublishInput& in) const {
  return CallOperation<Empty>(service_, "Publish", in);
}

base::Result<Session> SessionForEndpoint(Session session, const std::string& address) {
  std::string a = base::TrimSpace(address);
  if (a.empty()) return base::Err("endPoint is empty");
  // A set, nonblank NIMBUS_ENDPOINT_URL wins, and the session comes back unchanged.
  if (auto v = GetEnv("NIMBUS_ENDPOINT_URL"); v && !base::TrimSpace(*v).empty()) return session;
  std::string base = base::Contains(a, "://") ? a : "https://" + a;
  while (base.ends_with("/")) base.pop_back();
  auto url = ParseUrl(base);
  if (!url) return base::Err(base::Sprintf("data endpoint %q: %v", a, url.error()));
  if (auto s = CheckTransportSecurity(*url); !s) return base::Err(base::Sprintf("data endpoint %q: %v", a, s.error()));
  session.base_url = base;
  return session;
}

}  // namespace nimbus::iotdata
