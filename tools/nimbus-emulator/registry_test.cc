// The registry services' rules: clean-up order conflicts, missing and malformed requests,
// paging, versioned buckets, published function versions, the CA and the state file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "base/crypto.h"
#include "base/file.h"
#include "cloud_test_util.h"
#include "nimbus/http.h"

namespace emulator {
namespace {

using nlohmann::json;

// A policy allowing every iot action on every resource. The tests use it both as an IoT policy and
// as a Warden policy document.
const char* kPolicyDoc = R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":["iot:*"],"Resource":"*"}]})";
// A trust document that lets the principal service credentials.iot assume the role. Every role in
// these tests is created with it.
const char* kTrustDoc =
    R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":{"Service":"credentials.iot"},"Action":"tokener:AssumeRole"}]})";

// One step of a table-driven check: the call to make, plus the HTTP status and error code it must
// return, with an empty code for success. `what` labels any failure.
struct Expect {
  const char* what;
  const char* service;
  const char* op;
  json body;
  int status;
  const char* code;
};

class RegistryTest : public CloudTest {
 protected:
  // Steps run in order against the same emulator, so each expectation may depend on what earlier
  // steps did. EXPECT rather than ASSERT lets the remaining steps run after a failure.
  void Check(const std::vector<Expect>& steps) {
    for (const auto& s : steps) {
      CallReply r = Call(s.service, s.op, s.body);
      EXPECT_EQ(r.status, s.status) << s.what;
      EXPECT_EQ(r.code, s.code) << s.what;
    }
  }
};

// Builds every kind of link the registry tracks around one active certificate, so the checks below
// can take them apart one at a time.
TEST_F(RegistryTest, IotCleanupOrderIsEnforced) {
  json cert = Ok("iot", "CreateKeysAndCertificate", {{"SetAsActive", true}});
  const std::string id = cert["CertificateId"], zid = cert["CertificateZid"];
  Ok("iot", "CreateThing", {{"ThingName", "t1"}});
  Ok("iot", "AttachThingPrincipal", {{"ThingName", "t1"}, {"Principal", zid}});
  Ok("iot", "CreatePolicy", {{"PolicyName", "p1"}, {"PolicyDocument", kPolicyDoc}});
  Ok("iot", "AttachPolicy", {{"PolicyName", "p1"}, {"Target", zid}});
  Ok("iot", "CreateThingGroup", {{"ThingGroupName", "g1"}});
  Ok("iot", "AddThingToThingGroup", {{"ThingGroupName", "g1"}, {"ThingName", "t1"}});
  Ok("iot", "CreateRoleAlias", {{"RoleAlias", "a1"}, {"RoleZid", "zid:nimbus:warden::123456789012:role/r"}});

  // The certificate is refused three times, each time for the next remaining reason: first for
  // being ACTIVE, which is checked before attachments, then for its thing, then for its policy.
  // Only once it is INACTIVE and both links are detached does the delete pass. Group membership
  // does not block DeleteThing, and the group itself stays in place.
  Check({
      {"active certificate", "iot", "DeleteCertificate", {{"CertificateId", id}}, 409, "CertificateStateException"},
      {"duplicate policy", "iot", "CreatePolicy", {{"PolicyName", "p1"}, {"PolicyDocument", kPolicyDoc}}, 409,
       "ResourceAlreadyExistsException"},
      {"duplicate role alias", "iot", "CreateRoleAlias", {{"RoleAlias", "a1"}, {"RoleZid", "x"}}, 409,
       "ResourceAlreadyExistsException"},
      {"deactivate", "iot", "UpdateCertificate", {{"CertificateId", id}, {"NewStatus", "INACTIVE"}}, 200, ""},
      {"certificate on a thing", "iot", "DeleteCertificate", {{"CertificateId", id}}, 409, "DeleteConflictException"},
      {"thing with a principal", "iot", "DeleteThing", {{"ThingName", "t1"}}, 409, "DeleteConflictException"},
      {"detach principal", "iot", "DetachThingPrincipal", {{"ThingName", "t1"}, {"Principal", zid}}, 200, ""},
      {"certificate with a policy", "iot", "DeleteCertificate", {{"CertificateId", id}}, 409, "DeleteConflictException"},
      {"policy with a target", "iot", "DeletePolicy", {{"PolicyName", "p1"}}, 409, "DeleteConflictException"},
      {"detach policy", "iot", "DetachPolicy", {{"PolicyName", "p1"}, {"Target", zid}}, 200, ""},
      {"delete certificate", "iot", "DeleteCertificate", {{"CertificateId", id}}, 200, ""},
      {"delete policy", "iot", "DeletePolicy", {{"PolicyName", "p1"}}, 200, ""},
      {"delete thing", "iot", "DeleteThing", {{"ThingName", "t1"}}, 200, ""},
      {"delete role alias", "iot", "DeleteRoleAlias", {{"RoleAlias", "a1"}}, 200, ""},
      {"deleted role alias", "iot", "DescribeRoleAlias", {{"RoleAlias", "a1"}}, 404, "ResourceNotFoundException"},
      {"deleted certificate", "iot", "DescribeCertificate", {{"CertificateId", id}}, 404, "ResourceNotFoundException"},
  });
  // The deleted thing left its group.
  EXPECT_TRUE(Ok("iot", "ListThings", json::object())["Things"].empty());
}

// Sets up a role with an attached policy, a bucket holding one object and a published function
// using the role, then checks the conflict rules of the Warden, Coffer and Flit services.
TEST_F(RegistryTest, WardenCofferAndFlitConflicts) {
  json role = Ok("warden", "CreateRole", {{"RoleName", "r1"}, {"AssumeRolePolicyDocument", kTrustDoc}, {"Description", "d"}});
  json policy = Ok("warden", "CreatePolicy", {{"PolicyName", "wp"}, {"PolicyDocument", kPolicyDoc}});
  const std::string role_zid = role["Role"]["Zid"], policy_zid = policy["Policy"]["Zid"];
  Ok("warden", "AttachRolePolicy", {{"RoleName", "r1"}, {"PolicyZid", policy_zid}});
  EXPECT_EQ(Ok("warden", "ListRolePolicies", {{"RoleName", "r1"}})["PolicyNames"], json::array({"wp"}));
  Ok("coffer", "CreateBucket", {{"Bucket", "bk1"}});
  Ok("coffer", "PutObject", {{"Bucket", "bk1"}, {"Key", "k"}, {"Body", base::Base64Encode("abc")}});
  const std::string zip = base::Base64Encode("PK\x03\x04 code");
  json fn = {{"FunctionName", "f1"}, {"Role", role_zid}, {"Handler", "h"}, {"Runtime", "java8"},
             {"Code", {{"ZipFile", zip}}}, {"Publish", true}};
  Ok("flit", "CreateFunction", fn);

  // DeleteRole succeeds while function f1 still names the role, so only attached policies block
  // it. A function naming a role that does not exist is refused with 400, and detaching a policy
  // that is not attached gives 404.
  Check({
      {"role with a policy", "warden", "DeleteRole", {{"RoleName", "r1"}}, 409, "DeleteConflictException"},
      {"attached policy", "warden", "DeletePolicy", {{"PolicyZid", policy_zid}}, 409, "DeleteConflictException"},
      {"duplicate role", "warden", "CreateRole", {{"RoleName", "r1"}, {"AssumeRolePolicyDocument", kTrustDoc}}, 409,
       "EntityAlreadyExists"},
      {"duplicate warden policy", "warden", "CreatePolicy", {{"PolicyName", "wp"}, {"PolicyDocument", kPolicyDoc}}, 409,
       "EntityAlreadyExists"},
      {"duplicate bucket", "coffer", "CreateBucket", {{"Bucket", "bk1"}}, 409, "BucketAlreadyOwnedByYou"},
      {"bucket with an object", "coffer", "DeleteBucket", {{"Bucket", "bk1"}}, 409, "BucketNotEmpty"},
      {"duplicate function", "flit", "CreateFunction", fn, 409, "ResourceConflictException"},
      {"function with a missing role", "flit", "CreateFunction",
       json{{"FunctionName", "f2"}, {"Role", "zid:nimbus:warden::123456789012:role/none"}, {"Handler", "h"},
            {"Runtime", "java8"}, {"Code", {{"ZipFile", zip}}}},
       400, "InvalidRequestException"},
      {"detach", "warden", "DetachRolePolicy", {{"RoleName", "r1"}, {"PolicyZid", policy_zid}}, 200, ""},
      {"detach again", "warden", "DetachRolePolicy", {{"RoleName", "r1"}, {"PolicyZid", policy_zid}}, 404,
       "ResourceNotFoundException"},
      {"delete policy", "warden", "DeletePolicy", {{"PolicyZid", policy_zid}}, 200, ""},
      {"delete role", "warden", "DeleteRole", {{"RoleName", "r1"}}, 200, ""},
      {"delete function by name", "flit", "DeleteFunction", {{"FunctionName", "f1"}}, 200, ""},
      {"deleted function", "flit", "GetFunction", {{"FunctionName", "f1"}}, 404, "ResourceNotFoundException"},
  });

  // Deleting the object only adds a delete marker: the bucket is still not empty.
  json del = Ok("coffer", "DeleteObject", {{"Bucket", "bk1"}, {"Key", "k"}});
  EXPECT_EQ(del["DeleteMarker"], true);
  Check({{"hidden object", "coffer", "GetObject", {{"Bucket", "bk1"}, {"Key", "k"}}, 404, "ResourceNotFoundException"},
         {"bucket with a delete marker", "coffer", "DeleteBucket", {{"Bucket", "bk1"}}, 409, "BucketNotEmpty"}});
  // Listed without MaxResults, both entries fit on one page.
  json versions = Ok("coffer", "ListObjectVersions", {{"Bucket", "bk1"}});
  ASSERT_EQ(versions["Versions"].size(), 1u);
  ASSERT_EQ(versions["DeleteMarkers"].size(), 1u);
  EXPECT_EQ(versions["DeleteMarkers"][0]["IsLatest"], true);
  EXPECT_EQ(versions["Versions"][0]["IsLatest"], false);
  EXPECT_EQ(versions["IsTruncated"], false);
  // The old version is still readable by its id.
  json old = Ok("coffer", "GetObject", {{"Bucket", "bk1"}, {"Key", "k"}, {"VersionId", versions["Versions"][0]["VersionId"]}});
  EXPECT_EQ(old["Body"], base::Base64Encode("abc"));
  // Deleting by VersionId removes an entry for good. Once the version and the marker are both
  // gone, the bucket counts as empty and DeleteBucket passes.
  for (const char* list : {"Versions", "DeleteMarkers"}) {
    Ok("coffer", "DeleteObject", {{"Bucket", "bk1"}, {"Key", "k"}, {"VersionId", versions[list][0]["VersionId"]}});
  }
  Ok("coffer", "DeleteBucket", {{"Bucket", "bk1"}});
}

// Each of these fails before any state changes. MaxResults 0 is refused, so page sizes start at 1,
// and a NextToken the service never issued is refused rather than ignored. The unknown operation
// gets its 404 from JsonService::Serve before the body is read.
TEST_F(RegistryTest, MissingAndMalformedRequests) {
  Check({
      {"no thing", "iot", "DescribeThing", {{"ThingName", "nope"}}, 404, "ResourceNotFoundException"},
      {"no member", "iot", "CreateThing", json::object(), 400, "InvalidRequestException"},
      {"wrong type", "iot", "CreateThing", {{"ThingName", 5}}, 400, "InvalidRequestException"},
      {"bad status", "iot", "CreateKeysAndCertificate", {{"SetAsActive", "yes"}}, 400, "InvalidRequestException"},
      {"no bucket", "coffer", "PutObject", {{"Bucket", "nob"}, {"Key", "k"}, {"Body", ""}}, 404, "ResourceNotFoundException"},
      {"not base64", "coffer", "CreateBucket", {{"Bucket", "Upper_Case"}}, 400, "InvalidRequestException"},
      {"no role", "warden", "GetRole", {{"RoleName", "nope"}}, 404, "ResourceNotFoundException"},
      {"bad document", "warden", "CreatePolicy", {{"PolicyName", "x"}, {"PolicyDocument", "{"}}, 400,
       "MalformedPolicyDocument"},
      {"bad token", "iot", "ListThings", {{"NextToken", "garbage"}}, 400, "InvalidRequestException"},
      {"bad page size", "iot", "ListThings", {{"MaxResults", 0}}, 400, "InvalidRequestException"},
      {"unknown endpoint type", "iot", "DescribeEndpoint", {{"EndpointType", "iot:Jobs"}}, 400, "InvalidRequestException"},
      {"unknown operation", "iot", "Frobnicate", json::object(), 404, "UnknownOperationException"},
  });
}

TEST_F(RegistryTest, EveryListIsPaged) {
  for (const char* name : {"a", "b", "c"}) Ok("iot", "CreateThing", {{"ThingName", name}});
  // Three things listed two at a time: the first page carries a NextToken, and the second holds
  // only "c", the name created and sorted last, with no token after it.
  json first = Ok("iot", "ListThings", {{"MaxResults", 2}});
  ASSERT_EQ(first["Things"].size(), 2u);
  ASSERT_TRUE(first.contains("NextToken"));
  json second = Ok("iot", "ListThings", {{"MaxResults", 2}, {"NextToken", first["NextToken"]}});
  ASSERT_EQ(second["Things"].size(), 1u);
  EXPECT_EQ(second["Things"][0]["ThingName"], "c");
  EXPECT_FALSE(second.contains("NextToken"));

  Ok("coffer", "CreateBucket", {{"Bucket", "paged"}});
  // Three puts to the same key make three versions. The follow-up call passes only the token, and
  // the one remaining version comes back with IsTruncated false.
  for (int i = 0; i < 3; ++i) Ok("coffer", "PutObject", {{"Bucket", "paged"}, {"Key", "k"}, {"Body", ""}});
  json page = Ok("coffer", "ListObjectVersions", {{"Bucket", "paged"}, {"MaxResults", 2}});
  EXPECT_EQ(page["Versions"].size(), 2u);
  EXPECT_EQ(page["IsTruncated"], true);
  json rest = Ok("coffer", "ListObjectVersions", {{"Bucket", "paged"}, {"NextToken", page["NextToken"]}});
  EXPECT_EQ(rest["Versions"].size(), 1u);
  EXPECT_EQ(rest["IsTruncated"], false);
}

TEST_F(RegistryTest, FlitVersionsAreNumberedAndRepublishingChangesNothing) {
  json role = Ok("warden", "CreateRole", {{"RoleName", "fr"}, {"AssumeRolePolicyDocument", kTrustDoc}});
  json fn = {{"FunctionName", "fn"}, {"Role", role["Role"]["Zid"]}, {"Handler", "h"}, {"Runtime", "java8"},
             {"Code", {{"ZipFile", base::Base64Encode("zip")}}}};
  // A new function answers $LATEST until it is published. The first PublishVersion numbers it "1"
  // and the ZID gains the ":1" qualifier. Publishing again with unchanged code returns the same
  // "1" instead of making "2".
  EXPECT_EQ(Ok("flit", "CreateFunction", fn)["Version"], "$LATEST");
  json v1 = Ok("flit", "PublishVersion", {{"FunctionName", "fn"}});
  EXPECT_EQ(v1["Version"], "1");
  EXPECT_TRUE(v1["FunctionZid"].get<std::string>().ends_with(":function/fn:1"));
  EXPECT_EQ(Ok("flit", "PublishVersion", {{"FunctionName", "fn"}})["Version"], "1");

  fn["FunctionName"] = "fp";
  // Publish set at creation publishes at once, so create already returns "1" and a later
  // PublishVersion keeps it.
  fn["Publish"] = true;
  EXPECT_EQ(Ok("flit", "CreateFunction", fn)["Version"], "1");
  EXPECT_EQ(Ok("flit", "PublishVersion", {{"FunctionName", "fp"}})["Version"], "1");
}

std::string TempDir() {
  // mkdtemp replaces the X's in place and creates the directory. The result is copied into the
  // returned string before the buffer goes out of scope.
  char tmpl[] = "/tmp/emu-registry-XXXXXX";
  return mkdtemp(tmpl);
}

std::string Download(const std::string& url) {
  nimbus::Request req;
  req.url = url;
  // Plain HTTP GET with a ten-second timeout. Any failure or non-200 status fails the test and
  // yields an empty body.
  auto r = nimbus::NewHttpClient(std::chrono::seconds(10))->Do(req);
  EXPECT_TRUE(r && r->status == 200);
  return r ? r->body : "";
}

// Checks the issued material with the openssl command line. The certificate must verify against
// the CA served at /repository/CumuloRootCA1.pem, and the handed-out private key must carry the
// certificate's public key. The certificate id must equal the SHA-256 of the certificate's DER
// bytes.
TEST_F(RegistryTest, IssuedCertificatesVerifyAgainstTheServedRootCa) {
  json cert = Ok("iot", "CreateKeysAndCertificate", {{"SetAsActive", true}});
  std::string dir = TempDir();
  ASSERT_TRUE(base::file::WriteFile(dir + "/ca.pem", Download(base_ + "/repository/CumuloRootCA1.pem")));
  ASSERT_TRUE(base::file::WriteFile(dir + "/cert.pem", cert["CertificatePem"].get<std::string>()));
  // Written with mode 0600, so the private key is readable only by its owner.
  ASSERT_TRUE(base::file::WriteFile(dir + "/key.pem", cert["KeyPair"]["PrivateKey"].get<std::string>(), 0600));
  std::string cmd = "openssl verify -CAfile " + dir + "/ca.pem " + dir + "/cert.pem > " + dir + "/out 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << base::file::ReadFile(dir + "/out").value_or("");
  EXPECT_NE(base::file::ReadFile(dir + "/out").value_or("").find(": OK"), std::string::npos);
  // The key handed out belongs to the certificate.
  std::string pub_cert = "openssl x509 -in " + dir + "/cert.pem -noout -pubkey > " + dir + "/p1";
  std::string pub_key = "openssl pkey -in " + dir + "/key.pem -pubout > " + dir + "/p2";
  ASSERT_EQ(std::system(pub_cert.c_str()), 0);
  ASSERT_EQ(std::system(pub_key.c_str()), 0);
  EXPECT_EQ(base::file::ReadFile(dir + "/p1").value(), base::file::ReadFile(dir + "/p2").value());
  // The certificate id is the SHA-256 of its DER form, as the cloud computes it.
  std::string der = "openssl x509 -in " + dir + "/cert.pem -outform DER | sha256sum > " + dir + "/id";
  ASSERT_EQ(std::system(der.c_str()), 0);
  // sha256sum prints the 64 hex digits followed by the input's name, hence the substr.
  EXPECT_EQ(base::file::ReadFile(dir + "/id").value().substr(0, 64), cert["CertificateId"]);
  (void)base::file::RemoveAll(dir);
}

// Runs a separate emulator process with a state file, issues a certificate, stops, and restarts on
// the same file. The CA must come back identical, and the certificate must still describe as
// ACTIVE with the same PEM.
TEST(RegistryStateTest, CertificatesAndTheCaSurviveARestartAndSecretsStayPrivate) {
  std::string dir = TempDir();
  std::string file = dir + "/state.json";
  auto emu = EmulatorProcess::Start({"--state-file", file});
  ASSERT_TRUE(emu) << emu.error().message();
  std::string base = (*emu)->BaseUrl();
  std::string ca = Download(base + "/repository/CumuloRootCA1.pem");
  CallReply cert = CallWith(TestSession(base), "iot", "CreateKeysAndCertificate", {{"SetAsActive", true}});
  ASSERT_EQ(cert.status, 200);
  ASSERT_TRUE((*emu)->Stop());

  struct stat st{};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The state file must be readable by its owner only, and the issued certificate's private key
  // must never be written into it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string saved = base::file::ReadFile(file).value();
  EXPECT_EQ(saved.find(cert.body["KeyPair"]["PrivateKey"].get<std::string>()), std::string::npos);

  auto again = EmulatorProcess::Start({"--state-file", file});
  ASSERT_TRUE(again) << again.error().message();
  base = (*again)->BaseUrl();
  // An identical CA after the restart is what keeps certificates issued before it verifiable.
  EXPECT_EQ(Download(base + "/repository/CumuloRootCA1.pem"), ca);
  CallReply described =
      CallWith(TestSession(base), "iot", "DescribeCertificate", {{"CertificateId", cert.body["CertificateId"]}});
  ASSERT_EQ(described.status, 200);
  EXPECT_EQ(described.body["CertificateDescription"]["CertificatePem"], cert.body["CertificatePem"]);
  EXPECT_EQ(described.body["CertificateDescription"]["Status"], "ACTIVE");
  // The admin view hides the CA's key.
  std::string shown = AdminClient(base).Get("/_emu/state").value();
  EXPECT_EQ(shown.find("PRIVATE KEY"), std::string::npos);
  ASSERT_TRUE((*again)->Stop());
  (void)base::file::RemoveAll(dir);
}

}  // namespace
}  // namespace emulator

namespace emulator {
namespace {

// The data and credentials endpoints have addresses of their own that both reach the emulator,
// so a device configuration that swaps them shows.
TEST(EndpointTest, DescribeEndpointAnswersTwoAddressesThatBothReachTheEmulator) {
  Emulator plain{EmulatorOptions{}};
  ASSERT_TRUE(plain.Start());
  const std::string port = std::to_string(plain.port());
  struct Case {
    const char* type;
    std::string want;
  } cases[] = {{"iot:Data-Merlo", "127.0.0.1:" + port}, {"iot:CredentialProvider", "127.0.0.2:" + port}};
  for (const auto& c : cases) {
    CallReply r = CallWith(TestSession(plain.BaseUrl()), "iot", "DescribeEndpoint", {{"EndpointType", c.type}});
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body["EndpointAddress"], c.want) << c.type;
    // Each address serves the whole emulator, and the log says which one a call came to.
    CallReply there = CallWith(TestSession("http://" + c.want), "iot", "DescribeEndpoint", {{"EndpointType", c.type}});
    EXPECT_EQ(there.status, 200) << c.want;
  }
  auto log = nlohmann::json::parse(AdminClient(plain.BaseUrl()).Log().value());
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[3]["host"], "127.0.0.2:" + port);

  // Configured device addresses win; without a credentials one both get the device address.
  EmulatorOptions options;
  // A device address alone is answered for both endpoint types.
  options.device_address = "10.0.2.2:18443";
  Emulator configured{options};
  ASSERT_TRUE(configured.Start());
  for (const char* type : {"iot:Data-Merlo", "iot:CredentialProvider"}) {
    CallReply r = CallWith(TestSession(configured.BaseUrl()), "iot", "DescribeEndpoint", {{"EndpointType", type}});
    EXPECT_EQ(r.body["EndpointAddress"], "10.0.2.2:18443") << type;
  }
  // Adding a credentials address changes only the credentials endpoint's answer.
  options.device_credentials_address = "10.0.2.3:18443";
  Emulator two{options};
  ASSERT_TRUE(two.Start());
  CallReply cred =
      CallWith(TestSession(two.BaseUrl()), "iot", "DescribeEndpoint", {{"EndpointType", "iot:CredentialProvider"}});
  EXPECT_EQ(cred.body["EndpointAddress"], "10.0.2.3:18443");

  // One address only: both endpoints are the caller's.
  EmulatorOptions single;
  // An empty credentials address turns the second listener off, and the credentials endpoint then
  // answers with the host the caller used.
  single.credentials_address = "";
  Emulator one{single};
  ASSERT_TRUE(one.Start());
  CallReply r = CallWith(TestSession(one.BaseUrl()), "iot", "DescribeEndpoint", {{"EndpointType", "iot:CredentialProvider"}});
  EXPECT_EQ(r.body["EndpointAddress"], "127.0.0.1:" + std::to_string(one.port()));

  // A fixed port whose twin on the credentials address is taken fails the start clearly.
  EmulatorOptions clash;
  clash.port = plain.port();
  clash.address = "127.0.0.3";
  Emulator taken{clash};
  auto s = taken.Start();
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message().find("the credentials endpoint's address: listening on 127.0.0.2:" + port),
            std::string::npos)
      << s.error().message();
}

}  // namespace
}  // namespace emulator
