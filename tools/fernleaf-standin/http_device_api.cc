/*
 * Adapts emulator::DeviceClient to DeviceApi over HTTP. NewHttpDeviceApi reads the thing's
 * certificate and key and builds two clients from them: one on the data endpoint, and one on the
 * credential endpoint, which falls back to the data endpoint. It also wipes its own copies of the
 * key. HttpDeviceApi sends every call except GetCredentials through the data client and copies the
 * library's records field by field into this program's own. It prefixes each failure with the
 * operation's name. GetObject instead downloads from the data endpoint's base URL in the
 * configured region, using the temporary credentials it is given.
 */
#include "http_device_api.h"

#include <openssl/crypto.h>

#include "base/file.h"
#include "base/format.h"
#include "base/strings.h"
#include "nimbus-emulator/device_client.h"
#include "nimbus/http.h"

namespace standin {
namespace {

// Formats the error as "<operation>: <library error>", for example "GetDeployments: …".
base::Error Wrap(const char* operation, const nimbus::ApiError& e) {
  return base::Error(base::Sprintf("%v: %v", operation, e.ToError()));
}

class HttpDeviceApi : public DeviceApi {
 public:
  HttpDeviceApi(std::unique_ptr<emulator::DeviceClient> data, std::unique_ptr<emulator::DeviceClient> cred,
                std::string services_base, std::string region)
      : data_(std::move(data)), cred_(std::move(cred)), services_base_(std::move(services_base)),
        region_(std::move(region)) {}

  base::Result<bool> Hello(const std::string& runtime_version) override {
    auto r = data_->Hello(runtime_version);
    if (!r) return base::Err(Wrap("Hello", r.error()));
    return *r;
  }

  base::Result<std::vector<CloudDeployment>> GetDeployments() override {
    auto r = data_->GetDeployments();
    if (!r) return base::Err(Wrap("GetDeployments", r.error()));
    std::vector<CloudDeployment> out;
    for (const auto& d : *r) {
      // Components start empty and are copied one by one, so the library's records and these need
      // not share a layout.
      CloudDeployment cd{d.id, d.target_type, d.status, {}};
      for (const auto& c : d.components) {
        // flit stays nullopt unless the library's component carries a function, which keeps recipe
        // components and function components apart.
        CloudComponent cc{c.name, c.version, c.recipe, {}, std::nullopt};
        for (const auto& a : c.artifacts) cc.artifacts.push_back({a.uri, a.bucket, a.key});
        if (c.flit)
          cc.flit = CloudFlitFunction{c.flit->function_name, c.flit->version, c.flit->handler, c.flit->runtime,
                                      c.flit->parameters_json};
        cd.components.push_back(std::move(cc));
      }
      out.push_back(std::move(cd));
    }
    return out;
  }

  base::Result<std::string> ReportStatus(const std::string& deployment_id, const std::string& status,
                                         const std::string& message,
                                         const std::vector<ComponentReport>& components) override {
    std::vector<emulator::ComponentReport> reports;
    for (const auto& c : components) reports.push_back({c.name, c.version, c.state, c.message});
    // The library takes the reports before status and message, the reverse of this interface's
    // order. The string it returns is the deployment's status after the report.
    auto r = data_->ReportStatus(deployment_id, reports, status, message);
    if (!r) return base::Err(Wrap("ReportStatus", r.error()));
    return *r;
  }

  base::Result<TemporaryCredentials> GetCredentials(const std::string& role_alias) override {
    auto r = cred_->GetCredentials(role_alias);
    if (!r) return base::Err(Wrap("GetCredentials", r.error()));
    return TemporaryCredentials{r->access_key_id, r->secret_access_key, r->session_token};
  }

  base::Result<CloudFunctionCode> GetFunctionCode(const std::string& deployment_id,
                                                  const std::string& component_name) override {
    auto r = data_->GetFunctionCode(deployment_id, component_name);
    if (!r) return base::Err(Wrap("GetFunctionCode", r.error()));
    // zip is moved out of r rather than copied; r is not used afterwards.
    return CloudFunctionCode{r->function_name, r->version, r->handler, r->runtime, r->code_sha256, std::move(r->zip)};
  }

  base::Result<std::string> GetObject(const TemporaryCredentials& c, const std::string& bucket,
                                      const std::string& key) override {
    // The fourth credential field is left empty.
    emulator::DeviceCredentials creds{c.access_key_id, c.secret_access_key, c.session_token, ""};
    auto r = emulator::DownloadArtifact(services_base_, region_, creds,
                                        {base::Sprintf("coffer://%v/%v", bucket, key), bucket, key});
    if (!r) return base::Err(Wrap("GetObject", r.error()));
    return *r;
  }

  base::Status Subscribe(const std::vector<std::string>& filters) override {
    auto r = data_->Subscribe(filters);
    if (!r) return base::Err(Wrap("Subscribe", r.error()));
    return base::Ok();
  }

  base::Result<std::vector<CloudMessage>> ReceiveMessages(int64_t ack_through, int wait_seconds) override {
    auto r = data_->ReceiveMessages(ack_through, wait_seconds);
    if (!r) return base::Err(Wrap("ReceiveMessages", r.error()));
    std::vector<CloudMessage> out;
    for (const auto& m : *r) out.push_back({m.sequence, m.topic, m.payload});
    return out;
  }

  base::Status Publish(const std::string& topic, const std::string& payload) override {
    auto r = data_->Publish(topic, payload, 1);
    if (!r) return base::Err(Wrap("Publish", r.error()));
    return base::Ok();
  }

 private:
  std::unique_ptr<emulator::DeviceClient> data_, cred_;
  std::string services_base_, region_;
};

}  // namespace

std::string EndpointBaseUrl(const std::string& endpoint) {
  if (base::HasPrefix(endpoint, "http://") || base::HasPrefix(endpoint, "https://")) {
    // At most one trailing slash is removed.
    return base::HasSuffix(endpoint, "/") ? endpoint.substr(0, endpoint.size() - 1) : endpoint;
  }
  std::string host = endpoint;
  if (base::HasPrefix(host, "[")) {
    host = host.substr(1, host.find(']') - 1);
  } else if (auto colon = host.rfind(':'); colon != std::string::npos && host.find(':') == colon) {
    host = host.substr(0, colon);
  }
  // The test uses the bare host, but the result appends the whole endpoint, port included. Any
  // host other than these three forms gets https, IP addresses included.
  bool loopback = host == "localhost" || host == "::1" || base::HasPrefix(host, "127.");
  return (loopback ? "http://" : "https://") + endpoint;
}

base::Result<std::unique_ptr<DeviceApi>> NewHttpDeviceApi(const NucleusConfig& config,
                                                           std::shared_ptr<nimbus::HttpClient> http) {
  // Checked first because both base URLs are derived from it.
  if (config.iot_data_endpoint.empty()) return base::Err("no iotDataEndpoint configured");
  emulator::DeviceIdentity identity;
  identity.thing_name = config.thing_name;
  auto cert = base::file::ReadFile(config.certificate_file_path);
  // Each error wraps the library's message with what was being read, so the caller sees which file
  // failed.
  if (!cert) return base::Err(cert.error().Wrap("reading the thing certificate"));
  identity.certificate_pem = *cert;
  auto key = base::file::ReadFile(config.private_key_path);
  if (!key) return base::Err(key.error().Wrap("reading the thing's private key"));
  identity.private_key_pem = *key;
  // The read buffer is wiped once its bytes are in identity.
  OPENSSL_cleanse(key->data(), key->size());
  std::string data_base = EndpointBaseUrl(config.iot_data_endpoint);
  // An empty credential endpoint falls back to the data endpoint, so both clients can have the
  // same base URL.
  std::string cred_base =
      EndpointBaseUrl(config.iot_cred_endpoint.empty() ? config.iot_data_endpoint : config.iot_cred_endpoint);
  auto data = emulator::DeviceClient::New(data_base, identity, http);
  if (!data) return base::Err(data.error().Wrap("the thing's identity"));
  auto cred = emulator::DeviceClient::New(cred_base, identity, http);
  if (!cred) return base::Err(cred.error().Wrap("the thing's identity"));
  // identity's key is wiped only here, after both New calls that need it have run.
  OPENSSL_cleanse(identity.private_key_pem.data(), identity.private_key_pem.size());
  // The stand-in reaches the object store at the data endpoint's address.
  return std::unique_ptr<DeviceApi>(new HttpDeviceApi(std::move(*data), std::move(*cred), data_base, config.region));
}

}  // namespace standin
