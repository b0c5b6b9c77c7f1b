// The device side of the emulator's runtime-facing interface, for a stand-in edge runtime:
// signs each call with the thing's certificate key and decodes the replies. Independent of
// the emulator's server code.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nimbus/api_error.h"
#include "nimbus/http.h"

namespace emulator {

struct DeviceIdentity {
  std::string thing_name;
  std::string certificate_pem;
  std::string private_key_pem;  // RSA or EC, PEM
};

struct DeviceCredentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token;
  std::string expiration;  // RFC 3339
};

struct DeploymentArtifact {
  std::string uri;
  std::string bucket;  // empty unless a coffer:// URI
  std::string key;
};

struct DeploymentFlitFunction {
  std::string function_name, function_zid, version, handler, runtime;
  std::string parameters_json;  // ComponentFlitParameters as JSON text
};

struct DeploymentComponent {
  std::string name, version;
  std::string zid;                        // empty for public components
  std::string recipe;                     // the recipe text; empty for public and Flit components
  std::string configuration_update_json;  // empty when none
  std::vector<DeploymentArtifact> artifacts;
  std::optional<DeploymentFlitFunction> flit;
};

struct DeviceDeployment {
  std::string id, name, target_zid, target_type, status;
  int64_t creation_timestamp = 0;
  std::vector<DeploymentComponent> components;
};

struct ComponentReport {
  std::string name, version;
  std::string state;  // NEW, INSTALLED, STARTING, RUNNING, STOPPING, FINISHED, ERRORED, BROKEN
  std::string message;
};

struct DeviceMessage {
  int64_t sequence = 0;
  std::string topic;
  std::string payload;  // the bytes
  int qos = 0;
};

struct FunctionCode {
  std::string function_name, function_zid, version, handler, runtime, code_sha256;
  std::string zip;  // the bytes
};

class DeviceClient {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // `device_base_url`: "http://" + the address DescribeEndpoint answers. Fails when the
  // certificate or key cannot be read.
  static base::Result<std::unique_ptr<DeviceClient>> New(std::string device_base_url, DeviceIdentity identity,
                                                         std::shared_ptr<nimbus::HttpClient> http = nullptr,
                                                         Clock now = {});

  const std::string& certificate_id() const { return certificate_id_; }

  // Registers the core device; true on its first contact.
  nimbus::ApiResult<bool> Hello(const std::string& runtime_version = "");
  // The newest non-canceled deployment of the thing and of each of its thing groups.
  nimbus::ApiResult<std::vector<DeviceDeployment>> GetDeployments();
  // Reports component states (for a deployment when `deployment_id` is set); returns the
  // deployment's status after the report ("" without a deployment).
  nimbus::ApiResult<std::string> ReportStatus(const std::string& deployment_id,
                                              const std::vector<ComponentReport>& components,
                                              const std::string& deployment_status = "",
                                              const std::string& message = "");
  nimbus::ApiResult<DeviceCredentials> GetCredentials(const std::string& role_alias);
  nimbus::ApiResult<FunctionCode> GetFunctionCode(const std::string& deployment_id, const std::string& component_name);
  // The thing's filters after the call.
  nimbus::ApiResult<std::vector<std::string>> Subscribe(const std::vector<std::string>& topics);
  nimbus::ApiResult<std::vector<std::string>> Unsubscribe(const std::vector<std::string>& topics);
  // Acknowledges messages up to `ack_through` (0: none), then waits up to `wait_seconds` for
  // the oldest unacknowledged ones.
  nimbus::ApiResult<std::vector<DeviceMessage>> ReceiveMessages(int64_t ack_through, int wait_seconds,
                                                                int max_messages = 10);
  nimbus::ApiResult<bool> Publish(const std::string& topic, const std::string& payload, int qos = 1);

  // A signed call of any device operation; the reply body.
  nimbus::ApiResult<std::string> Call(const std::string& operation, const std::string& json_body);

 private:
  DeviceClient() = default;
  std::string base_url_;
  DeviceIdentity identity_;
  std::string certificate_id_;
  std::shared_ptr<nimbus::HttpClient> http_;
  Clock now_;
};

// Downloads a coffer:// artifact with a coffer GetObject signed with temporary credentials
// (`services_base_url`: the JSON services' base, `region`: their signing region).
nimbus::ApiResult<std::string> DownloadArtifact(const std::string& services_base_url, const std::string& region,
                                                const DeviceCredentials& credentials,
                                                const DeploymentArtifact& artifact);

// Adds the device authentication headers to `request` (its method, URL path and body final).
base::Status SignDeviceRequest(nimbus::Request& request, const DeviceIdentity& identity,
                               const std::string& certificate_id, std::chrono::system_clock::time_point now);

}  // namespace emulator
