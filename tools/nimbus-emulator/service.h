// What every emulated cloud service provides: which requests are its operations, how it
// serves one, its admin routes under /_emu/<name>/, and its state for saving and reset.
// A new service is one new file implementing this, registered in emulator.cc.
#pragma once

#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "http_types.h"
#include "sig_verifier.h"

namespace emulator {

// How a route's caller proves who it is.
enum class Auth {
  kSignature,  // version-4 signature with an accepted key pair or temporary credentials
  kDevice,     // a thing's certificate key (Service::Authenticate)
  kNone,       // public downloads
};

struct Route {
  std::string service;          // the service's name, as in the operation log and fault scripts
  std::string operation;        // "latestvetra", "PutMetrics", "CreateThing", ...
  std::string signing_service;  // the name the request must be signed for
  Auth auth = Auth::kSignature;
};

// Who called and under which id the reply goes out.
struct CallContext {
  std::string key_id;
  std::string request_id;
  std::string region;
  std::string role_zid;  // set for temporary credentials: the role whose policies bound the call
  std::string thing;     // set for device calls: the authenticated thing
  std::string host;      // the Host header the caller used
};

class Service {
 public:
  virtual ~Service() = default;

  virtual std::string Name() const = 0;
  // The operation a request addresses, or nullopt when the request is not for this service.
  virtual std::optional<Route> Match(const EmuRequest& request) const = 0;
  // Serves a request whose signature has been verified. Services guard their own state:
  // calls arrive on many threads at once.
  virtual EmuResponse Serve(const Route& route, const EmuRequest& request, const CallContext& context) = 0;
  // Checks the caller of an Auth::kDevice route; `Verdict::thing` names it.
  virtual Verdict Authenticate(const Route&, const EmuRequest&, std::chrono::system_clock::time_point) {
    return Verdict{false, "AccessDeniedException", "no device authentication for this route", "", "", ""};
  }
  // Admin requests under /_emu/<Name()>/<rest>; nullopt when `rest` is not a route of its own.
  virtual std::optional<EmuResponse> Admin(const EmuRequest&, std::string_view /*rest*/) { return std::nullopt; }
  // Adds what the service's real front end adds to every reply of its routes.
  virtual void Decorate(const Route&, EmuResponse&) const {}

  virtual nlohmann::json SaveState() const = 0;
  virtual base::Status LoadState(const nlohmann::json& state) = 0;
  virtual void Reset() = 0;
};

}  // namespace emulator
