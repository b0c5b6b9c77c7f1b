// Sessions and the JSON operation client shared by every cloud service: POST
// <base>/<service>/<Operation> with a JSON body, signed, retried by the session's policy.
// Operation-specific clients build their bodies and read their replies on top of Call().
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"
#include "nimbus/api_error.h"
#include "nimbus/credentials.h"
#include "nimbus/http.h"
#include "nimbus/retry.h"

namespace nimbus {

struct Session {
  Credentials credentials;
  std::string region;
  std::string base_url;                     // services base, region already filled in
  std::shared_ptr<const Retryer> retryer;   // null: DefaultRetryer()
  std::shared_ptr<HttpClient> http;         // null: NewHttpClient()
  base::TimeSource time;                    // signing clock and retry pauses
};

// A session on the resolved endpoints (NIMBUS_ENDPOINT_URL or the build's services base).
base::Result<Session> NewSession(std::string region, Credentials credentials,
                                 std::shared_ptr<const Retryer> retryer = nullptr);

// A 2xx reply of an operation.
struct ApiReply {
  int status = 0;
  std::string request_id;  // X-Nimbus-Request-Id
  std::string body;
};

class ServiceClient {
 public:
  // `service`: the path segment and signing name ("iot", "coffer", ...).
  ServiceClient(Session session, std::string service);

  // Sends `json_body` to <base>/<service>/<operation> and returns the reply body of a 2xx
  // reply. Failures carry the status, the service's code and message.
  ApiResult<std::string> Call(std::string_view operation, std::string_view json_body) const;
  // As Call, with the reply's status and request id.
  ApiResult<ApiReply> Invoke(std::string_view operation, std::string_view json_body) const;

  const std::string& service() const { return service_; }
  const Session& session() const { return session_; }

 private:
  Session session_;
  std::string service_;
};

}  // namespace nimbus
