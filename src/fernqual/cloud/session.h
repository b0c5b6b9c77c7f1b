// The cloud session of the qualification program (region from NIMBUS_REGION, the custom retry
// policy) and the manager that makes the Warden, IoT, Coffer and Flit clients on one session.
#pragma once

#include "base/error.h"
#include "nimbus/coffer.h"
#include "nimbus/flit.h"
#include "nimbus/iot.h"
#include "nimbus/service_client.h"
#include "nimbus/warden.h"

namespace fernqual::cloud {

// Credentials from the client library's default chain (environment, then the shared file).
base::Result<nimbus::Session> NewNimbusSession();
// Credentials from the environment only (NIMBUS_ACCESS_KEY_ID, NIMBUS_SECRET_ACCESS_KEY and an
// optional NIMBUS_SESSION_TOKEN).
base::Result<nimbus::Session> NewNimbusSessionFromEnvironment();

// Every client shares the session's retry policy, Coffer's included: one policy (5 retries)
// bounds every request of the program.
class NimbusClientManager {
 public:
  explicit NimbusClientManager(nimbus::Session session) : session_(std::move(session)) {}

  nimbus::warden::Client NewWardenClient() const { return nimbus::warden::Client(session_); }
  nimbus::iot::Client NewIotClient() const { return nimbus::iot::Client(session_); }
  nimbus::coffer::Client NewCofferClient() const { return nimbus::coffer::Client(session_); }
  nimbus::flit::Client NewFlitClient() const { return nimbus::flit::Client(session_); }
  const nimbus::Session& session() const { return session_; }

 private:
  nimbus::Session session_;
};

}  // namespace fernqual::cloud
