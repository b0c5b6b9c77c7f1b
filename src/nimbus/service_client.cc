/*
 * Builds sessions and sends signed JSON operations with retries. NewSession resolves the services
 * base for a region, and the ServiceClient constructor fills in a default retryer and HTTP client.
 * Invoke loops over attempts, signing and sending each one and consulting the retryer on failure;
 * Call keeps only the body of a success.
 */
#include "nimbus/service_client.h"

#include "base/format.h"
#include "nimbus/endpoints.h"
#include "nimbus/signer.h"

namespace nimbus {

base::Result<Session> NewSession(std::string region, Credentials credentials, std::shared_ptr<const Retryer> retryer) {
  if (region.empty()) return base::Err("a region is required to make a nimbus session");
  auto endpoints = ResolveEndpoints();
  if (!endpoints) return base::Err(endpoints.error());
  Session s;
  // base_url is derived before region is moved into the session.
  s.base_url = endpoints->ServicesBase(region);
  s.region = std::move(region);
  s.credentials = std::move(credentials);
  s.retryer = std::move(retryer);
  return s;
}

ServiceClient::ServiceClient(Session session, std::string service)
    : session_(std::move(session)), service_(std::move(service)) {
  // Filling in defaults here lets Invoke dereference retryer and http without checks.
  if (!session_.retryer) session_.retryer = DefaultRetryer();
  if (!session_.http) session_.http = NewHttpClient();
}

ApiResult<std::string> ServiceClient::Call(std::string_view operation, std::string_view json_body) const {
  auto reply = Invoke(operation, json_body);
  if (!reply) return std::unexpected(reply.error());
  return std::move(reply->body);
}

ApiResult<ApiReply> ServiceClient::Invoke(std::string_view operation, std::string_view json_body) const {
  Signer signer(session_.credentials, session_.time.now);
  for (int retry = 0;; ++retry) {
    // The request is rebuilt on every attempt because Sign adds date, hash and Authorization
    // headers, so each retry is signed afresh at its own time.
    Request req;
    req.method = "POST";
    req.url = base::Sprintf("%s/%s/%s", session_.base_url, service_, operation);
    req.headers.Set("Content-Type", "application/json");
    req.body = std::string(json_body);
    ApiError error;
    if (auto s = signer.Sign(req, service_, session_.region); !s) {
      // Unreadable credentials do not get better by retrying.
      return std::unexpected(ApiErrorFromTransport(s.error()));
    }
    auto resp = session_.http->Do(req);
    if (!resp) {
      error = ApiErrorFromTransport(resp.error());
    } else if (resp->status >= 200 && resp->status < 300) {
      return ApiReply{resp->status, resp->headers.Value("X-Nimbus-Request-Id"), std::move(resp->body)};
    } else {
      error = ApiErrorFromResponse(*resp);
    }
    // retry counts the retries already made. With the default MaxRetries of 3, retries 0 to 2 may
    // pause and resend, and at retry 3 the error is returned, for four attempts in all.
    if (retry >= session_.retryer->MaxRetries() || !session_.retryer->ShouldRetry(error, retry)) {
      return std::unexpected(error);
    }
    // Pausing through the session's time source lets tests record delays instead of sleeping.
    session_.time.Sleep(session_.retryer->RetryDelay(error, retry));
  }
}

}  // namespace nimbus
