// The local stand-in for the Nimbus cloud: one HTTP server on the loopback interface that
// verifies every request's signature, routes it to the emulated services, applies scripted
// replies, logs what it served, and offers the admin interface under /_emu/.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "base/error.h"
#include "fault_script.h"
#include "http_types.h"
#include "service.h"
#include "sig_verifier.h"

namespace emulator {

// The pair accepted when no --credentials are given: a test tool's fixed pair, not a secret.
inline constexpr const char* kTestKeyId = "NIMBUSEMULATORKEY";
inline constexpr const char* kTestSecret = "nimbus-emulator-secret";

struct KeyPair {
  std::string key_id;
  std::string secret;
  std::string session_token;  // empty: none
};

struct EmulatorOptions {
  std::string address = "127.0.0.1";
  // Also listened on, at the same port, and answered as the credentials endpoint, so that a
  // device configuration with the data and credentials endpoints swapped shows. Empty: one
  // address for both.
  std::string credentials_address = "127.0.0.2";
  int port = 0;                   // 0: any free port
  std::string state_file;         // empty: memory only
  std::vector<KeyPair> credentials;  // empty: the test pair
  std::string region = "us-west-2";
  std::string gateway_service = "execute-api";  // signing name of the gateway-fronted routes
  std::string device_address;     // host:port DescribeEndpoint answers; empty: the caller's Host
  std::string device_credentials_address;  // the same for the credentials endpoint; empty: device_address
  // The runner version the test-suite service calls the latest when no reply is configured;
  // empty: the version of the runner built with this emulator.
  std::string vetra_version;
  std::function<std::chrono::system_clock::time_point()> now;  // for signature time checks
};

class HttpServer;
struct CloudState;

class Emulator {
 public:
  explicit Emulator(EmulatorOptions options);
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // Loads the state file (when given and present) and starts listening.
  base::Status Start();
  // Stops listening and saves the state file.
  void Stop();
  int port() const { return port_; }
  std::string BaseUrl() const;

  // One request, as the server hands it over.
  EmuResponse Handle(const EmuRequest& request);

 private:
  // Binds the listening addresses once.
  base::Status Listen();
  EmuResponse Serve(Service& service, const Route& route, const EmuRequest& request);
  EmuResponse HandleAdmin(const EmuRequest& request);
  void Log(const Route& route, const EmuRequest& request, const Verdict& caller, const EmuResponse& reply,
           bool scripted);
  // `masked`: secrets replaced, for showing; unmasked for the state file.
  nlohmann::json StateJson(bool masked) const;
  base::Status LoadState(const nlohmann::json& state);
  void ResetAll();
  void Save();

  EmulatorOptions options_;
  std::unique_ptr<CloudState> cloud_;
  SigVerifier verifier_;
  std::vector<std::unique_ptr<Service>> services_;
  FaultScript faults_;
  mutable std::mutex log_mu_;
  std::vector<nlohmann::json> log_;
  uint64_t seq_ = 0;
  std::mutex save_mu_;
  std::unique_ptr<HttpServer> server_;
  std::unique_ptr<HttpServer> credentials_server_;  // on credentials_address, same port
  int port_ = 0;
};

}  // namespace emulator
