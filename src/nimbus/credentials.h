// Cloud credentials: the key pair (and optional session token) that signs requests, read
// lazily from a source (environment, shared credentials file, fixed values) on first use.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace nimbus {

struct CredentialsValue {
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token;  // empty: none
};

class CredentialsProvider {
 public:
  virtual ~CredentialsProvider() = default;
  virtual base::Result<CredentialsValue> Retrieve() = 0;
};

// A shared handle on one provider. The first successful Get() is kept for later calls;
// a failure is returned and the source is read again next time.
class Credentials {
 public:
  Credentials() = default;  // empty: Get() fails
  explicit Credentials(std::shared_ptr<CredentialsProvider> provider);

  base::Result<CredentialsValue> Get() const;
  bool empty() const { return state_ == nullptr; }

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Fixed values (tests, the emulator's pair, values handed over by another process).
Credentials NewStaticCredentials(std::string access_key_id, std::string secret_access_key,
                                 std::string session_token = "");
// NIMBUS_ACCESS_KEY_ID or NIMBUS_ACCESS_KEY, NIMBUS_SECRET_ACCESS_KEY or NIMBUS_SECRET_KEY,
// optional NIMBUS_SESSION_TOKEN (empty counts as absent).
Credentials NewEnvCredentials();
// One profile ("default" when empty) of an INI file with the keys nimbus_access_key_id,
// nimbus_secret_access_key and optional nimbus_session_token.
Credentials NewSharedCredentials(std::string path, std::string profile);
// The first provider that yields credentials; the error lists every provider's failure.
Credentials NewChainCredentials(std::vector<std::shared_ptr<CredentialsProvider>> providers);

// The environment, then the shared file's profile named by NIMBUS_PROFILE (else "default").
base::Result<Credentials> DefaultCredentialChain();

// The shared credentials file of the current user: <home>/.nimbus/credentials.
base::Result<std::string> SharedCredentialsPath();

// The runner's credentials from config.json's auth: "file" -> `profile` of the user's shared
// credentials file, "environment" -> the environment; neither is read before first use.
base::Result<Credentials> GetNimbusCredentials(const std::string& method, const std::string& profile);

}  // namespace nimbus
