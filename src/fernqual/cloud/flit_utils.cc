/*
 * Wraps the Flit service client to create, publish and delete functions. Each public method first
 * calls Client(), which turns a helper built without a client into the NotInitialized error. It
 * then sends one request and converts any cloud failure with ToError(). NewFlitUtilsClient builds
 * the helper on a session whose credentials come from the environment only.
 */
#include "fernqual/cloud/flit_utils.h"

#include "base/log.h"
#include "fernqual/cloud/session.h"
#include "fernqual/cloud/uninitialized.h"

namespace fernqual::cloud {

base::Result<const nimbus::flit::Client*> FlitUtilsClient::Client() const {
  // An empty optional means the helper was built with std::nullopt; the pointer returned is valid
  // only while this helper lives.
  if (!client_) return base::Err(NotInitialized("Flit"));
  return &*client_;
}

base::Result<std::string> FlitUtilsClient::CreateFlitFunction(const std::string& zip, const std::string& name,
                                                              const std::string& role_zid, const std::string& handler,
                                                              const std::string& runtime) const {
  auto c = Client();
  if (!c) return base::Err(c.error());
  // The archive bytes go in as a one-element zip body. With publish set, the create call also
  // publishes, so no separate PublishFlitVersion call is needed for the first version.
  auto out = (*c)->CreateFunction({.function_name = name,
                                   .role = role_zid,
                                   .handler = handler,
                                   .runtime = runtime,
                                   .code = {.zip_file = {zip}},
                                   .publish = true});
  if (!out) return base::Err(out.error().ToError());
  return out->function_zid;
}

base::Status FlitUtilsClient::DeleteFunction(const std::string& name) const {
  auto c = Client();
  if (!c) return base::Err(c.error());
  if (auto out = (*c)->DeleteFunction({.function_name = name}); !out) return base::Err(out.error().ToError());
  base::log::Console()->Debug("Flit function deleted");
  return base::Ok();
}

base::Result<Flit> FlitUtilsClient::PublishFlitVersion(const std::string& name) const {
  auto c = Client();
  if (!c) return base::Err(c.error());
  auto out = (*c)->PublishVersion({.function_name = name});
  if (!out) return base::Err(out.error().ToError());
  // The version text from the response is suffixed as it stands, with no parsing; a response
  // version "3" becomes "3.0.0".
  return Flit{.FunctionName = out->function_name, .FunctionZid = out->function_zid, .Version = out->version + ".0.0"};
}

base::Result<FlitUtilsClient> NewFlitUtilsClient() {
  auto session = NewNimbusSessionFromEnvironment();
  if (!session) return base::Err(session.error());
  return FlitUtilsClient(nimbus::flit::Client(std::move(*session)));
}

}  // namespace fernqual::cloud
