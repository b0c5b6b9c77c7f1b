/*
 * Lets a caller act as a device against the emulator. Each device call is a JSON POST to
 * /device/<operation>, signed with the device's private key over the method, path, time, thing
 * name, certificate id and body hash. New checks certificate and key up front and computes the
 * certificate id once, and Call builds, signs and sends each request. The typed methods build
 * bodies and give Decode a reader that fails on any missing or wrongly typed required member.
 * DownloadArtifact leaves the device path and fetches a coffer object with the temporary
 * credentials it is given.
 */
#include "device_client.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "nimbus/service_client.h"
#include "nimbus/signer.h"

namespace emulator {

using nlohmann::json;

namespace {

// BIO_free_all frees the whole chain, and the deleter releases the buffer on every early return.
struct BioFree {
  void operator()(BIO* b) const { BIO_free_all(b); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

// The memory BIO reads the string's bytes in place, so the string must outlive the BIO; each
// caller keeps both in one scope.
Bio ReadBio(const std::string& text) { return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size()))); }

base::Result<std::string> CertificateId(const std::string& pem) {
  Bio bio = ReadBio(pem);
  X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
  if (!cert) return base::Err("the thing's certificate is not a PEM certificate");
  unsigned char* der = nullptr;
  // i2d_X509 with a null output pointer allocates the DER buffer, which OPENSSL_free releases
  // after hashing; the id is the hex SHA-256 of those bytes.
  int n = i2d_X509(cert, &der);
  X509_free(cert);
  if (n <= 0) return base::Err("the thing's certificate cannot be encoded");
  std::string id = base::Sha256Hex(std::string_view(reinterpret_cast<char*>(der), static_cast<size_t>(n)));
  OPENSSL_free(der);
  return id;
}

base::Result<std::string> SignSha256(const std::string& key_pem, const std::string& data) {
  Bio bio = ReadBio(key_pem);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
  if (!key) return base::Err("the thing's private key is not a PEM key");
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t len = 0;
  std::string sig;
  // The first EVP_DigestSign, given no output buffer, only reports an upper bound for the
  // signature length. The second signs, and the final resize trims to the length actually written,
  // which for some key types is shorter.
  bool ok = EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  if (ok) {
    sig.resize(len);
    ok = EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                        reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    sig.resize(len);
  }
  // Context and key are freed on both the success and failure paths before the result is returned.
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  if (!ok) return base::Err("signing with the thing's private key failed");
  return sig;
}

std::string PathOf(const std::string& url) {
  size_t scheme = url.find("://");
  size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  if (slash == std::string::npos) return "/";
  std::string path = url.substr(slash);
  return path.substr(0, path.find('?'));
}

// Status 0 and an empty code mark errors made on this side, before or after the HTTP exchange,
// apart from errors the server returned.
nimbus::ApiError Local(const std::string& message) { return nimbus::ApiError{0, "", message, ""}; }

// Decodes a reply; a reply that is not the JSON it should be is an error, never a default.
template <typename T, typename F>
nimbus::ApiResult<T> Decode(const nimbus::ApiResult<std::string>& body, F read) {
  if (!body) return std::unexpected(body.error());
  try {
    // json::exception covers parse errors, at() on a missing member, get<> on a wrongly typed one,
    // and Unbase64's failure, so each becomes an "unexpected reply" error.
    return read(json::parse(*body));
  } catch (const json::exception& e) {
    return std::unexpected(Local(std::string("unexpected reply: ") + e.what()));
  }
}

// Only absence gives ""; a present member that is not a string still throws and fails the decode.
std::string Text(const json& j, const char* key) { return j.contains(key) ? j.at(key).get<std::string>() : ""; }

std::string Unbase64(const std::string& text) {
  auto bytes = base::Base64Decode(text);
  // Throwing a json exception routes a bad Base64 member into Decode's catch like any other
  // malformed reply.
  if (!bytes) throw json::other_error::create(501, "a member is not Base64", nullptr);
  return *bytes;
}

}  // namespace

base::Status SignDeviceRequest(nimbus::Request& request, const DeviceIdentity& identity,
                               const std::string& certificate_id, std::chrono::system_clock::time_point now) {
  const std::string stamp = nimbus::FormatSigningTime(now);
  // The string to sign is seven newline-separated lines in this order. A verifier must rebuild
  // exactly the same lines, with the path stripped of its query and the body given only by its hex
  // SHA-256.
  const std::string to_sign = "NIMBUS-DEVICE-SHA256\n" + request.method + "\n" + PathOf(request.url) + "\n" + stamp +
                              "\n" + identity.thing_name + "\n" + certificate_id + "\n" + base::Sha256Hex(request.body);
  auto sig = SignSha256(identity.private_key_pem, to_sign);
  if (!sig) return base::Err(sig.error());
  request.headers.Set("X-Nimbus-Thing-Name", identity.thing_name);
  request.headers.Set("X-Nimbus-Certificate-Id", certificate_id);
  request.headers.Set("X-Nimbus-Device-Date", stamp);
  // The headers carry every signed field except the body hash, which the body itself supplies; the
  // raw signature bytes are sent Base64-encoded.
  request.headers.Set("X-Nimbus-Device-Signature", base::Base64Encode(*sig));
  return base::Ok();
}

base::Result<std::unique_ptr<DeviceClient>> DeviceClient::New(std::string device_base_url, DeviceIdentity identity,
                                                              std::shared_ptr<nimbus::HttpClient> http, Clock now) {
  // The certificate id is computed once here and reused in every request's signature.
  auto id = CertificateId(identity.certificate_pem);
  if (!id) return base::Err(id.error());
  // Proves the key is usable before the first call.
  if (auto probe = SignSha256(identity.private_key_pem, "probe"); !probe) return base::Err(probe.error());
  std::unique_ptr<DeviceClient> c(new DeviceClient());
  while (!device_base_url.empty() && device_base_url.back() == '/') device_base_url.pop_back();
  c->base_url_ = std::move(device_base_url);
  c->identity_ = std::move(identity);
  c->certificate_id_ = *id;
  // A null HTTP client or empty clock falls back to a fresh client and the system clock; a
  // supplied clock fixes the signing time.
  c->http_ = http ? std::move(http) : nimbus::NewHttpClient(std::chrono::seconds(60));
  c->now_ = now ? std::move(now) : Clock([] { return std::chrono::system_clock::now(); });
  return c;
}

nimbus::ApiResult<std::string> DeviceClient::Call(const std::string& operation, const std::string& json_body) {
  nimbus::Request req;
  req.method = "POST";
  req.url = base_url_ + "/device/" + operation;
  req.body = json_body;
  req.headers.Set("Content-Type", "application/json");
  // Signing happens per call with the clock read now, so each request carries a fresh time stamp.
  if (auto s = SignDeviceRequest(req, identity_, certificate_id_, now_()); !s) {
    return std::unexpected(Local(s.error().message()));
  }
  auto resp = http_->Do(req);
  if (!resp) return std::unexpected(nimbus::ApiErrorFromTransport(resp.error()));
  // Any status outside 200–299 becomes an API error built from the response, while transport
  // failures are mapped separately above.
  if (resp->status < 200 || resp->status >= 300) return std::unexpected(nimbus::ApiErrorFromResponse(*resp));
  return resp->body;
}

nimbus::ApiResult<bool> DeviceClient::Hello(const std::string& runtime_version) {
  json body = json::object();
  // An empty runtime version is left out of the body rather than sent as "".
  if (!runtime_version.empty()) body["RuntimeVersion"] = runtime_version;
  return Decode<bool>(Call("Hello", body.dump()), [](const json& j) { return j.at("FirstContact").get<bool>(); });
}

nimbus::ApiResult<std::vector<DeviceDeployment>> DeviceClient::GetDeployments() {
  return Decode<std::vector<DeviceDeployment>>(Call("GetDeployments", "{}"), [](const json& j) {
    std::vector<DeviceDeployment> out;
    for (const auto& d : j.at("Deployments")) {
      // Identifying strings default to "" when absent. CreationTimestamp, Components and each
      // component's Artifacts are required and fail the whole decode if missing.
      DeviceDeployment dep{Text(d, "DeploymentId"), Text(d, "DeploymentName"), Text(d, "TargetZid"),
                           Text(d, "TargetType"), Text(d, "DeploymentStatus"), d.at("CreationTimestamp").get<int64_t>(),
                           {}};
      for (const auto& c : d.at("Components")) {
        DeploymentComponent comp;
        comp.name = Text(c, "ComponentName");
        comp.version = Text(c, "ComponentVersion");
        comp.zid = Text(c, "ComponentZid");
        comp.recipe = Text(c, "Recipe");
        // ConfigurationUpdate and the Flit parameters are kept as JSON text, and parameters
        // missing entirely become "{}".
        if (c.contains("ConfigurationUpdate")) comp.configuration_update_json = c["ConfigurationUpdate"].dump();
        for (const auto& a : c.at("Artifacts")) comp.artifacts.push_back({Text(a, "Uri"), Text(a, "Bucket"), Text(a, "Key")});
        if (c.contains("FlitFunction")) {
          const json& f = c["FlitFunction"];
          comp.flit = DeploymentFlitFunction{Text(f, "FunctionName"), Text(f, "FunctionZid"), Text(f, "Version"),
                                             Text(f, "Handler"),      Text(f, "Runtime"),
                                             f.value("ComponentFlitParameters", json::object()).dump()};
        }
        dep.components.push_back(std::move(comp));
      }
      out.push_back(std::move(dep));
    }
    return out;
  });
}

nimbus::ApiResult<std::string> DeviceClient::ReportStatus(const std::string& deployment_id,
                                                          const std::vector<ComponentReport>& components,
                                                          const std::string& deployment_status,
                                                          const std::string& message) {
  json body = {{"Components", json::array()}};
  // An empty deployment id, status or message is omitted, while the Components array is always
  // sent, possibly empty.
  if (!deployment_id.empty()) body["DeploymentId"] = deployment_id;
  if (!deployment_status.empty()) body["DeploymentStatus"] = deployment_status;
  if (!message.empty()) body["Message"] = message;
  for (const auto& c : components) {
    body["Components"].push_back(
        {{"ComponentName", c.name}, {"ComponentVersion", c.version}, {"State", c.state}, {"Message", c.message}});
  }
  // The reply's DeploymentStatus is returned, or "" when the reply has none.
  return Decode<std::string>(Call("ReportStatus", body.dump()), [](const json& j) { return Text(j, "DeploymentStatus"); });
}

nimbus::ApiResult<DeviceCredentials> DeviceClient::GetCredentials(const std::string& role_alias) {
  return Decode<DeviceCredentials>(Call("GetCredentials", json{{"RoleAlias", role_alias}}.dump()), [](const json& j) {
    // All four credential members are required strings, and Expiration is kept as the text the
    // server sent.
    const json& c = j.at("Credentials");
    return DeviceCredentials{c.at("AccessKeyId").get<std::string>(), c.at("SecretAccessKey").get<std::string>(),
                             c.at("SessionToken").get<std::string>(), c.at("Expiration").get<std::string>()};
  });
}

nimbus::ApiResult<FunctionCode> DeviceClient::GetFunctionCode(const std::string& deployment_id,
                                                              const std::string& component_name) {
  json body = {{"DeploymentId", deployment_id}, {"ComponentName", component_name}};
  return Decode<FunctionCode>(Call("GetFunctionCode", body.dump()), [](const json& j) {
    // ZipFile arrives Base64-encoded and is returned as raw bytes; a bad encoding fails the call.
    return FunctionCode{j.at("FunctionName").get<std::string>(), j.at("FunctionZid").get<std::string>(),
                        j.at("Version").get<std::string>(),      j.at("Handler").get<std::string>(),
                        j.at("Runtime").get<std::string>(),      j.at("CodeSha256").get<std::string>(),
                        Unbase64(j.at("ZipFile").get<std::string>())};
  });
}

nimbus::ApiResult<std::vector<std::string>> DeviceClient::Subscribe(const std::vector<std::string>& topics) {
  // The result is the reply's Subscriptions list, not the topics that were sent.
  return Decode<std::vector<std::string>>(Call("Subscribe", json{{"Topics", topics}}.dump()),
                                          [](const json& j) { return j.at("Subscriptions").get<std::vector<std::string>>(); });
}

nimbus::ApiResult<std::vector<std::string>> DeviceClient::Unsubscribe(const std::vector<std::string>& topics) {
  return Decode<std::vector<std::string>>(Call("Unsubscribe", json{{"Topics", topics}}.dump()),
                                          [](const json& j) { return j.at("Subscriptions").get<std::vector<std::string>>(); });
}

nimbus::ApiResult<std::vector<DeviceMessage>> DeviceClient::ReceiveMessages(int64_t ack_through, int wait_seconds,
                                                                            int max_messages) {
  json body = {{"WaitSeconds", wait_seconds}, {"MaxMessages", max_messages}};
  // AckThrough goes out only when positive, so 0 acknowledges nothing.
  if (ack_through > 0) body["AckThrough"] = ack_through;
  return Decode<std::vector<DeviceMessage>>(Call("ReceiveMessages", body.dump()), [](const json& j) {
    std::vector<DeviceMessage> out;
    for (const auto& m : j.at("Messages")) {
      out.push_back({m.at("Sequence").get<int64_t>(), m.at("Topic").get<std::string>(),
                     Unbase64(m.at("Payload").get<std::string>()), m.at("Qos").get<int>()});
    }
    return out;
  });
}

nimbus::ApiResult<bool> DeviceClient::Publish(const std::string& topic, const std::string& payload, int qos) {
  // The payload is sent Base64-encoded so binary data survives JSON; a successful reply carries no
  // data and yields true.
  json body = {{"Topic", topic}, {"Payload", base::Base64Encode(payload)}, {"Qos", qos}};
  return Decode<bool>(Call("Publish", body.dump()), [](const json&) { return true; });
}

nimbus::ApiResult<std::string> DownloadArtifact(const std::string& services_base_url, const std::string& region,
                                                const DeviceCredentials& credentials,
                                                const DeploymentArtifact& artifact) {
  // Only artifacts with a bucket can be fetched, and any other URI fails locally before a request
  // is made.
  if (artifact.bucket.empty()) return std::unexpected(Local("not a coffer:// artifact: " + artifact.uri));
  nimbus::Session session;
  session.credentials =
      nimbus::NewStaticCredentials(credentials.access_key_id, credentials.secret_access_key, credentials.session_token);
  session.region = region;
  session.base_url = services_base_url;
  // The call goes to the services endpoint rather than the device path, signed with the temporary
  // credentials and without retries; the Base64 body is decoded to bytes.
  session.retryer = nimbus::NoRetryer();
  nimbus::ServiceClient coffer(session, "coffer");
  json body = {{"Bucket", artifact.bucket}, {"Key", artifact.key}};
  return Decode<std::string>(coffer.Call("GetObject", body.dump()),
                             [](const json& j) { return Unbase64(j.at("Body").get<std::string>()); });
}

}  // namespace emulator
