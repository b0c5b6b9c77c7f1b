// What the runtime asks of the cloud's device-facing side, in its own records: registration,
// the deployments meant for this device, status reports, and temporary credentials through
// the role alias. The cloud agent works against this seam; one implementation speaks HTTP.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace standin {

struct CloudArtifact {
  std::string uri;  // coffer://bucket/key
  std::string bucket;
  std::string key;
};

// The Flit function a function component is made from, as the deployment names it.
struct CloudFlitFunction {
  std::string function_name;
  std::string version;
  std::string handler;
  std::string runtime;
  std::string parameters_json;  // ComponentFlitParameters
};

struct CloudComponent {
  std::string name;
  std::string version;
  std::string recipe;  // the recipe text; empty for public and function components
  std::vector<CloudArtifact> artifacts;
  std::optional<CloudFlitFunction> flit;  // function components only
};

// A function component's published code.
struct CloudFunctionCode {
  std::string function_name;
  std::string version;
  std::string handler;
  std::string runtime;
  std::string code_sha256;  // hex
  std::string zip;          // the bytes
};

struct CloudDeployment {
  std::string id;
  std::string target_type;  // "thing" or "thinggroup"
  std::string status;       // ACTIVE, COMPLETED, FAILED, ...
  std::vector<CloudComponent> components;
};

struct ComponentReport {
  std::string name;
  std::string version;
  std::string state;
  std::string message;
};

struct TemporaryCredentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token;
};

struct CloudMessage {
  int64_t sequence = 0;
  std::string topic;
  std::string payload;
};

class DeviceApi {
 public:
  virtual ~DeviceApi() = default;
  // Registers the core device; true on first contact.
  virtual base::Result<bool> Hello(const std::string& runtime_version) = 0;
  virtual base::Result<std::vector<CloudDeployment>> GetDeployments() = 0;
  // `status` is "" (states only), "IN_PROGRESS" or "FAILED"; returns the deployment's status after it.
  virtual base::Result<std::string> ReportStatus(const std::string& deployment_id, const std::string& status,
                                                 const std::string& message,
                                                 const std::vector<ComponentReport>& components) = 0;
  virtual base::Result<TemporaryCredentials> GetCredentials(const std::string& role_alias) = 0;
  // The code of the function component `component_name` of deployment `deployment_id`.
  virtual base::Result<CloudFunctionCode> GetFunctionCode(const std::string& deployment_id,
                                                          const std::string& component_name) = 0;
  // The bytes of a Coffer object, fetched with temporary credentials.
  virtual base::Result<std::string> GetObject(const TemporaryCredentials& credentials, const std::string& bucket,
                                              const std::string& key) = 0;
  // Messaging: the device's subscriptions, messages for it (after acknowledging those up to
  // `ack_through`, waiting up to `wait_seconds` for one), and publishing.
  virtual base::Status Subscribe(const std::vector<std::string>& filters) = 0;
  virtual base::Result<std::vector<CloudMessage>> ReceiveMessages(int64_t ack_through, int wait_seconds) = 0;
  virtual base::Status Publish(const std::string& topic, const std::string& payload) = 0;
};

}  // namespace standin
