// The handler framework of the local API: one HTTP request becomes a decoded request
// record, is authenticated by the secret, validated and processed by its endpoint, and is
// answered with one JSON reply and a status code.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/log.h"
#include "vetra/server/envelope.h"
#include "vetra/server/http.h"

namespace server {

class ServerNetworkConfig;

// Per-request state; endpoints derive from it to pass what Validate found to Process.
struct HttpSessionBase {
  virtual ~HttpSessionBase() = default;
  const HttpRequest* RawHttpRequest = nullptr;
  int ResponseStatusCode = 0;  // 0: not decided yet
};

// What Process hands back: a reply record (may be null) and an error. The reply is kept
// even when there is an error.
struct ProcessResult {
  std::unique_ptr<HttpResponseBase> Reply;
  std::optional<base::Error> Error;
};

class HttpHandler {
 public:
  virtual ~HttpHandler() = default;
  virtual base::Status Authenticate(HttpSessionBase& session, HttpRequestBase& request) = 0;
  virtual std::shared_ptr<base::log::Logger> GetLogger() const = 0;
  virtual ProcessResult Process(HttpSessionBase& session, HttpRequestBase& request) = 0;
  virtual void ServeHTTP(ResponseWriter& w, const HttpRequest& r) = 0;
  virtual base::Status Validate(HttpSessionBase& session, HttpRequestBase& request) = 0;
};

// Serves one request through the endpoint's Authenticate, Validate and Process; every way
// out, an unexpected exception included, ends in exactly one reply. Handlers are shared by
// all request threads and must not change after construction.
class HttpHandlerBase : public HttpHandler {
 public:
  HttpHandlerBase(std::shared_ptr<base::log::Logger> logger, bool exposeInternals, std::string secret,
                  bool corsEnabled);

  base::Status Authenticate(HttpSessionBase& session, HttpRequestBase& request) override;
  std::shared_ptr<base::log::Logger> GetLogger() const override;
  ProcessResult Process(HttpSessionBase& session, HttpRequestBase& request) override;
  void ServeHTTP(ResponseWriter& w, const HttpRequest& r) final;
  base::Status Validate(HttpSessionBase& session, HttpRequestBase& request) override;

  std::shared_ptr<base::log::Logger> Logger;
  bool ExposeInternals = false;  // replies to faults carry the fault's text and stack
  std::string Secret;
  bool CORSEnabled = false;

 protected:
  // Fresh, zeroed records for one request (the endpoint's session and request types).
  virtual std::unique_ptr<HttpSessionBase> NewSession() const;
  virtual std::unique_ptr<HttpRequestBase> NewRequest() const;
};

// The base of the runner's endpoints: logger and secret from the server configuration,
// internals exposed in dev builds only.
class HandlerBase : public HttpHandlerBase {
 public:
  explicit HandlerBase(std::shared_ptr<const ServerNetworkConfig> config);
  const ServerNetworkConfig& NetworkConfig() const { return *config_; }

 private:
  std::shared_ptr<const ServerNetworkConfig> config_;
};

// An endpoint with its own session and request record types.
template <typename Session, typename Request>
class Endpoint : public HandlerBase {
 public:
  using HandlerBase::HandlerBase;

  base::Status Validate(HttpSessionBase& s, HttpRequestBase& r) final {
    return ValidateRequest(static_cast<Session&>(s), static_cast<Request&>(r));
  }
  ProcessResult Process(HttpSessionBase& s, HttpRequestBase& r) final {
    return ProcessRequest(static_cast<Session&>(s), static_cast<Request&>(r));
  }

 protected:
  virtual base::Status ValidateRequest(Session&, Request&) { return base::Ok(); }
  virtual ProcessResult ProcessRequest(Session&, Request&) { return {}; }

  std::unique_ptr<HttpSessionBase> NewSession() const override { return std::make_unique<Session>(); }
  std::unique_ptr<HttpRequestBase> NewRequest() const override { return std::make_unique<Request>(); }
};

}  // namespace server
