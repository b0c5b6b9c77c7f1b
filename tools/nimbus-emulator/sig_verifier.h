// The emulator's check of version-4 request signatures: it rebuilds the canonical request
// from what arrived and compares signatures, answering with the cloud's 403 codes.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "http_types.h"

namespace emulator {

// "YYYYMMDDTHHMMSSZ" as a UTC time; nullopt for any other form.
std::optional<std::chrono::system_clock::time_point> ParseSigningStamp(const std::string& stamp);

struct AcceptedKey {
  std::string secret;
  std::string session_token;  // empty: requests must carry none
  std::string role_zid;       // temporary credentials: the role they act as
};

struct Verdict {
  bool ok = false;
  std::string code;  // "UnrecognizedClient", "SignatureDoesNotMatch", ...
  std::string message;
  std::string key_id;  // the key the request claimed, once parsed
  std::string role_zid;  // the role of temporary credentials
  std::string thing;     // device calls: the thing the caller claimed or proved to be
};

class SigVerifier {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  // Keys not in `keys` are looked up through `lookup` (temporary credentials).
  using Lookup = std::function<std::optional<AcceptedKey>(const std::string& key_id)>;

  explicit SigVerifier(std::map<std::string, AcceptedKey> keys,
                       std::chrono::seconds max_skew = std::chrono::minutes(15), Lookup lookup = {});

  // Checks a request addressed to `service` in `region`, as received at `now`.
  Verdict Verify(const EmuRequest& request, std::string_view region, std::string_view service, TimePoint now) const;

 private:
  std::map<std::string, AcceptedKey> keys_;
  std::chrono::seconds max_skew_;
  Lookup lookup_;
};

}  // namespace emulator
