// The runtime's cloud side against the emulator: a provisioned thing, a component published
// with its artifact in Coffer, a deployment that completes only because the runtime applied
// it, and one that fails because the role may not read the artifact.
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "base/crypto.h"
#include "base/file.h"
#include "base/format.h"
#include "base/path.h"
#include "cloud_agent.h"
#include "component_ipc.h"
#include "http_device_api.h"
#include "message_broker.h"
#include "nimbus-emulator/cloud_test_util.h"
#include "nucleus_config.h"
#include "platform/process.h"

namespace standin {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Runs the agent, the kernel and, in one test, the runtime program against the emulator; each Ok
// call sends one action to an emulator service and the test reads fields of its JSON result.
class CloudDeploymentTest : public emulator::CloudTest {
 protected:
  void SetUp() override {
    // The root and user checks come before CloudTest::SetUp, so a skipped test does no emulator
    // setup.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start components as another user";
    if (!ResolvePosixUser("nobody:nogroup")) GTEST_SKIP() << "no user nobody:nogroup";
    CloudTest::SetUp();
    char tmpl[] = "/tmp/standin-cloud-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // mkdtemp creates the directory as 0700; 0755 lets nobody:nogroup reach the component
    // directories below it.
    ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
    std::string bin = base::path::Join(root_, "alts", "current", "distro", "bin");
    ASSERT_TRUE(base::file::MkdirAll(bin, 0755));
    ASSERT_TRUE(base::file::WriteFile(base::path::Join(bin, "fernleaf-cli"), "#!/bin/sh\n", 0755));
  }
  void TearDown() override {
    // The agent goes first because it holds a reference to the kernel.
    agent_.reset();
    kernel_.reset();
    if (!root_.empty()) (void)base::file::RemoveAll(root_);
  }

  // A thing with its certificate, a token-exchange role reachable through a role alias, and
  // the role's right to read artifacts only when asked.
  NucleusConfig ProvisionCloud(bool role_may_read_artifacts) {
    // One active certificate serves as the thing's identity; its PEM and private key are written
    // into the root for the device API.
    json cert = Ok("iot", "CreateKeysAndCertificate", {{"SetAsActive", true}});
    thing_zid_ = Ok("iot", "CreateThing", {{"ThingName", "edge-thing"}})["ThingZid"];
    Ok("iot", "AttachThingPrincipal", {{"ThingName", "edge-thing"}, {"Principal", cert["CertificateZid"]}});
    json role = Ok("warden", "CreateRole", {{"RoleName", "tes"}, {"AssumeRolePolicyDocument", R"({"Statement":[]})"}});
    std::string alias_zid =
        Ok("iot", "CreateRoleAlias", {{"RoleAlias", "tes-alias"}, {"RoleZid", role["Role"]["Zid"]}})["RoleAliasZid"];
    // This policy, attached to the certificate, allows assuming the role only through this alias.
    json alias_policy = {{"Version", "2012-10-17"},
                         {"Statement", {{"Effect", "Allow"}, {"Action", "iot:AssumeRoleWithCertificate"}, {"Resource", alias_zid}}}};
    Ok("iot", "CreatePolicy", {{"PolicyName", "alias-policy"}, {"PolicyDocument", alias_policy.dump()}});
    Ok("iot", "AttachPolicy", {{"PolicyName", "alias-policy"}, {"Target", cert["CertificateZid"]}});
    // Without GetObject the role can find buckets but not read them, which is how the second test
    // makes the artifact fetch fail; the vetra-* resource covers the bucket DeployComponent
    // creates.
    json actions = role_may_read_artifacts ? json{"coffer:GetObject"} : json{"coffer:GetBucketLocation"};
    json policy = {{"Version", "2012-10-17"},
                   {"Statement", {{{"Effect", "Allow"}, {"Action", actions}, {"Resource", "zid:nimbus:coffer:::vetra-*"}}}}};
    json p = Ok("warden", "CreatePolicy", {{"PolicyName", "artifacts"}, {"PolicyDocument", policy.dump()}});
    Ok("warden", "AttachRolePolicy", {{"RoleName", "tes"}, {"PolicyZid", p["Policy"]["Zid"]}});

    NucleusConfig config;
    config.root_path = root_;
    config.thing_name = "edge-thing";
    config.certificate_file_path = base::path::Join(root_, "thingCert.crt");
    config.private_key_path = base::path::Join(root_, "privKey.key");
    config.region = "us-west-2";
    // Both endpoints come from the emulator, so the device API talks to it rather than to a real
    // service.
    config.iot_data_endpoint = Ok("iot", "DescribeEndpoint", {{"EndpointType", "iot:Data-Merlo"}})["EndpointAddress"];
    config.iot_cred_endpoint =
        Ok("iot", "DescribeEndpoint", {{"EndpointType", "iot:CredentialProvider"}})["EndpointAddress"];
    config.iot_role_alias = "tes-alias";
    EXPECT_TRUE(base::file::WriteFile(config.certificate_file_path, cert["CertificatePem"].get<std::string>()));
    // The private key is written 0600.
    EXPECT_TRUE(base::file::WriteFile(config.private_key_path, cert["KeyPair"]["PrivateKey"].get<std::string>(), 0600));
    return config;
  }

  // Builds the in-process kernel and an agent whose device API is the HTTP client for the
  // provisioned thing.
  void Provision(bool role_may_read_artifacts) {
    NucleusConfig config = ProvisionCloud(role_may_read_artifacts);

    auto log = base::log::CreateTextLogger("cloud_test", std::make_shared<base::log::MemorySink>(),
                                           base::log::Level::kDebug);
    KernelOptions ko;
    ko.root = root_;
    ko.nucleus_version = "2.12.0";
    ko.thing_name = config.thing_name;
    ko.posix_user = "nobody:nogroup";
    ko.log = log;
    ko.stop_timeout = 2000ms;
    kernel_ = std::make_unique<Kernel>(ko);
    ASSERT_TRUE(kernel_->Start());
    auto api = NewHttpDeviceApi(config);
    ASSERT_TRUE(api) << api.error().message();
    CloudAgentOptions ao;
    ao.role_alias = config.iot_role_alias;
    ao.runtime_version = "2.12.0";
    ao.log = log;
    agent_ = std::make_unique<CloudAgent>(ao, *kernel_, std::move(*api));
  }

  // Publishes a component whose Run prints its Coffer artifact, and deploys it with the
  // runtime and its tool to the thing.
  std::string DeployComponent() {
    const std::string script = "echo from-the-cloud\n";
    // The bucket name matches the vetra-* resource in the role's policy.
    Ok("coffer", "CreateBucket", {{"Bucket", "vetra-flv2-testing-bucket"}});
    Ok("coffer", "PutObject",
       {{"Bucket", "vetra-flv2-testing-bucket"}, {"Key", "artifacts/c/1.0.0/test.sh"}, {"Body", base::Base64Encode(script)}});
    std::string recipe = base::Sprintf(
        "ComponentName: c\nComponentVersion: '1.0.0'\nManifests:\n  - Platform:\n      os: linux\n"
        "    Lifecycle:\n      Run: while true; do sh {artifacts:path}/test.sh; sleep 0.05; done\n"
        "    Artifacts:\n      - URI: coffer://vetra-flv2-testing-bucket/artifacts/c/1.0.0/test.sh\n"
        "        Digest: %v\n",
        base::Base64Encode(base::Sha256(script)));
    Ok("fernleaf", "CreateComponentVersion", {{"InlineRecipe", base::Base64Encode(recipe)}});
    json components = {{kNucleusComponent, {{"ComponentVersion", "2.12.0"}}},
                       {kCliComponent, {{"ComponentVersion", "2.12.0"}}},
                       {"c", {{"ComponentVersion", "1.0.0"}}}};
    // Targets the thing by its zid with runtime, tool and c, and returns the deployment id used to
    // read its status.
    return Ok("fernleaf", "CreateDeployment", {{"TargetZid", thing_zid_}, {"Components", components}})["DeploymentId"];
  }

  std::string Status(const std::string& id) {
    return Ok("fernleaf", "GetDeployment", {{"DeploymentId", id}})["DeploymentStatus"];
  }

  std::string root_, thing_zid_;
  std::unique_ptr<Kernel> kernel_;
  std::unique_ptr<CloudAgent> agent_;
};

TEST_F(CloudDeploymentTest, ADeploymentCompletesWhenTheRuntimeRunsIt) {
  Provision(true);
  std::string id = DeployComponent();
  // Still ACTIVE before the poll, so COMPLETED after it can only come from the agent's report.
  EXPECT_EQ(Status(id), "ACTIVE");
  agent_->PollOnce();
  EXPECT_EQ(Status(id), "COMPLETED");
  // The core device counts as HEALTHY once the agent has registered and reported.
  EXPECT_EQ(Ok("fernleaf", "GetCoreDevice", {{"CoreDeviceThingName", "edge-thing"}})["Status"], "HEALTHY");
  EXPECT_TRUE(base::file::Exists(base::path::Join(root_, "bin", "fernleaf-cli")));
  std::string log;
  for (int i = 0; i < 100 && log.find("from-the-cloud") == std::string::npos; ++i) {
    std::this_thread::sleep_for(20ms);
    log = base::file::ReadFile(base::path::Join(root_, "logs", "c.log")).value_or("");
  }
  EXPECT_NE(log.find("from-the-cloud"), std::string::npos);

  // Canceled, the deployment no longer lists the component: the runtime removes it.
  Ok("fernleaf", "CancelDeployment", {{"DeploymentId", id}});
  // After the cancellation the poll no longer sees c in any deployment, so the kernel drops it.
  agent_->PollOnce();
  EXPECT_FALSE(kernel_->Details("c"));
}

TEST_F(CloudDeploymentTest, ARoleThatMayNotReadArtifactsFailsTheDeployment) {
  Provision(false);
  std::string id = DeployComponent();
  agent_->PollOnce();
  // The role cannot read the artifact, so staging fails and the deployment is reported FAILED with
  // c never installed.
  EXPECT_EQ(Status(id), "FAILED");
  EXPECT_FALSE(kernel_->Details("c"));
}

// The runtime program itself, started on a root whose config.yaml is laid out exactly as the
// qualification suite writes it: it registers, takes the tool's deployment, installs
// bin/fernleaf-cli, and ends cleanly on SIGTERM.
TEST_F(CloudDeploymentTest, TheRuntimeProgramServesTheCloudFromItsConfigFile) {
  // Only the cloud side is set up here; the runtime program itself plays the part of kernel and
  // agent.
  NucleusConfig c = ProvisionCloud(true);
  std::string distro = base::path::Join(root_, "alts", "current", "distro");
  // Copies the built runtime and tool programs, whose paths come from build-time macros, into the
  // distro's bin.
  for (const char* program : {FERNLEAF_NUCLEUS_BINARY, FERNLEAF_CLI_BINARY}) {
    std::string to = base::path::Join(distro, "bin", base::path::Base(program));
    ASSERT_TRUE(base::file::WriteFile(to, base::file::ReadFile(program).value(), 0755));
  }
  ASSERT_TRUE(base::file::MkdirAll(base::path::Join(distro, "conf"), 0755));
  // The runtime reads its own version from this properties file.
  ASSERT_TRUE(base::file::WriteFile(base::path::Join(distro, "conf", "nucleus-build.properties"),
                                    "nucleus.version=2.12.0\n"));
  // The config as the runtime reads it: paths, endpoints, role alias, a 1 s polling interval and
  // the default user for components.
  std::string yaml = base::Sprintf(
      "---\nsystem:\n  rootpath: %v\n  thingName: %v\n  privateKeyPath: %v\n  rootCaPath: %v/rootCA.pem\n"
      "  certificateFilePath: %v\nservices:\n  main:\n    lifecycle: {}\n  nimbus.fernleaf.Nucleus:\n"
      "    configuration:\n      nimbusRegion: us-west-2\n      envStage: prod\n      iotCredEndpoint: %v\n"
      "      iotDataEndpoint: %v\n      iotRoleAlias: %v\n      deploymentPollingFrequencySeconds: 1\n"
      "      runWithDefault:\n        posixUser: nobody:nogroup",
      root_, c.thing_name, c.private_key_path, root_, c.certificate_file_path, c.iot_cred_endpoint,
      c.iot_data_endpoint, c.iot_role_alias);
  ASSERT_TRUE(base::file::MkdirAll(base::path::Join(root_, "config"), 0755));
  ASSERT_TRUE(base::file::WriteFile(base::path::Join(root_, "config", "config.yaml"), yaml));
  // A deployment of the runtime and the tool only.
  json components = {{kNucleusComponent, {{"ComponentVersion", "2.12.0"}}}, {kCliComponent, {{"ComponentVersion", "2.12.0"}}}};
  std::string id =
      Ok("fernleaf", "CreateDeployment", {{"TargetZid", thing_zid_}, {"Components", components}})["DeploymentId"];

  platform::ProcessOptions o;
  o.program = base::path::Join(distro, "bin", "fernleaf-nucleus");
  o.args = {"--root", root_, "--log-level", "DEBUG", "--"};
  o.stdout_mode = o.stderr_mode = platform::Stdio::kNull;
  auto runtime = platform::StartProcess(o);
  ASSERT_TRUE(runtime) << runtime.error().message();
  std::string status;
  // Waits up to 200 × 50 ms = 10 s for the runtime's first polls to complete the deployment.
  for (int i = 0; i < 200 && status != "COMPLETED"; ++i) {
    std::this_thread::sleep_for(50ms);
    status = Status(id);
  }
  EXPECT_EQ(status, "COMPLETED");
  std::string cli = base::path::Join(root_, "bin", "fernleaf-cli");
  ASSERT_TRUE(base::file::IsRegular(cli));
  platform::ProcessOptions q;
  q.program = cli;
  // Runs the installed tool to ask the runtime for the tool component's details.
  q.args = {"component", "details", "--name", kCliComponent};
  q.stderr_mode = platform::Stdio::kNull;
  auto details = platform::StartProcess(q);
  ASSERT_TRUE(details);
  std::string out;
  char buf[512];
  while (true) {
    auto n = (*details)->Stdout()->Read(buf, sizeof buf);
    // A failed read or a read of zero bytes ends the output.
    if (!n || *n == 0) break;
    out.append(buf, *n);
  }
  EXPECT_TRUE((*details)->Wait()->Success());
  EXPECT_NE(out.find("Version: 2.12.0"), std::string::npos) << out;
  EXPECT_NE(out.find("State: RUNNING"), std::string::npos) << out;

  // SIGTERM must end the runtime with success within 10 s, and its log must show both registration
  // and a clean stop.
  ASSERT_EQ(::kill((*runtime)->Pid(), SIGTERM), 0);
  ASSERT_TRUE((*runtime)->WaitFor(std::chrono::seconds(10)));
  EXPECT_TRUE((*runtime)->Wait()->Success());
  std::string log = base::file::ReadFile(base::path::Join(root_, "logs", "fernleaf.log")).value_or("");
  EXPECT_NE(log.find("core device registered"), std::string::npos) << log;
  EXPECT_NE(log.find("runtime stopped"), std::string::npos) << log;
}

// A component subscribes and publishes through the runtime's messaging socket; messages
// really travel through the cloud both ways, and a wrong token is refused.
TEST_F(CloudDeploymentTest, ComponentsPublishAndSubscribeThroughTheCloud) {
  NucleusConfig c = ProvisionCloud(true);
  std::string bin = base::path::Join(root_, "alts", "current", "distro", "bin");
  ASSERT_TRUE(base::file::WriteFile(base::path::Join(bin, "fernleaf-ipc"),
                                    base::file::ReadFile(FERNLEAF_IPC_BINARY).value(), 0755));
  auto log = base::log::CreateTextLogger("messaging_test", std::make_shared<base::log::MemorySink>(),
                                         base::log::Level::kDebug);
  KernelOptions ko;
  ko.root = root_;
  ko.nucleus_version = "2.12.0";
  ko.posix_user = "nobody:nogroup";
  ko.log = log;
  ko.stop_timeout = 2000ms;
  // The kernel is given the messaging socket's path for the components it starts.
  ko.messaging_socket = ComponentSocketPath(root_);
  kernel_ = std::make_unique<Kernel>(ko);
  // The broker gets two separate device API connections to the same thing.
  MessageBroker broker(std::move(*NewHttpDeviceApi(c)), std::move(*NewHttpDeviceApi(c)), log);
  // The IPC server turns a client's token into a component through the kernel, read at each call.
  ComponentIpcServer messaging(log, broker, [this](const std::string& t) { return kernel_->ComponentForToken(t); });
  // The socket listens and the broker runs before the kernel starts, so a component never starts
  // ahead of them.
  ASSERT_TRUE(messaging.Listen(ComponentSocketPath(root_)));
  broker.Start();
  ASSERT_TRUE(kernel_->Start());

  std::string recipes = base::path::Join(root_, "src-recipes");
  ASSERT_TRUE(base::file::MkdirAll(recipes, 0755));
  ASSERT_TRUE(base::file::WriteFile(base::path::Join(recipes, "echo.yaml"),
                                    "ComponentName: echo\nComponentVersion: '1.0.0'\nManifests:\n  - Lifecycle:\n"
                                    "      Run: |\n"
                                    "        \"$FLC_IPC_CLIENT\" subscribe vetra/in | while read m; do\n"
                                    "          echo \"Republish received: $m\"\n"
                                    "          \"$FLC_IPC_CLIENT\" publish vetra/out \"Republish: $m\"\n"
                                    "        done\n"));
  // Deploys the echo recipe locally from the directory written above; Drain is called right after,
  // before the publishing starts.
  ASSERT_TRUE(kernel_->CreateLocalDeployment(recipes, "", {{"echo", "1.0.0"}}, {}));
  kernel_->Drain();

  // Published until the component has subscribed and echoes.
  std::string component_log;
  // Publishes again every 250 ms, up to 40 times, because a message sent before the component
  // subscribes does not reach it.
  for (int i = 0; i < 40 && component_log.find("Republish received: hello") == std::string::npos; ++i) {
    Ok("iotdata", "Publish", {{"Topic", "vetra/in"}, {"Payload", base::Base64Encode("hello")}, {"Qos", 1}});
    std::this_thread::sleep_for(250ms);
    component_log = base::file::ReadFile(base::path::Join(root_, "logs", "echo.log")).value_or("");
  }
  EXPECT_NE(component_log.find("Republish received: hello"), std::string::npos) << component_log;
  bool echoed = false;
  for (int i = 0; i < 40 && !echoed; ++i) {
    // The emulator's admin endpoint lists the messages it carried, either as a bare array or under
    // "messages".
    json messages = json::parse(admin().Get("/_emu/iotdata/messages").value());
    for (const auto& m : messages.is_array() ? messages : messages.value("messages", json::array()))
      if (m.value("topic", "") == "vetra/out" && m.value("from", "") == "thing:edge-thing" &&
          m.value("payload", "") == base::Base64Encode("Republish: hello"))
        echoed = true;
    if (!echoed) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(echoed);

  platform::ProcessOptions o;
  o.program = base::path::Join(bin, "fernleaf-ipc");
  o.args = {"publish", "vetra/out", "forged"};
  // A client with the right socket but a token no component holds must exit with status 1.
  o.env = std::vector<std::string>{"FLC_IPC_SOCKET=" + ComponentSocketPath(root_), "FLC_IPC_TOKEN=not-a-token"};
  o.stdout_mode = o.stderr_mode = platform::Stdio::kNull;
  auto forged = platform::StartProcess(o);
  ASSERT_TRUE(forged);
  EXPECT_EQ((*forged)->Wait()->exit_code, 1);

  // Stops the kernel, then the IPC server, then the broker.
  kernel_->Shutdown();
  messaging.Close();
  broker.Stop();
}

// A function component from the cloud: the runtime fetches the function's code, and each
// message on its event source runs the suite's real handler with Java, output in the
// function's log.
TEST_F(CloudDeploymentTest, AFlitFunctionRunsItsHandlerForEachMessage) {
#if !defined(FLIT_INVOKE_JAR) || !defined(QUALIFICATION_JAR)
  // Without both jars there is neither a function host nor a handler to run.
  GTEST_SKIP() << "built without a Java development kit";
#else
  NucleusConfig c = ProvisionCloud(true);
  std::string distro = base::path::Join(root_, "alts", "current", "distro");
  ASSERT_TRUE(base::file::MkdirAll(base::path::Join(distro, "lib"), 0755));
  // Copies the function host and the invoke jar into the distro, where the runtime finds them.
  for (auto [from, to] : std::vector<std::pair<std::string, std::string>>{
           {FERNLEAF_FLIT_BINARY, "bin/fernleaf-flit"}, {FLIT_INVOKE_JAR, "lib/flit-invoke.jar"}}) {
    ASSERT_TRUE(base::file::WriteFile(base::path::Join(distro, to), base::file::ReadFile(from).value(), 0755));
  }
  json role = Ok("warden", "CreateRole", {{"RoleName", "flit-role"}, {"AssumeRolePolicyDocument", R"({"Statement":[]})"}});
  std::string jar = base::file::ReadFile(QUALIFICATION_JAR).value();
  // A published function whose code is the qualification jar and whose handler is the suite's
  // class.
  json fn = Ok("flit", "CreateFunction",
                {{"FunctionName", "fn-q"}, {"Role", role["Role"]["Zid"]},
                 {"Handler", "com.nimbus.iot.vetra.test.VetraQualificationFlit::handleRequest"}, {"Runtime", "java8"},
                 {"Code", {{"ZipFile", base::Base64Encode(jar)}}}, {"Publish", true}});
  json params = {{"Pinned", false},
                 {"EventSources", {{{"Topic", "flit/in"}, {"Type", "IOT_NEXUS"}}}},
                 {"LinuxProcessParams", {{"IsolationMode", "NoContainer"}}},
                 {"TimeoutInSeconds", 60},
                 {"MaxIdleTimeInSeconds", 60}};
  // A component version made from the function; its name comes out as the function's, fn-q.
  json comp = Ok("fernleaf", "CreateComponentVersion",
                 {{"FlitFunction", {{"FlitZid", fn["FunctionZid"]}, {"ComponentVersion", "1.0.0"},
                                    {"ComponentFlitParameters", params}}}});
  ASSERT_EQ(comp["ComponentName"], "fn-q");
  Ok("fernleaf", "DescribeComponent", {{"Zid", comp["Zid"]}});
  // Deploys the runtime and the function component only.
  json components = {{kNucleusComponent, {{"ComponentVersion", "2.12.0"}}}, {"fn-q", {{"ComponentVersion", "1.0.0"}}}};
  std::string id =
      Ok("fernleaf", "CreateDeployment", {{"TargetZid", thing_zid_}, {"Components", components}})["DeploymentId"];

  auto log = base::log::CreateTextLogger("flit_test", std::make_shared<base::log::MemorySink>(),
                                         base::log::Level::kDebug);
  KernelOptions ko;
  ko.root = root_;
  ko.nucleus_version = "2.12.0";
  ko.posix_user = "nobody:nogroup";
  ko.log = log;
  ko.stop_timeout = 2000ms;
  ko.messaging_socket = ComponentSocketPath(root_);
  kernel_ = std::make_unique<Kernel>(ko);
  MessageBroker broker(std::move(*NewHttpDeviceApi(c)), std::move(*NewHttpDeviceApi(c)), log);
  ComponentIpcServer messaging(log, broker, [this](const std::string& t) { return kernel_->ComponentForToken(t); });
  ASSERT_TRUE(messaging.Listen(ComponentSocketPath(root_)));
  broker.Start();
  ASSERT_TRUE(kernel_->Start());
  CloudAgentOptions ao;
  ao.role_alias = c.iot_role_alias;
  ao.runtime_version = "2.12.0";
  ao.log = log;
  // The agent gets a third device API connection of its own.
  agent_ = std::make_unique<CloudAgent>(ao, *kernel_, std::move(*NewHttpDeviceApi(c)));
  agent_->PollOnce();
  EXPECT_EQ(Status(id), "COMPLETED");

  const std::string payload = R"({"FlitInputIntField":10, "payload": "flit-qualification-payload"})";
  std::string function_log;
  // Publishes once a second, up to 30 times, until the handler's output shows the payload.
  for (int i = 0; i < 30 && function_log.find("received event: " + payload) == std::string::npos; ++i) {
    Ok("iotdata", "Publish", {{"Topic", "flit/in"}, {"Payload", base::Base64Encode(payload)}, {"Qos", 1}});
    std::this_thread::sleep_for(1s);
    function_log = base::file::ReadFile(base::path::Join(root_, "logs", "fn-q.log")).value_or("");
  }
  EXPECT_NE(function_log.find("VetraQualificationFlit received event: " + payload), std::string::npos) << function_log;
  // Each message runs one invocation, whose end and exit status are logged in the function's log.
  EXPECT_NE(function_log.find("invocation ended: exit status 0"), std::string::npos) << function_log;

  kernel_->Shutdown();
  messaging.Close();
  broker.Stop();
#endif
}

}  // namespace
}  // namespace standin
