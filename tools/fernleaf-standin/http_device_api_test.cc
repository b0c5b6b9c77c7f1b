/*
 * Tests the HTTP device API against an in-memory fake HTTP client. Each test gets a fresh
 * temporary folder holding a self-signed certificate and its RSA key, a configuration pointing at
 * loopback endpoints, and a new fake handed to NewHttpDeviceApi. The fake records every request
 * and answers from a table keyed by URL path. So a test fills in replies, calls the API, then
 * inspects the last recorded request. ExpectSigned rebuilds the text to sign with
 * DeviceStringToSign and verifies the signature header against the generated key; a separate test
 * covers how EndpointBaseUrl picks the scheme.
 */
#include "http_device_api.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>

#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "base/file.h"
#include "base/path.h"
#include "nimbus/http.h"

namespace standin {
namespace {

using Json = nlohmann::json;

// Answers by path and keeps every request.
class FakeHttp : public nimbus::HttpClient {
 public:
  // The cancel flag is ignored and the call never fails at transport level. An unknown path gets a
  // 404 whose body has the service's Code/Message shape, so the client's error handling sees a
  // realistic reply.
  base::Result<nimbus::Response> Do(const nimbus::Request& r, const std::atomic<bool>*) override {
    requests.push_back(r);
    std::string path = r.url.substr(r.url.find('/', r.url.find("//") + 2));
    nimbus::Response resp;
    auto it = replies.find(path);
    resp.status = it == replies.end() ? 404 : it->second.first;
    resp.body = it == replies.end() ? R"({"Code":"UnknownOperationException","Message":"no"})" : it->second.second;
    return resp;
  }
  // Every request in call order; tests read back() for the most recent one.
  std::vector<nimbus::Request> requests;
  // URL path to the status and body returned for it.
  std::map<std::string, std::pair<int, std::string>> replies;
};

class HttpDeviceApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so after the call tmpl names the created folder.
    char tmpl[] = "/tmp/standin-device-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // A self-signed certificate and its key, as the cloud hands them to a thing.
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509* cert = X509_new();
    // Versions count from zero, so 2 makes an X.509 v3 certificate.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    // Valid from now for 3600 seconds, long enough for any test run.
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("thing"), -1, -1, 0);
    // Issuer equal to subject makes the certificate self-signed; it is then signed with its own
    // key.
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    X509_sign(cert, key, EVP_sha256());
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_X509 allocates the DER buffer and returns its length. The SHA-256
    // hex of that DER is what the X-Nimbus-Certificate-Id header must carry.
    int n = i2d_X509(cert, &der);
    cert_id_ = base::Sha256Hex(std::string_view(reinterpret_cast<char*>(der), n));
    OPENSSL_free(der);
    config_.thing_name = "thing-1";
    config_.region = "us-west-2";
    // Loopback host:port endpoints make EndpointBaseUrl choose plain http, which the URL
    // assertions in the tests expect.
    config_.iot_data_endpoint = "127.0.0.1:18080";
    config_.iot_cred_endpoint = "127.0.0.1:18081";
    config_.certificate_file_path = base::path::Join(dir_, "thingCert.crt");
    config_.private_key_path = base::path::Join(dir_, "privKey.key");
    FILE* f = std::fopen(config_.certificate_file_path.c_str(), "w");
    PEM_write_X509(f, cert);
    std::fclose(f);
    f = std::fopen(config_.private_key_path.c_str(), "w");
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    // The key is kept so ExpectSigned can verify against it, and TearDown frees it. The
    // certificate is freed because only its files and hash are needed.
    public_key_ = key;
    X509_free(cert);
    // Shared with the API under test, so the test can still read what the API sent.
    http_ = std::make_shared<FakeHttp>();
  }
  void TearDown() override {
    EVP_PKEY_free(public_key_);
    (void)base::file::RemoveAll(dir_);
  }

  // The request carries a valid signature by the thing's key over the documented text.
  void ExpectSigned(const nimbus::Request& r) {
    // Same path extraction as the fake; the path is part of the signed text.
    std::string path = r.url.substr(r.url.find('/', r.url.find("//") + 2));
    EXPECT_EQ(r.headers.Value("X-Nimbus-Thing-Name"), "thing-1");
    EXPECT_EQ(r.headers.Value("X-Nimbus-Certificate-Id"), cert_id_);
    // The date is taken from the request's own header, so the check does not depend on the clock.
    std::string text = DeviceStringToSign(path, r.headers.Value("X-Nimbus-Device-Date"), "thing-1", cert_id_, r.body);
    auto sig = base::Base64Decode(r.headers.Value("X-Nimbus-Device-Signature"));
    ASSERT_TRUE(sig);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, public_key_), 1);
    // EVP_DigestVerify returns 1 only if the decoded signature matches the rebuilt text under
    // SHA-256 and the thing's key.
    EXPECT_EQ(EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                               reinterpret_cast<const unsigned char*>(text.data()), text.size()),
              1);
    EVP_MD_CTX_free(ctx);
  }

  std::string dir_, cert_id_;
  EVP_PKEY* public_key_ = nullptr;
  NucleusConfig config_;
  std::shared_ptr<FakeHttp> http_;
};

// Drives each call in turn: Hello, GetDeployments, ReportStatus, GetCredentials, then GetObject
// with those credentials. It checks both the parsed results and the requests the fake recorded.
TEST_F(HttpDeviceApiTest, SignsCallsAndReadsReplies) {
  auto api = NewHttpDeviceApi(config_, http_);
  ASSERT_TRUE(api) << api.error().message();
  http_->replies["/device/Hello"] = {200, R"({"ThingName":"thing-1","FirstContact":true})"};
  http_->replies["/device/GetDeployments"] = {200, R"({"Deployments":[{"DeploymentId":"d1","TargetType":"thing",
      "DeploymentStatus":"ACTIVE","Components":[{"ComponentName":"nimbus.fernleaf.Cli","ComponentVersion":"2.12.0"},
      {"ComponentName":"c","ComponentVersion":"1.0.0","Recipe":"ComponentName: c",
       "Artifacts":[{"Uri":"coffer://b/k/run.sh","Bucket":"b","Key":"k/run.sh"}]},
      {"ComponentName":"f","ComponentVersion":"1.0.0","FlitFunction":{"FunctionName":"fn"}}]}]})"};
  http_->replies["/device/GetCredentials"] = {200, R"({"Credentials":{"AccessKeyId":"AK","SecretAccessKey":"SK","SessionToken":"TK"}})"};
  http_->replies["/device/ReportStatus"] = {200, R"({"DeploymentStatus":"COMPLETED"})"};
  // The object body travels base64-encoded, with ContentLength 8 matching the 8 bytes of "echo
  // hi\n".
  http_->replies["/coffer/GetObject"] = {200, Json{{"Body", base::Base64Encode("echo hi\n")}, {"ContentLength", 8}}.dump()};

  auto first = (*api)->Hello("2.12.0");
  ASSERT_TRUE(first) << first.error().message();
  // true mirrors "FirstContact":true in the Hello reply.
  EXPECT_TRUE(*first);
  EXPECT_EQ(http_->requests.back().url, "http://127.0.0.1:18080/device/Hello");
  EXPECT_EQ(Json::parse(http_->requests.back().body)["RuntimeVersion"], "2.12.0");
  ExpectSigned(http_->requests.back());

  auto deps = (*api)->GetDeployments();
  ASSERT_TRUE(deps);
  ASSERT_EQ(deps->size(), 1u);
  const auto& d = (*deps)[0];
  EXPECT_EQ(d.id, "d1");
  EXPECT_EQ(d.status, "ACTIVE");
  ASSERT_EQ(d.components.size(), 3u);
  EXPECT_EQ(d.components[1].recipe, "ComponentName: c");
  ASSERT_EQ(d.components[1].artifacts.size(), 1u);
  EXPECT_EQ(d.components[1].artifacts[0].key, "k/run.sh");
  // Only the component whose entry has a FlitFunction object is marked as a function.
  EXPECT_FALSE(d.components[1].is_function);
  EXPECT_TRUE(d.components[2].is_function);

  // Empty second and third arguments: the body must then have no DeploymentStatus key at all,
  // rather than an empty string.
  auto status = (*api)->ReportStatus("d1", "", "", {{"c", "1.0.0", "RUNNING", ""}});
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, "COMPLETED");
  Json sent = Json::parse(http_->requests.back().body);
  EXPECT_EQ(sent["DeploymentId"], "d1");
  EXPECT_FALSE(sent.contains("DeploymentStatus"));
  EXPECT_EQ(sent["Components"][0]["State"], "RUNNING");
  ExpectSigned(http_->requests.back());

  auto creds = (*api)->GetCredentials("alias-1");
  ASSERT_TRUE(creds);
  // Credentials come from the credentials endpoint on port 18081, not the data endpoint.
  EXPECT_EQ(http_->requests.back().url, "http://127.0.0.1:18081/device/GetCredentials");
  auto object = (*api)->GetObject(*creds, "b", "k/run.sh");
  ASSERT_TRUE(object) << object.error().message();
  EXPECT_EQ(*object, "echo hi\n");
  const auto& get = http_->requests.back();
  EXPECT_EQ(get.url, "http://127.0.0.1:18080/coffer/GetObject");
  // GetObject is authorised with the fetched temporary credentials: the access key id in
  // Authorization, the session token in its own header.
  EXPECT_NE(get.headers.Value("Authorization").find("Credential=AK/"), std::string::npos);
  EXPECT_EQ(get.headers.Value("X-Nimbus-Security-Token"), "TK");
}

TEST_F(HttpDeviceApiTest, RefusalsAndBrokenIdentitiesAreErrors) {
  auto api = NewHttpDeviceApi(config_, http_);
  ASSERT_TRUE(api);
  http_->replies["/device/GetCredentials"] = {403, R"({"Code":"AccessDeniedException","Message":"no role"})"};
  auto creds = (*api)->GetCredentials("alias-1");
  ASSERT_FALSE(creds);
  // A refusal surfaces as "operation: status Code: Message" built from the reply body.
  EXPECT_EQ(creds.error().message(), "GetCredentials: 403 AccessDeniedException: no role");

  NucleusConfig no_key = config_;
  // The certificate file is valid PEM but holds no key, so construction must fail.
  no_key.private_key_path = config_.certificate_file_path;
  auto bad = NewHttpDeviceApi(no_key, http_);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("holds no private key"), std::string::npos);
}

// Bare loopback hosts (IPv4, localhost, bracketed IPv6) get http and other hosts https. An
// explicit scheme is kept and a trailing slash dropped.
TEST(EndpointBaseUrlTest, PlainHttpOnlyTowardsLoopback) {
  EXPECT_EQ(EndpointBaseUrl("127.0.0.1:8080"), "http://127.0.0.1:8080");
  EXPECT_EQ(EndpointBaseUrl("localhost:1"), "http://localhost:1");
  EXPECT_EQ(EndpointBaseUrl("[::1]:1"), "http://[::1]:1");
  EXPECT_EQ(EndpointBaseUrl("abc.iot.nimbus.example"), "https://abc.iot.nimbus.example");
  EXPECT_EQ(EndpointBaseUrl("http://10.0.0.2:80/"), "http://10.0.0.2:80");
}

}  // namespace
}  // namespace standin
