/*
 * Wraps an optional Fernleaf v2 client in helpers that create component versions, build and cancel
 * deployments, delete components and core devices, and poll states. Every cloud call goes through
 * Client(), which fails the same way whenever no client was given; a cloud error becomes a base
 * error and most replies are logged at debug level. CreateDeployment and CreateCliDeployment both
 * end in CreateMultiDeployment. The two Verify callbacks return true for a finished state, an
 * error for a dead-end state and nullopt otherwise.
 */
#include "fernqual/cloud/fernleaf_utils.h"

#include <map>

#include "base/format.h"
#include "base/log.h"
#include "fernqual/cloud/session.h"
#include "fernqual/cloud/uninitialized.h"

namespace fernqual::cloud {

namespace fl = nimbus::fernleaf;

namespace {

void Debug(const std::string& msg) { base::log::Console()->Debug(msg); }

}  // namespace

// The pointer refers into client_ and is used only within the calling method.
base::Result<const fl::Client*> FLv2UtilsClient::Client() const {
  if (!client_) return base::Err(NotInitialized("Fernleaf v2"));
  return &*client_;
}

base::Status FLv2UtilsClient::CancelDeployment(const std::string& deployment_id) const {
  auto c = Client();
  if (!c) return base::Err(c.error());
  auto out = (*c)->CancelDeployment({.deployment_id = deployment_id});
  if (!out) return base::Err(out.error().ToError());
  Debug(base::Sprintf("Cancel deployment output %v", out->String()));
  Debug(base::Sprintf("Cancelled deployment with ID %v", deployment_id));
  return base::Ok();
}

base::Status FLv2UtilsClient::CancelActiveDeploymentsTo(const std::string& target_zid) const {
  auto c = Client();
  if (!c) return base::Err(c.error());
  // Ids from all pages are gathered first and cancelled only after the listing ends.
  std::vector<std::string> active;
  nimbus::ListInput in;
  do {
    auto page = (*c)->ListDeployments(in);
    if (!page) return base::Err(page.error().ToError());
    // Only an exact target match in state ACTIVE counts; other deployments to the same target are
    // left alone.
    for (const auto& d : page->deployments)
      if (d.target_zid == target_zid && d.deployment_status == "ACTIVE") active.push_back(d.deployment_id);
    // The first request carries no token; the loop ends when a reply has no token or an empty one.
    in.next_token = page->next_token;
  } while (in.next_token && !in.next_token->empty());
  for (const auto& id : active)
    if (auto s = CancelDeployment(id); !s) return s;
  return base::Ok();
}

base::Result<std::string> FLv2UtilsClient::CheckComponentStatus(const std::string& component_zid) const {
  auto c = Client();
  if (!c) return base::Err(c.error());
  auto out = (*c)->DescribeComponent({.zid = component_zid});
  if (!out) return base::Err(out.error().ToError());
  // Only the state string is returned, e.g. DEPLOYABLE or FAILED as the creation callback tests
  // it.
  return out->status.component_state;
}

base::Result<std::string> FLv2UtilsClient::CheckDeploymentStatus(const std::string& deployment_id) const {
  auto c = Client();
  if (!c) return base::Err(c.error());
  auto out = (*c)->GetDeployment({.deployment_id = deployment_id});
  if (!out) return base::Err(out.error().ToError());
  return out->deployment_status;
}

base::Result<std::string> FLv2UtilsClient::CreateCliDeployment(const std::vector<FLV2DeploymentComponent>& components,
                                                               const std::string& target_zid) const {
  // Identical to CreateMultiDeployment; no component is added.
  return CreateMultiDeployment(components, target_zid);
}

base::Result<CreatedComponent> FLv2UtilsClient::CreateComponent(const std::string& recipe) const {
  auto c = Client();
  if (!c) return base::Err(c.error());
  // The recipe is sent inline as bytes; name and version are not passed by the caller but read
  // back from the reply.
  fl::CreateComponentVersionInput in{.inline_recipe = nimbus::Bytes{recipe}};
  Debug(base::Sprintf("Component creation input %v", in.String()));
  auto out = (*c)->CreateComponentVersion(in);
  if (!out) return base::Err(out.error().ToError());
  Debug(base::Sprintf("Component create output %v", out->String()));
  Debug(base::Sprintf("Created component version with name %v and version %v", out->component_name,
                      out->component_version));
  return CreatedComponent{out->component_name, out->component_version, out->zid};
}

base::Result<std::pair<std::string, FLV2DeploymentComponent>> FLv2UtilsClient::CreateComponentFromFlit(
    const std::string& function_zid, const std::string& version, const std::string& topic) const {
  auto c = Client();
  if (!c) return base::Err(c.error());
  fl::CreateComponentVersionInput in;
  // Wraps an existing Flit function as an unpinned process without a container, triggered by
  // `topic` as an IOT_NEXUS event source, with a 60-second timeout and a 60-second idle limit.
  in.flit_function = fl::FlitFunctionRecipeSource{
      .flit_zid = function_zid,
      .component_version = version,
      .component_flit_parameters = {.pinned = false,
                                    .event_sources = {{.topic = topic, .type = "IOT_NEXUS"}},
                                    .linux_process_params = {.isolation_mode = "NoContainer"},
                                    .timeout_in_seconds = 60,
                                    .max_idle_time_in_seconds = 60}};
  Debug(base::Sprintf("Component creation input %v", in.String()));
  auto out = (*c)->CreateComponentVersion(in);
  if (!out) return base::Err(out.error().ToError());
  Debug(base::Sprintf("Component create output %v", out->String()));
  Debug(base::Sprintf("Created component version with name %v and version %v", out->component_name,
                      out->component_version));
  // ComponentZid of the returned component stays unset; the ZID is only the pair's first member.
  return std::pair{out->zid, FLV2DeploymentComponent{.ComponentName = out->component_name,
                                                     .ComponentVersion = out->component_version}};
}

base::Result<std::string> FLv2UtilsClient::CreateDeployment(std::vector<FLV2DeploymentComponent> components,
                                                            const std::string& version, const std::string& name,
                                                            const std::string& target_zid) const {
  // The vector is a copy, so the caller's list is unchanged; the named component goes last, so if
  // that name is already listed, the version given here wins.
  components.push_back({.ComponentName = name, .ComponentVersion = version});
  return CreateMultiDeployment(components, target_zid);
}

base::Result<std::string> FLv2UtilsClient::CreateMultiDeployment(
    const std::vector<FLV2DeploymentComponent>& components, const std::string& target_zid) const {
  auto c = Client();
  if (!c) return base::Err(c.error());
  fl::CreateDeploymentInput in{.target_zid = target_zid};
  for (const auto& comp : components) {
    // A missing or empty name, or a missing version, fails before any call, while an empty version
    // string passes; a missing name shows as "" in the error.
    if (!comp.ComponentName || comp.ComponentName->empty() || !comp.ComponentVersion) {
      return base::Err(base::Sprintf("deployment component %q has no name or no version",
                                     comp.ComponentName.value_or("")));
    }
    // ComponentZid is never sent; only name and version reach the request.
    in.components[*comp.ComponentName] = {.component_version = *comp.ComponentVersion};
  }
  Debug(base::Sprintf("Component multi deployment input %v", in.String()));
  auto out = (*c)->CreateDeployment(in);
  if (!out) return base::Err(out.error().ToError());
  Debug(base::Sprintf("Component multi deployment output %v", out->String()));
  Debug(base::Sprintf("Created deployment with deploymentId: %v", out->deployment_id));
  // This id is what VerifyDeploymentStatusCallback takes.
  return out->deployment_id;
}

base::Status FLv2UtilsClient::DeleteComponentByZid(const std::string& component_zid) const {
  auto c = Client();
  if (!c) return base::Err(c.error());
  auto out = (*c)->DeleteComponent({.zid = component_zid});
  if (!out) return base::Err(out.error().ToError());
  Debug(base::Sprintf("Delete component output %v", out->String()));
  Debug(base::Sprintf("Deleted component with Zid %v", component_zid));
  return base::Ok();
}

base::Status FLv2UtilsClient::DeleteComponentsByNameAndVersion(const std::string& name, const std::string&) const {
  auto c = Client();
  if (!c) return base::Err(c.error());
  auto list = (*c)->ListComponents({});
  if (!list) return base::Err(list.error().ToError());
  Debug(base::Sprintf("List component  %v", list->String()));
  for (const auto& comp : list->components) {
    if (comp.component_name != name) continue;
    // Stops at the first failed delete, leaving later matching components in place.
    if (auto s = DeleteComponentByZid(comp.latest_version.zid); !s) return s;
  }
  return base::Ok();
}

base::Status FLv2UtilsClient::DeleteCoreDevice(const std::string& thing_name) const {
  auto c = Client();
  if (!c) return base::Err(c.error());
  auto out = (*c)->DeleteCoreDevice({.core_device_thing_name = thing_name});
  if (!out) return base::Err(out.error().ToError());
  Debug(base::Sprintf("Delete core device output: %v", out->String()));
  return base::Ok();
}

PollCallback FLv2UtilsClient::VerifyComponentCreationStatusCallback(const std::string& component_zid) const {
  // Captures the helper by value, so the callback does not refer back to this object after it
  // returns.
  return [helper = *this, component_zid]() -> base::Result<std::optional<bool>> {
    auto log = base::log::Console();
    log->Debug(base::Sprintf("Verifying Component %v status", component_zid));
    auto state = helper.CheckComponentStatus(component_zid);
    if (!state) {
      log->Error(base::Sprintf("Verify component creation status failed with err %v", state.error()));
      return base::Err(state.error());
    }
    // FAILED and DEPRECATED end with an error and DEPLOYABLE with true; every other state, unknown
    // ones included, gives nullopt, meaning not decided yet.
    if (*state == "FAILED") {
      log->Error("Failed to create component");
      return base::Err("failed to create component");
    }
    if (*state == "DEPRECATED") {
      log->Error("Component is deprecated");
      return base::Err("component is deprecated");
    }
    if (*state == "DEPLOYABLE") {
      log->Debug("Component is deployable");
      return true;
    }
    return std::nullopt;
  };
}

PollCallback FLv2UtilsClient::VerifyDeploymentStatusCallback(const std::string& deployment_id) const {
  return [helper = *this, deployment_id]() -> base::Result<std::optional<bool>> {
    // An empty id fails each call before any cloud request.
    if (deployment_id.empty()) return base::Err("failed to get deploymentId");
    auto log = base::log::Console();
    log->Debug(base::Sprintf("Verifying deployment %v status", deployment_id));
    auto state = helper.CheckDeploymentStatus(deployment_id);
    if (!state) {
      log->Error(base::Sprintf("Verify VETRA Test component deploy status failed with err %v", state.error()));
      return base::Err(state.error());
    }
    // FAILED and CANCELED give an error, COMPLETED gives true and any other state gives nullopt,
    // as in the component callback.
    if (*state == "FAILED") {
      log->Warn("Component Deployment is in failed state");
      return base::Err("component deployment is in failed state");
    }
    if (*state == "CANCELED") {
      log->Warn("Component Deployment is in canceled state");
      return base::Err("component deployment is in canceled state");
    }
    if (*state == "COMPLETED") {
      log->Debug(base::Sprintf("Deployment is %s", *state));
      return true;
    }
    return std::nullopt;
  };
}

base::Result<FLv2UtilsClient> NewFLv2UtilsClient() {
  // A session error passes through unchanged; on success the helper always holds a client, so its
  // calls never report it uninitialized.
  auto session = NewNimbusSession();
  if (!session) return base::Err(session.error());
  return FLv2UtilsClient(fl::Client(std::move(*session)));
}

}  // namespace fernqual::cloud
