// Fernleaf v2: component versions and their states, deployment rules, forced states.
#include "base/crypto.h"
#include "cloud_test_util.h"

namespace emulator {
namespace {

using nlohmann::json;

// The service decodes InlineRecipe as base64, so the YAML text is encoded here; extra appends
// further recipe lines such as Manifests.
std::string Recipe(const std::string& name, const std::string& version, const std::string& extra = "") {
  return base::Base64Encode("---\nRecipeFormatVersion: 2020-01-25\nComponentName: " + name + "\nComponentVersion: '" +
                            version + "'\n" + extra);
}

class FernleafTest : public CloudTest {
 protected:
  // Goes through DescribeComponent, so it reports the state after a REQUESTED version is resolved.
  std::string State(const std::string& zid) {
    return Ok("fernleaf", "DescribeComponent", {{"Zid", zid}})["Status"]["ComponentState"];
  }
  // Returns the new thing's ZID, the form CreateDeployment accepts as TargetZid.
  std::string ThingZid(const std::string& name) { return Ok("iot", "CreateThing", {{"ThingName", name}})["ThingZid"]; }
};

TEST_F(FernleafTest, ComponentVersionsBecomeDeployableOrFailed) {
  json created = Ok("fernleaf", "CreateComponentVersion", {{"InlineRecipe", Recipe("com.example.A", "1.0.0")}});
  // Create does not resolve, and the first Describe moves the version to DEPLOYABLE.
  EXPECT_EQ(created["Status"]["ComponentState"], "REQUESTED");
  EXPECT_EQ(created["ComponentName"], "com.example.A");
  EXPECT_EQ(State(created["Zid"]), "DEPLOYABLE");

  // A JSON recipe goes through the same YAML reading path.
  std::string as_json = base::Base64Encode(R"({"ComponentName":"com.example.J","ComponentVersion":"2.1.0"})");
  EXPECT_EQ(State(Ok("fernleaf", "CreateComponentVersion", {{"InlineRecipe", as_json}})["Zid"]), "DEPLOYABLE");

  const std::string artifact = "Manifests:\n  - Artifacts:\n      - URI: coffer://art-bucket/x/test.sh\n";
  // The artifact's bucket and object do not exist yet, so this version resolves FAILED.
  json missing = Ok("fernleaf", "CreateComponentVersion", {{"InlineRecipe", Recipe("com.example.Art", "1.0.0", artifact)}});
  EXPECT_EQ(State(missing["Zid"]), "FAILED");
  Ok("coffer", "CreateBucket", {{"Bucket", "art-bucket"}});
  Ok("coffer", "PutObject", {{"Bucket", "art-bucket"}, {"Key", "x/test.sh"}, {"Body", base::Base64Encode("echo")}});
  // A new version is needed after the upload: 1.0.0 already resolved FAILED and stays so, and
  // creating it again would be a 409.
  json present = Ok("fernleaf", "CreateComponentVersion", {{"InlineRecipe", Recipe("com.example.Art", "1.0.1", artifact)}});
  EXPECT_EQ(State(present["Zid"]), "DEPLOYABLE");

  // Unparseable YAML, a missing ComponentName and a non-semantic version are each accepted at
  // create time, then show FAILED with a message on Describe.
  for (const std::string bad : {"key: [unclosed", "ComponentVersion: 1.0.0\n", "ComponentName: x\nComponentVersion: one\n"}) {
    json r = Ok("fernleaf", "CreateComponentVersion", {{"InlineRecipe", base::Base64Encode(bad)}});
    json d = Ok("fernleaf", "DescribeComponent", {{"Zid", r["Zid"]}});
    EXPECT_EQ(d["Status"]["ComponentState"], "FAILED") << bad;
    EXPECT_FALSE(d["Status"]["Message"].get<std::string>().empty()) << bad;
  }

  // Same name and version as the first create, hence 409 Conflict.
  CallReply dup = Call("fernleaf", "CreateComponentVersion", {{"InlineRecipe", Recipe("com.example.A", "1.0.0")}});
  EXPECT_EQ(dup.status, 409);
  EXPECT_EQ(dup.code, "ConflictException");
  // An empty body gives neither InlineRecipe nor FlitFunction.
  CallReply both = Call("fernleaf", "CreateComponentVersion", json::object());
  EXPECT_EQ(both.code, "InvalidRequestException");

  // The listing shows the latest version of each name.
  json list = Ok("fernleaf", "ListComponents", json::object());
  // Art exists as 1.0.0 and 1.0.1, so its entry must point at 1.0.1.
  bool seen = false;
  for (const auto& c : list["Components"]) {
    if (c["ComponentName"] != "com.example.Art") continue;
    seen = true;
    EXPECT_EQ(c["LatestVersion"]["ComponentVersion"], "1.0.1");
    EXPECT_EQ(c["LatestVersion"]["Zid"], present["Zid"]);
  }
  EXPECT_TRUE(seen);
  // After the version is deleted, DescribeComponent answers not found.
  Ok("fernleaf", "DeleteComponent", {{"Zid", present["Zid"]}});
  EXPECT_EQ(Call("fernleaf", "DescribeComponent", {{"Zid", present["Zid"]}}).code, "ResourceNotFoundException");
}

TEST_F(FernleafTest, FlitComponentsFollowTheirFunction) {
  json role = Ok("warden", "CreateRole", {{"RoleName", "flit-role"}, {"AssumeRolePolicyDocument", R"({"Statement":[]})"}});
  Ok("flit", "CreateFunction", {{"FunctionName", "fn"}, {"Role", role["Role"]["Zid"]}, {"Handler", "h"},
                                {"Runtime", "java8"}, {"Code", {{"ZipFile", base::Base64Encode("zip")}}}, {"Publish", true}});
  json v = Ok("flit", "PublishVersion", {{"FunctionName", "fn"}});
  json params = {{"Pinned", false}, {"EventSources", {{{"Topic", "t/1"}, {"Type", "IOT_NEXUS"}}}}};
  // Resolve needs this published function version, and the component name is taken from the
  // function ZID.
  json c = Ok("fernleaf", "CreateComponentVersion",
              {{"FlitFunction", {{"FlitZid", v["FunctionZid"]}, {"ComponentVersion", "1.0.0"}, {"ComponentFlitParameters", params}}}});
  EXPECT_EQ(c["ComponentName"], "fn");
  EXPECT_EQ(State(c["Zid"]), "DEPLOYABLE");
  // Renames the function inside the version ZID so it points at a function that was never created,
  // which resolves FAILED.
  std::string gone = v["FunctionZid"].get<std::string>();
  gone.replace(gone.find("fn:1"), 4, "nofn:1");
  json failed = Ok("fernleaf", "CreateComponentVersion",
                   {{"FlitFunction", {{"FlitZid", gone}, {"ComponentVersion", "1.0.0"}}}});
  EXPECT_EQ(State(failed["Zid"]), "FAILED");
}

TEST_F(FernleafTest, DeploymentRulesAndForcedStates) {
  const std::string thing = ThingZid("dev1");
  json comp = Ok("fernleaf", "CreateComponentVersion", {{"InlineRecipe", Recipe("com.example.D", "1.0.0")}});
  // nimbus.fernleaf.Nucleus was never created here but passes because of its nimbus. prefix.
  json components = {{"com.example.D", {{"ComponentVersion", "1.0.0"}}}, {"nimbus.fernleaf.Nucleus", {{"ComponentVersion", "2.5.0"}}}};

  struct Case {
    const char* what;
    json body;
    int status;
    const char* code;
  } cases[] = {
      {"unknown target", {{"TargetZid", "zid:nimbus:iot:us-west-2:123456789012:thing/ghost"}, {"Components", components}}, 404,
       "ResourceNotFoundException"},
      {"unknown version", {{"TargetZid", thing}, {"Components", {{"com.example.D", {{"ComponentVersion", "9.9.9"}}}}}}, 404,
       "ResourceNotFoundException"},
      {"unknown private component", {{"TargetZid", thing}, {"Components", {{"com.other.X", {{"ComponentVersion", "1.0.0"}}}}}},
       404, "ResourceNotFoundException"},
      {"no components", {{"TargetZid", thing}, {"Components", json::object()}}, 400, "InvalidRequestException"},
  };
  // Each case breaks one rule: an unknown target, an unknown version of a created component, an
  // uncreated non-nimbus component, and an empty Components object.
  for (const auto& c : cases) {
    CallReply r = Call("fernleaf", "CreateDeployment", c.body);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.code, c.code) << c.what;
  }

  // Forcing REQUESTED pins the state across reads, and CreateDeployment then rejects the component
  // as not DEPLOYABLE.
  ASSERT_TRUE(admin().Post("/_emu/fernleaf/components/state",
                           json{{"Zid", comp["Zid"]}, {"ComponentState", "REQUESTED"}}.dump()));
  EXPECT_EQ(State(comp["Zid"]), "REQUESTED");  // stays, however often it is read
  EXPECT_EQ(State(comp["Zid"]), "REQUESTED");
  EXPECT_EQ(Call("fernleaf", "CreateDeployment", {{"TargetZid", thing}, {"Components", components}}).code,
            "InvalidRequestException");
  // A null ComponentState releases the force, and the next read resolves the version to
  // DEPLOYABLE.
  ASSERT_TRUE(admin().Post("/_emu/fernleaf/components/state", json{{"Zid", comp["Zid"]}, {"ComponentState", nullptr}}.dump()));
  EXPECT_EQ(State(comp["Zid"]), "DEPLOYABLE");

  std::string first = Ok("fernleaf", "CreateDeployment", {{"TargetZid", thing}, {"Components", components}})["DeploymentId"];
  json got = Ok("fernleaf", "GetDeployment", {{"DeploymentId", first}});
  EXPECT_EQ(got["DeploymentStatus"], "ACTIVE");
  EXPECT_EQ(got["Components"]["com.example.D"]["ComponentVersion"], "1.0.0");
  EXPECT_EQ(got["TargetZid"], thing);
  // A second deployment to the same thing turns the first one INACTIVE.
  std::string second = Ok("fernleaf", "CreateDeployment", {{"TargetZid", thing}, {"Components", components}})["DeploymentId"];
  EXPECT_EQ(Ok("fernleaf", "GetDeployment", {{"DeploymentId", first}})["DeploymentStatus"], "INACTIVE");
  ASSERT_TRUE(admin().Post("/_emu/fernleaf/deployments/state",
                           json{{"DeploymentId", second}, {"DeploymentStatus", "FAILED"}}.dump()));
  EXPECT_EQ(Ok("fernleaf", "GetDeployment", {{"DeploymentId", second}})["DeploymentStatus"], "FAILED");
  // Cancel overwrites the forced FAILED status.
  Ok("fernleaf", "CancelDeployment", {{"DeploymentId", second}});
  EXPECT_EQ(Ok("fernleaf", "GetDeployment", {{"DeploymentId", second}})["DeploymentStatus"], "CANCELED");
  // Superseded and canceled deployments are still listed.
  EXPECT_EQ(Ok("fernleaf", "ListDeployments", json::object())["Deployments"].size(), 2u);
  // Creating a thing makes no core device.
  EXPECT_EQ(Call("fernleaf", "GetCoreDevice", {{"CoreDeviceThingName", "dev1"}}).code, "ResourceNotFoundException");
}

}  // namespace
}  // namespace emulator
