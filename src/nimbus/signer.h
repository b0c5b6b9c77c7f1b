// Version-4 request signing: adds the date, body hash and token headers to a request and
// an Authorization header computed from the canonical request, for a service and region.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"
#include "nimbus/credentials.h"
#include "nimbus/http.h"

namespace nimbus {

inline constexpr const char* kSigningAlgorithm = "NIMBUS4-HMAC-SHA256";
inline constexpr const char* kDateHeader = "X-Nimbus-Date";
inline constexpr const char* kContentSha256Header = "X-Nimbus-Content-Sha256";
inline constexpr const char* kSecurityTokenHeader = "X-Nimbus-Security-Token";

// The intermediate texts of one signature; tests pin them.
struct SigningResult {
  std::string canonical_request;
  std::string string_to_sign;
  std::string signed_headers;
  std::string signature;
  std::string authorization;
};

class Signer {
 public:
  using NowFn = std::function<base::Clock::time_point()>;

  // `now` defaults to the system clock.
  explicit Signer(Credentials credentials, NowFn now = {});

  // Signs at the current time. Headers of an earlier signature are replaced, so a retried
  // request is signed afresh.
  base::Status Sign(Request& request, std::string_view service, std::string_view region) const;
  base::Result<SigningResult> SignAt(Request& request, std::string_view service, std::string_view region,
                                     base::Clock::time_point at) const;

  const Credentials& credentials() const { return credentials_; }

 private:
  Credentials credentials_;
  NowFn now_;
};

// "20240102T030405Z".
std::string FormatSigningTime(base::Clock::time_point t);

}  // namespace nimbus
