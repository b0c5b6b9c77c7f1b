// The Fernleaf v2 cloud service ("fernleaf"): component versions (from a recipe or a Flit
// function), deployments to a thing and core devices, with their request and reply records.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "nimbus/api_error.h"
#include "nimbus/record.h"
#include "nimbus/service_client.h"

namespace nimbus::fernleaf {

// Component versions.

struct FlitEventSource {
  std::string topic{};
  std::string type{};  // "IOT_NEXUS"
  // Lists each member with its JSON key, in the order written, calling v once per member. It is
  // templated on S so the same list walks both a const record and a mutable one; every record in
  // this header has this shape.
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("Topic", s.topic);
    v("Type", s.type);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct LinuxProcessParams {
  std::string isolation_mode{};  // "NoContainer"
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("IsolationMode", s.isolation_mode);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct ComponentFlitParameters {
  // Unlike the optional members, these flags and counts have no unset state: a record left as
  // built carries false and 0 for them.
  bool pinned = false;
  // A vector, so event sources keep the order in which the caller adds them.
  std::vector<FlitEventSource> event_sources{};
  LinuxProcessParams linux_process_params{};
  int timeout_in_seconds = 0;
  int max_idle_time_in_seconds = 0;
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("Pinned", s.pinned);
    v("EventSources", s.event_sources);
    v("LinuxProcessParams", s.linux_process_params);
    v("TimeoutInSeconds", s.timeout_in_seconds);
    v("MaxIdleTimeInSeconds", s.max_idle_time_in_seconds);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct FlitFunctionRecipeSource {
  std::string flit_zid{};
  // Only the component name is optional; the version is a plain string and Members visits it even
  // when empty.
  std::optional<std::string> component_name{};
  std::string component_version{};
  ComponentFlitParameters component_flit_parameters{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("FlitZid", s.flit_zid);
    v("ComponentName", s.component_name);
    v("ComponentVersion", s.component_version);
    v("ComponentFlitParameters", s.component_flit_parameters);
  }
  std::string String() const { return PrintRecord(*this); }
};

// Exactly one of the two sources is set.
struct CreateComponentVersionInput {
  // Neither member is filled by default, so the one-of rule rests with the caller; Members visits
  // both.
  std::optional<Bytes> inline_recipe{};  // YAML or JSON
  std::optional<FlitFunctionRecipeSource> flit_function{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("InlineRecipe", s.inline_recipe);
    v("FlitFunction", s.flit_function);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct ComponentStatus {
  std::string component_state{};  // REQUESTED, INITIATED, DEPLOYABLE, FAILED, DEPRECATED
  std::string message{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    // Only ComponentState is marked kRequired; Message is passed without it.
    v("ComponentState", s.component_state, kRequired);
    v("Message", s.message);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct CreateComponentVersionOutput {
  std::string zid{};
  std::string component_name{};
  std::string component_version{};
  JsonText creation_timestamp{};
  // Optional here, whereas DescribeComponentOutput holds Status as a plain member marked
  // kRequired.
  std::optional<ComponentStatus> status{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    // Zid, name and version are marked kRequired; the timestamp and status are not.
    v("Zid", s.zid, kRequired);
    v("ComponentName", s.component_name, kRequired);
    v("ComponentVersion", s.component_version, kRequired);
    v("CreationTimestamp", s.creation_timestamp);
    v("Status", s.status);
  }
  std::string String() const { return PrintRecord(*this); }
};

// DescribeComponent and DeleteComponent: the ZID of one component version.
struct ComponentZidInput {
  std::string zid{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("Zid", s.zid);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct DescribeComponentOutput {
  std::string zid{};
  std::string component_name{};
  std::string component_version{};
  ComponentStatus status{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    // Unlike the create reply, none of the identifying members here are marked kRequired; only
    // Status is.
    v("Zid", s.zid);
    v("ComponentName", s.component_name);
    v("ComponentVersion", s.component_version);
    v("Status", s.status, kRequired);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct ComponentLatestVersion {
  std::string component_version{};
  std::string zid{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("ComponentVersion", s.component_version);
    // The markers differ between the two summary records: the latest version requires Zid, while
    // the summary around it requires ComponentName and LatestVersion but not its own Zid.
    v("Zid", s.zid, kRequired);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct ComponentSummary {
  std::string component_name{};
  std::string zid{};
  // Embedded by value, so every summary holds a latest-version record, left empty when not filled.
  ComponentLatestVersion latest_version{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("ComponentName", s.component_name, kRequired);
    v("Zid", s.zid);
    v("LatestVersion", s.latest_version, kRequired);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct ListComponentsOutput {
  std::vector<ComponentSummary> components{};
  // std::optional keeps a reply without NextToken apart from one that holds an empty token.
  std::optional<std::string> next_token{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    // Marked kRequired, like the list member of every List reply in this header.
    v("Components", s.components, kRequired);
    v("NextToken", s.next_token);
  }
  std::string String() const { return PrintRecord(*this); }
};

// Deployments.

struct ComponentDeploymentSpecification {
  std::string component_version{};
  // Optional, so a specification can name a version without any configuration change.
  std::optional<JsonText> configuration_update{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("ComponentVersion", s.component_version);
    v("ConfigurationUpdate", s.configuration_update);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct CreateDeploymentInput {
  std::string target_zid{};
  std::optional<std::string> deployment_name{};
  // A std::map keeps one specification per key and iterates in sorted key order, so components are
  // visited sorted whatever order they were inserted in; inserting an existing key adds no second
  // entry.
  std::map<std::string, ComponentDeploymentSpecification> components{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    // No request member carries kRequired; the markers appear only in reply records.
    v("TargetZid", s.target_zid);
    v("DeploymentName", s.deployment_name);
    v("Components", s.components);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct CreateDeploymentOutput {
  std::string deployment_id{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("DeploymentId", s.deployment_id, kRequired);
  }
  std::string String() const { return PrintRecord(*this); }
};

// GetDeployment and CancelDeployment.
struct DeploymentIdInput {
  std::string deployment_id{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("DeploymentId", s.deployment_id);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct GetDeploymentOutput {
  std::string deployment_id{};
  std::string target_zid{};
  std::string deployment_status{};  // ACTIVE, COMPLETED, CANCELED, FAILED, INACTIVE
  // Same map and specification type as CreateDeploymentInput, so the components sent and those
  // read back share one type.
  std::map<std::string, ComponentDeploymentSpecification> components{};
  // Timestamps in these replies are held as JsonText, not as a time type.
  JsonText creation_timestamp{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("DeploymentId", s.deployment_id);
    v("TargetZid", s.target_zid);
    // Only DeploymentStatus is marked kRequired; the id and target are not.
    v("DeploymentStatus", s.deployment_status, kRequired);
    v("Components", s.components);
    v("CreationTimestamp", s.creation_timestamp);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct CancelDeploymentOutput {
  // The one reply record here with no kRequired member.
  std::string message{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("Message", s.message);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct DeploymentSummary {
  std::string deployment_id{};
  std::string target_zid{};
  std::string deployment_status{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    // In a summary, DeploymentId is the one required member, unlike GetDeploymentOutput, where it
    // is not.
    v("DeploymentId", s.deployment_id, kRequired);
    v("TargetZid", s.target_zid);
    v("DeploymentStatus", s.deployment_status);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct ListDeploymentsOutput {
  std::vector<DeploymentSummary> deployments{};
  std::optional<std::string> next_token{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("Deployments", s.deployments, kRequired);
    v("NextToken", s.next_token);
  }
  std::string String() const { return PrintRecord(*this); }
};

// Core devices.

// GetCoreDevice and DeleteCoreDevice.
struct CoreDeviceInput {
  std::string core_device_thing_name{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    // Core devices are named by thing name, not by a ZID.
    v("CoreDeviceThingName", s.core_device_thing_name);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct GetCoreDeviceOutput {
  std::string core_device_thing_name{};
  std::string status{};
  JsonText last_status_update_timestamp{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("CoreDeviceThingName", s.core_device_thing_name, kRequired);
    v("Status", s.status);
    v("LastStatusUpdateTimestamp", s.last_status_update_timestamp);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct CoreDeviceSummary {
  std::string core_device_thing_name{};
  std::string status{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("CoreDeviceThingName", s.core_device_thing_name, kRequired);
    v("Status", s.status);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct ListCoreDevicesOutput {
  std::vector<CoreDeviceSummary> core_devices{};
  std::optional<std::string> next_token{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("CoreDevices", s.core_devices, kRequired);
    v("NextToken", s.next_token);
  }
  std::string String() const { return PrintRecord(*this); }
};

// Holds one ServiceClient bound to the "fernleaf" service name; every operation is const and goes
// through it, and no call order is needed.
class Client {
 public:
  // Takes the session by value and moves it into the service client.
  explicit Client(Session session) : service_(std::move(session), "fernleaf") {}

  ApiResult<CreateComponentVersionOutput> CreateComponentVersion(const CreateComponentVersionInput& in) const;
  ApiResult<DescribeComponentOutput> DescribeComponent(const ComponentZidInput& in) const;
  ApiResult<Empty> DeleteComponent(const ComponentZidInput& in) const;
  ApiResult<ListComponentsOutput> ListComponents(const ListInput& in) const;

  ApiResult<CreateDeploymentOutput> CreateDeployment(const CreateDeploymentInput& in) const;
  ApiResult<GetDeploymentOutput> GetDeployment(const DeploymentIdInput& in) const;
  ApiResult<CancelDeploymentOutput> CancelDeployment(const DeploymentIdInput& in) const;
  ApiResult<ListDeploymentsOutput> ListDeployments(const ListInput& in) const;

  ApiResult<GetCoreDeviceOutput> GetCoreDevice(const CoreDeviceInput& in) const;
  ApiResult<Empty> DeleteCoreDevice(const CoreDeviceInput& in) const;
  ApiResult<ListCoreDevicesOutput> ListCoreDevices(const ListInput& in) const;

  const Session& session() const { return service_.session(); }

 private:
  ServiceClient service_;
};

}  // namespace nimbus::fernleaf
