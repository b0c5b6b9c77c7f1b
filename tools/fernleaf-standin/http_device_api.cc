#include "http_device_api.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <ctime>

#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "base/file.h"
#include "base/format.h"
#include "base/strings.h"
#include "nimbus/credentials.h"
#include "nimbus/http.h"
#include "nimbus/service_client.h"

namespace standin {
namespace {

using Json = nlohmann::json;

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

std::string Text(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

std::string DeviceDate() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

base::Result<std::string> CertificateId(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!cert) return base::Err("the thing certificate is not a PEM certificate");
  unsigned char* der = nullptr;
  int n = i2d_X509(cert, &der);
  X509_free(cert);
  if (n <= 0) return base::Err("the thing certificate cannot be encoded");
  std::string id = base::Sha256Hex(std::string_view(reinterpret_cast<char*>(der), n));
  OPENSSL_free(der);
  return id;
}

base::Result<Pkey> ReadKey(const std::string& path) {
  auto pem = base::file::ReadFile(path);
  if (!pem) return base::Err(pem.error());
  BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  OPENSSL_cleanse(pem->data(), pem->size());
  if (!key) return base::Err(base::Sprintf("%v holds no private key", path));
  return Pkey(key);
}

base::Result<std::string> Sign(EVP_PKEY* key, const std::string& text) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t len = 0;
  std::string sig;
  bool ok = EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
  if (ok) {
    sig.resize(len);
    ok = EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                        reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
    sig.resize(len);
  }
  EVP_MD_CTX_free(ctx);
  if (!ok) return base::Err("signing with the thing's key failed");
  return sig;
}

class HttpDeviceApi : public DeviceApi {
 public:
  HttpDeviceApi(const NucleusConfig& c, std::string certificate_id, Pkey key, std::shared_ptr<nimbus::HttpClient> http)
      : thing_(c.thing_name),
        region_(c.region),
        data_base_(EndpointBaseUrl(c.iot_data_endpoint)),
        cred_base_(EndpointBaseUrl(c.iot_cred_endpoint.empty() ? c.iot_data_endpoint : c.iot_cred_endpoint)),
        certificate_id_(std::move(certificate_id)),
        key_(std::move(key)),
        http_(http ? std::move(http) : nimbus::NewHttpClient(std::chrono::seconds(60))) {}

  base::Result<bool> Hello(const std::string& runtime_version) override {
    auto r = Call(data_base_, "Hello", {{"RuntimeVersion", runtime_version}});
    if (!r) return base::Err(r.error());
    return r->value("FirstContact", false);
  }

  base::Result<std::vector<CloudDeployment>> GetDeployments() override {
    auto r = Call(data_base_, "GetDeployments", Json::object());
    if (!r) return base::Err(r.error());
    std::vector<CloudDeployment> out;
    auto list = r->find("Deployments");
    if (list == r->end() || !list->is_array()) return out;
    for (const auto& d : *list) {
      if (!d.is_object()) continue;
      CloudDeployment cd{Text(d, "DeploymentId"), Text(d, "TargetType"), Text(d, "DeploymentStatus"), {}};
      if (auto comps = d.find("Components"); comps != d.end() && comps->is_array()) {
        for (const auto& c : *comps) {
          if (!c.is_object()) continue;
          CloudComponent cc;
          cc.name = Text(c, "ComponentName");
          cc.version = Text(c, "ComponentVersion");
          cc.recipe = Text(c, "Recipe");
          cc.is_function = c.contains("FlitFunction") && c["FlitFunction"].is_object();
          if (auto arts = c.find("Artifacts"); arts != c.end() && arts->is_array())
            for (const auto& a : *arts)
              if (a.is_object()) cc.artifacts.push_back({Text(a, "Uri"), Text(a, "Bucket"), Text(a, "Key")});
          cd.components.push_back(std::move(cc));
        }
      }
      out.push_back(std::move(cd));
    }
    return out;
  }

  base::Result<std::string> ReportStatus(const std::string& deployment_id, const std::string& status,
                                         const std::string& message,
                                         const std::vector<ComponentReport>& components) override {
    Json body = {{"Message", message}, {"Components", Json::array()}};
    if (!deployment_id.empty()) body["DeploymentId"] = deployment_id;
    if (!status.empty()) body["DeploymentStatus"] = status;
    for (const auto& c : components)
      body["Components"].push_back({{"ComponentName", c.name},
                                    {"ComponentVersion", c.version},
                                    {"State", c.state},
                                    {"Message", c.message}});
    auto r = Call(data_base_, "ReportStatus", body);
    if (!r) return base::Err(r.error());
    return Text(*r, "DeploymentStatus");
  }

  base::Result<TemporaryCredentials> GetCredentials(const std::string& role_alias) override {
    auto r = Call(cred_base_, "GetCredentials", {{"RoleAlias", role_alias}});
    if (!r) return base::Err(r.error());
    auto c = r->find("Credentials");
    if (c == r->end() || !c->is_object()) return base::Err("the credentials reply holds no Credentials");
    return TemporaryCredentials{Text(*c, "AccessKeyId"), Text(*c, "SecretAccessKey"), Text(*c, "SessionToken")};
  }

  base::Result<std::string> GetObject(const TemporaryCredentials& credentials, const std::string& bucket,
                                      const std::string& key) override {
    nimbus::Session s;
    s.credentials =
        nimbus::NewStaticCredentials(credentials.access_key_id, credentials.secret_access_key, credentials.session_token);
    s.region = region_;
    s.base_url = data_base_;
    s.http = http_;
    nimbus::ServiceClient coffer(std::move(s), "coffer");
    auto reply = coffer.Call("GetObject", Json{{"Bucket", bucket}, {"Key", key}}.dump());
    if (!reply) return base::Err(reply.error().ToError());
    Json j = Json::parse(*reply, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return base::Err("the object reply is not JSON");
    auto body = base::Base64Decode(Text(j, "Body"));
    if (!body) return base::Err("the object's body is not Base64");
    if (j.contains("ContentLength") && j["ContentLength"].is_number_integer() &&
        j["ContentLength"].get<int64_t>() != static_cast<int64_t>(body->size()))
      return base::Err("the object arrived incomplete");
    return *body;
  }

 private:
  base::Result<Json> Call(const std::string& base, const std::string& operation, const Json& body_json) {
    std::string path = "/device/" + operation;
    std::string body = body_json.dump();
    std::string date = DeviceDate();
    auto sig = Sign(key_.get(), DeviceStringToSign(path, date, thing_, certificate_id_, body));
    if (!sig) return base::Err(sig.error());
    nimbus::Request req;
    req.method = "POST";
    req.url = base + path;
    req.body = body;
    req.headers.Set("Content-Type", "application/json");
    req.headers.Set("X-Nimbus-Thing-Name", thing_);
    req.headers.Set("X-Nimbus-Certificate-Id", certificate_id_);
    req.headers.Set("X-Nimbus-Device-Date", date);
    req.headers.Set("X-Nimbus-Device-Signature", base::Base64Encode(*sig));
    auto resp = http_->Do(req);
    if (!resp) return base::Err(base::Sprintf("%v: %v", operation, resp.error()));
    Json j = Json::parse(resp->body, nullptr, false);
    if (resp->status >= 300) {
      std::string code = j.is_object() ? Text(j, "Code") : "";
      std::string message = j.is_object() ? Text(j, "Message") : resp->body;
      return base::Err(base::Sprintf("%v: %v %v: %v", operation, resp->status, code, message));
    }
    if (j.is_discarded() || !j.is_object()) return base::Err(base::Sprintf("%v: the reply is not JSON", operation));
    return j;
  }

  std::string thing_, region_, data_base_, cred_base_, certificate_id_;
  Pkey key_;
  std::shared_ptr<nimbus::HttpClient> http_;
};

}  // namespace

std::string EndpointBaseUrl(const std::string& endpoint) {
  if (base::HasPrefix(endpoint, "http://") || base::HasPrefix(endpoint, "https://")) {
    return base::HasSuffix(endpoint, "/") ? endpoint.substr(0, endpoint.size() - 1) : endpoint;
  }
  std::string host = endpoint;
  if (base::HasPrefix(host, "[")) {
    host = host.substr(1, host.find(']') - 1);
  } else if (auto colon = host.rfind(':'); colon != std::string::npos && host.find(':') == colon) {
    host = host.substr(0, colon);
  }
  bool loopback = host == "localhost" || host == "::1" || base::HasPrefix(host, "127.");
  return (loopback ? "http://" : "https://") + endpoint;
}

std::string DeviceStringToSign(const std::string& path, const std::string& date, const std::string& thing,
                               const std::string& certificate_id, const std::string& body) {
  return base::Join({"NIMBUS-DEVICE-SHA256", "POST", path, date, thing, certificate_id, base::Sha256Hex(body)}, "\n");
}

base::Result<std::unique_ptr<DeviceApi>> NewHttpDeviceApi(const NucleusConfig& config,
                                                           std::shared_ptr<nimbus::HttpClient> http) {
  if (config.iot_data_endpoint.empty()) return base::Err("no iotDataEndpoint configured");
  auto cert = base::file::ReadFile(config.certificate_file_path);
  if (!cert) return base::Err(cert.error().Wrap("reading the thing certificate"));
  auto id = CertificateId(*cert);
  if (!id) return base::Err(id.error());
  auto key = ReadKey(config.private_key_path);
  if (!key) return base::Err(key.error().Wrap("reading the thing's private key"));
  return std::unique_ptr<DeviceApi>(new HttpDeviceApi(config, std::move(*id), std::move(*key), std::move(http)));
}

}  // namespace standin
