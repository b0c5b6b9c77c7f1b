/*
 * Builds cloud sessions that differ only in where their credentials come from. Region lookup and
 * the custom retry policy are shared through SessionWith.
 */
#include "fernqual/cloud/session.h"

#include "nimbus/credentials.h"
#include "nimbus/env.h"
#include "nimbus/retry.h"

namespace fernqual::cloud {

namespace {

base::Result<nimbus::Session> SessionWith(nimbus::Credentials credentials) {
  // An unset NIMBUS_REGION becomes an empty region string here rather than an error.
  return nimbus::NewSession(nimbus::GetEnv("NIMBUS_REGION").value_or(""), std::move(credentials),
                            nimbus::CustomRetryer());
}

}  // namespace

base::Result<nimbus::Session> NewNimbusSession() {
  auto credentials = nimbus::DefaultCredentialChain();
  // A failure of the credential chain ends the call before any session is built.
  if (!credentials) return base::Err(credentials.error());
  return SessionWith(std::move(*credentials));
}

base::Result<nimbus::Session> NewNimbusSessionFromEnvironment() { return SessionWith(nimbus::NewEnvCredentials()); }

}  // namespace fernqual::cloud
