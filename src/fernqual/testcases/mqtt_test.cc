// flitDeploymentTest and mqtt from set-up to clean-up: the cloud is the local emulator, and the
// device is a recording client whose runtime is simulated on the cloud's device interface (it
// reports deployments, subscribes, and behaves as the two qualification components do on what
// the cloud really delivers). Pauses are injected.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include <nlohmann/json.hpp>
#include <yaml-cpp/yaml.h>

#include "base/crypto.h"
#include "base/file.h"
#include "base/log.h"
#include "base/strings.h"
#include "fernqual/testcases/flit_deployment_test.h"
#include "fernqual/testcases/mqtt.h"
#include "fernqual/testing/fixtures.h"
#include "nimbus-emulator/device_client.h"
#include "nimbus-emulator/emulator.h"
#include "nimbus-emulator/testing.h"
#include "nimbus/retry.h"

namespace fernqual::testcases {
namespace {

using fernqual::testing::CapturedLog;
using fernqual::testing::FakeClient;
using fernqual::testing::FixedVersion;
using fernqual::testing::NoWaitClock;
using json = nlohmann::json;
using namespace std::chrono_literals;

// The runtime on the device as far as the cloud can tell, plus the logs its components write.
class SimulatedDevice {
 public:
  // Holds the provisioning helper's resources by pointer and reads them on each Tick. They must
  // outlive the device, and the certificate written by provisioning is picked up as soon as it
  // exists.
  SimulatedDevice(std::string baseUrl, const product::ProvisionedResources* resources)
      : baseUrl_(std::move(baseUrl)), resources_(resources) {}

  bool startsFunctions = true;  // false: a runtime that never starts its function components
  std::map<std::string, std::string> logs;  // file name under <root>/logs -> content

  // Does one round of device work, driven from the clock's sleep hook. It connects once a private
  // key has been provisioned, reports every active deployment's components as running and
  // subscribes to their topics, then drains incoming messages. With no key yet, or a failed
  // connection, it returns and the next Tick tries again.
  void Tick() {
    if (!client_) {
      if (resources_->IotThing.PrivateKeyContent.empty()) return;
      auto c = emulator::DeviceClient::New(
          baseUrl_, {resources_->IotThing.ThingName, resources_->IotThing.CertificateContent,
                     resources_->IotThing.PrivateKeyContent});
      if (!c) return;
      client_ = std::move(*c);
      (void)client_->Hello("2.12.0");
    }
    // All deployments are reported again on each Tick; Watch ignores topics already subscribed, so
    // repeats do not add log lines.
    auto deployments = client_->GetDeployments();
    if (!deployments) return;
    for (const auto& d : *deployments) {
      if (d.status != "ACTIVE") continue;
      std::vector<emulator::ComponentReport> reports;
      for (const auto& c : d.components) {
        reports.push_back({c.name, c.version, "RUNNING", ""});
        // A function component's topic is the first event source in its parameters JSON. With
        // startsFunctions false it falls to the recipe branch instead and, without a recipe, gets
        // no subscription and so no log.
        if (c.flit && startsFunctions) {
          std::string topic = json::parse(c.flit->parameters_json)["EventSources"][0]["Topic"];
          Watch(topic, c.flit->function_name + ".log", true);
        } else if (!c.recipe.empty()) {
          // A recipe component's topic comes from its default configuration, and its log is named
          // after the component.
          std::string topic = YAML::Load(c.recipe)["ComponentConfiguration"]["DefaultConfiguration"]["Topic"].as<std::string>();
          Watch(topic, c.name + ".log", false);
        }
      }
      (void)client_->ReportStatus(d.id, reports);
    }
    // Echoes travel back through the cloud: receive until nothing more comes.
    while (true) {
      // Asks for messages after the last sequence seen, then advances acked_ for each message so
      // none is handled twice.
      auto messages = client_->ReceiveMessages(acked_, 0);
      if (!messages || messages->empty()) return;
      for (const auto& m : *messages) {
        acked_ = m.sequence;
        auto w = watched_.find(m.topic);
        if (w == watched_.end()) continue;
        // Function logs record every event. For recipe components a message is logged and
        // republished with the "Republish: " prefix, and that echo arrives on a later pass of this
        // loop: "hi" gives "Received: hi" and then "Republish received: Republish: hi".
        if (w->second.function) {
          logs[w->second.log] += "VetraQualificationFlit received event: " + m.payload + "\n";
        } else if (base::HasPrefix(m.payload, "Republish: ")) {
          logs[w->second.log] += "Republish received: " + m.payload + "\n";
        } else {
          logs[w->second.log] += "Received: " + m.payload + "\n";
          (void)client_->Publish(m.topic, "Republish: " + m.payload);
        }
      }
    }
  }

 private:
  struct Watched {
    std::string log;
    bool function = false;
  };
  // Subscribes once per topic; a failed subscribe leaves the topic unwatched, so a later
  // deployment report retries it. The "started" line creates the log, which is what lets the cat
  // handler find it.
  void Watch(const std::string& topic, const std::string& log, bool function) {
    if (watched_.contains(topic)) return;
    if (!client_->Subscribe({topic})) return;
    watched_[topic] = {log, function};
    logs[log] += "started\n";
  }

  std::string baseUrl_;
  const product::ProvisionedResources* resources_;
  std::unique_ptr<emulator::DeviceClient> client_;
  std::map<std::string, Watched> watched_;
  // Sequence number of the last message received, passed back to ReceiveMessages.
  int64_t acked_ = 0;
};

class MessagingTests : public ::testing::Test {
 protected:
  // Starts the emulator and points the cloud credentials and endpoint at it through the
  // environment. It then builds a per-process temp tree holding small zip and jar files and the
  // suite's real recipe, and wires the fake client, registry and clock into ctx_.
  void SetUp() override {
    ASSERT_TRUE(emu_.Start());
    ::setenv("NIMBUS_ACCESS_KEY_ID", emulator::kTestKeyId, 1);
    ::setenv("NIMBUS_SECRET_ACCESS_KEY", emulator::kTestSecret, 1);
    ::unsetenv("NIMBUS_SESSION_TOKEN");
    // The data plane is reached at the emulator, as users point the program at it.
    ::setenv("NIMBUS_ENDPOINT_URL", emu_.BaseUrl().c_str(), 1);
    dir_ = std::filesystem::temp_directory_path() / ("vetra-messaging-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_ / "resources/vetra_qualification/artifacts");
    std::filesystem::create_directories(dir_ / "resources/vetra_qualification/recipes");
    ASSERT_TRUE(base::file::WriteFile((dir_ / "fernleaf.zip").string(), "zip", 0644));
    ASSERT_TRUE(base::file::WriteFile(
        (dir_ / "resources/vetra_qualification/artifacts/VetraQualificationComponent-1.0.jar").string(), "jar-bytes"));
    const char* src = std::getenv("VETRA_SOURCE_DIR");
    // The recipe is copied from the source tree, so VETRA_SOURCE_DIR must be set.
    ASSERT_NE(src, nullptr);
    auto recipe = base::file::ReadFile(std::string(src) +
                                       "/suites/FLV2Q/vetra_qualification/recipes/VetraMqttOrchestrator.yaml");
    ASSERT_TRUE(recipe);
    ASSERT_TRUE(base::file::WriteFile((dir_ / "resources/vetra_qualification/recipes/VetraMqttOrchestrator.yaml").string(),
                                      *recipe));

    ctx_.Client = client_;
    ctx_.UserData.DutTestResourceDirectory = "/home/dut/vetra";
    ctx_.UserData.ProductInstallRootPath = "/opt/fl";
    ctx_.UserData.HaNucleusZipPath = (dir_ / "fernleaf.zip").string();
    ctx_.UserData.BusyBoxExePath = "/home/dut/vetra/busybox";
    ctx_.CliHandle = testing::NewTestHandle(client_, ctx_.UserData.BusyBoxExePath);
    ctx_.Registry = registry::New({.tick = 1ms, .print = [](std::string_view) {}});
    ctx_.LogFilePath = (dir_ / "test.log").string();
    testing::SimulateLoader(*client_, 77, "/opt/fl");
    // The runtime's logs come from the simulated device; a log it has not written does not exist.
    client_->On(" cat ", [this](const std::string& line) -> vetraclient::Result<vetraclient::ExecuteOnDeviceResponse> {
      // Answers any cat of a log the simulated device has written with that log's current content.
      // Any other cat fails with exit code 1 and a no-such-file message, which the missing-log
      // test relies on.
      for (const auto& [name, content] : device_.logs) {
        if (base::Contains(line, "/opt/fl/logs/" + name)) {
          vetraclient::ExecuteOnDeviceResponse r;
          r.StdOut = content;
          return r;
        }
      }
      vetraclient::ExecuteOnDeviceCommandFailedError e;
      e.Response.ExitCode = 1;
      e.Message = "command \"" + line + "\" failed with exit code 1: cat: can't open: No such file or directory";
      return std::unexpected(vetraclient::Error(e));
    });
    // While the program waits, the device goes on.
    clock_->onSleep = [this] { device_.Tick(); };
  }
  void TearDown() override {
    ::unsetenv("NIMBUS_ENDPOINT_URL");
    std::filesystem::remove_all(dir_);
    emu_.Stop();
  }

  nimbus::Session Session() { return testing::EmulatorSession(emu_.BaseUrl()); }
  // Each call builds a new helper with the runtime fixed at 2.12.0, matching the version the
  // simulated device announces. It replaces device_ with one bound to that helper's resources, so
  // anything set on device_ earlier is lost.
  std::shared_ptr<product::ProvisioningHelperI> Provisioning() {
    product::ProvisioningDeps p{.session = Session(), .nucleus = std::make_shared<FixedVersion>("2.12.0"), .clock = clock_};
    p.settings.region = "us-west-2";
    p.settings.rootCaUrl = emu_.BaseUrl() + "/repository/CumuloRootCA1.pem";
    auto helper = product::NewProvisioningHelper(ctx_.UserData, ctx_.CliHandle, std::move(p));
    device_ = SimulatedDevice(emu_.BaseUrl(), &helper->GetProvisionedResources());
    return helper;
  }
  // Dependencies for the Flit test, with a fixed component name and every pause routed through the
  // no-wait clock; the function is built from the temp artifacts directory.
  FlitTestDeps FlitDeps() {
    FlitTestDeps d;
    d.actions = product::NewProductActions("flitDeploymentTest", ctx_.LogFilePath, ctx_.UserData, ctx_.CliHandle);
    d.provisioning = Provisioning();
    auto component = std::make_shared<deployment::Component>(ctx_.UserData, ctx_.CliHandle, "vetra-9");
    d.local = std::make_shared<deployment::LocalDeployment>(component, ctx_.UserData, ctx_.CliHandle,
                                                            TimeoutSleep(clock_));
    d.flit = std::make_shared<deployment::FlitDeployment>(d.provisioning, d.actions,
                                                          cloud::FlitUtilsClient(nimbus::flit::Client(Session())),
                                                          (dir_ / "resources/vetra_qualification/artifacts").string());
    d.sleeper = TimeoutSleep(clock_);
    return d;
  }
  // Keeps the concrete MQTTDeployment in mqtt_ so tests can read its message, topic and recipe;
  // the fixed clock makes the message's timestamp predictable.
  MqttTestDeps MqttDeps() {
    MqttTestDeps d;
    d.actions = product::NewProductActions("mqtt", ctx_.LogFilePath, ctx_.UserData, ctx_.CliHandle);
    d.provisioning = Provisioning();
    mqtt_ = std::make_shared<deployment::MQTTDeployment>(deployment::MQTTDeploymentDeps{
        .provisioning = d.provisioning,
        .coffer = std::make_shared<cloud::CofferUtilsClient>(nimbus::coffer::Client(Session()), ctx_.Registry),
        .flv2 = cloud::FLv2UtilsClient(nimbus::fernleaf::Client(Session())),
        .resourcesDir = (dir_ / "resources").string(),
        .now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1620000000)); }});
    d.mqtt = mqtt_;
    d.sleeper = TimeoutSleep(clock_);
    return d;
  }

  // Tells the emulator, through its admin interface, to drop device messages, so no echo or
  // function event arrives.
  void DropDeviceMessages() {
    ASSERT_TRUE(emulator::AdminClient(emu_.BaseUrl()).Post("/_emu/iotdata/drop", R"({"drop": true})"));
  }
  // Accepts the admin reply either as a bare array or as an object with a messages array.
  json Messages() {
    json m = json::parse(emulator::AdminClient(emu_.BaseUrl()).Get("/_emu/iotdata/messages").value());
    return m.is_array() ? m : m.value("messages", json::array());
  }
  json State() { return json::parse(*emulator::AdminClient(emu_.BaseUrl()).Get("/_emu/state"))["services"]; }
  // What of the run is left in the cloud: things, certificates, policies, role aliases, roles,
  // functions, components, buckets, active deployments.
  std::vector<std::string> Leftovers() {
    // Lists one entry per resource name under each service and kind, plus every fernleaf
    // deployment still ACTIVE; an empty list means the run cleaned up.
    json st = State();
    std::vector<std::string> left;
    for (const auto& [service, kinds] : std::map<std::string, std::vector<std::string>>{
             {"iot", {"things", "certificates", "policies", "roleAliases"}},
             {"warden", {"roles", "policies"}},
             {"flit", {"functions"}},
             {"fernleaf", {"components"}},
             {"coffer", {"buckets"}}}) {
      for (const auto& k : kinds) {
        const json& part = st[service][k];
        if (part.is_object())
          for (auto it = part.begin(); it != part.end(); ++it) left.push_back(service + "/" + k + "/" + it.key());
      }
    }
    for (auto& [id, d] : st["fernleaf"]["deployments"].items())
      if (d.value("DeploymentStatus", "") == "ACTIVE") left.push_back("fernleaf/deployment/" + id);
    return left;
  }
  bool Logged(const std::string& text) const { return log_.Has(text); }

  emulator::Emulator emu_{emulator::EmulatorOptions{}};
  CapturedLog log_;
  std::shared_ptr<FakeClient> client_ = std::make_shared<FakeClient>();
  // Sleeps advance clock_->now without waiting, and each sleep ticks the simulated device.
  std::shared_ptr<NoWaitClock> clock_ = std::make_shared<NoWaitClock>();
  // Bound to real resources only by Provisioning(), which each Deps builder calls before a test
  // runs the code under test.
  SimulatedDevice device_{"", nullptr};
  std::shared_ptr<deployment::MQTTDeployment> mqtt_;
  std::filesystem::path dir_;
  TestCaseExecutionContext ctx_;
};

// Runs the Flit test end to end, then checks the cloud side. There must be exactly one publish
// from the cloud on the function's topic, carrying the exact payload base64-encoded and delivered
// to one device. One function must exist before clean-up, and nothing may be left after it and the
// registry's clean-up.
TEST_F(MessagingTests, FlitFunctionReceivesTheExactPayloadAndNothingIsLeft) {
  auto t = NewFlitDeploymentTest(ctx_, FlitDeps());
  ASSERT_TRUE(t->Setup()) << log_.Text();
  ASSERT_TRUE(t->Run()) << log_.Text();
  EXPECT_TRUE(Logged("Flit feature verification succeeded"));
  // The payload as published, byte for byte, and delivered to the device.
  const std::string exact = "{\"FlitInputIntField\":10, \"payload\": \"flit-qualification-payload\"}";
  int published = 0;
  for (const auto& m : Messages()) {
    if (!base::HasPrefix(m.value("topic", ""), "vetra-flit-topic-") || m.value("from", "") != "cloud") continue;
    ++published;
    EXPECT_EQ(m["payload"], base::Base64Encode(exact));
    EXPECT_EQ(m["deliveredTo"].size(), 1u) << m.dump();
  }
  EXPECT_EQ(published, 1);
  json st = State();
  EXPECT_EQ(st["flit"]["functions"].size(), 1u);
  ASSERT_TRUE(t->Cleanup());
  ASSERT_TRUE(ctx_.Registry->CleanAllAndLogErrors());
  EXPECT_EQ(Leftovers(), std::vector<std::string>{}) << log_.Text();
}

TEST_F(MessagingTests, FlitFailsWhenTheCloudDropsDeviceMessages) {
  auto t = NewFlitDeploymentTest(ctx_, FlitDeps());
  ASSERT_TRUE(t->Setup()) << log_.Text();
  DropDeviceMessages();
  // Elapsed time is simulated clock time, so the check below holds without real waiting.
  auto start = clock_->now;
  auto s = t->Run();
  ASSERT_FALSE(s);
  // With messages dropped, the function log never receives the event, and the poll ends with a
  // timeout rather than a read error.
  EXPECT_EQ(s.error().message(), "failed to validate flit publish: timed out");
  EXPECT_TRUE(Logged("Waiting for verify publish status"));
  // Both verification polls and the message poll ran to their ends.
  EXPECT_GE(clock_->now - start, 30s + 30s + 10s + 30s);
  ASSERT_TRUE(t->Cleanup());
  ASSERT_TRUE(ctx_.Registry->CleanAllAndLogErrors());
  EXPECT_EQ(Leftovers(), std::vector<std::string>{}) << log_.Text();
}

TEST_F(MessagingTests, AFunctionLogThatDoesNotExistEndsTheMessagePollAtOnce) {
  auto d = FlitDeps();
  // Set after FlitDeps because Provisioning replaces device_. With it false no function log is
  // written, so the first read fails with no-such-file.
  device_.startsFunctions = false;
  auto t = NewFlitDeploymentTest(ctx_, std::move(d));
  ASSERT_TRUE(t->Setup()) << log_.Text();
  auto s = t->Run();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message().rfind("failed to validate flit publish: ", 0), 0u) << s.error().message();
  EXPECT_NE(s.error().message().find("No such file or directory"), std::string::npos) << s.error().message();
  EXPECT_TRUE(Logged("Failed to validate publish status"));
  // The message poll ends at once on that read error, so it never waits and reads the function log
  // exactly once.
  EXPECT_FALSE(Logged("Waiting for verify publish status"));
  int reads = 0;
  for (const auto& l : client_->Lines()) reads += base::Contains(l, "/opt/fl/logs/vetra-flv2-flit-function-");
  EXPECT_EQ(reads, 1);
  ASSERT_TRUE(t->Cleanup());
}

// Runs the mqtt test end to end, then finds both the cloud's publish and the device's republished
// echo on the component's topic. It also checks the recipe and that clean-up leaves nothing
// behind.
TEST_F(MessagingTests, MqttEchoTravelsThroughTheCloudAndNothingIsLeft) {
  auto t = NewMqttTest(ctx_, MqttDeps());
  ASSERT_TRUE(t->Setup()) << log_.Text();
  ASSERT_TRUE(t->Run()) << log_.Text();
  EXPECT_TRUE(Logged("Validated MQTT Publish/Subscribe successfully"));
  const std::string message = "VETRA MQTT pubsub Qualification message at 2021-05-03T00:00:00Z";
  EXPECT_EQ(mqtt_->Message(), message);
  bool fromCloud = false, echoed = false;
  for (const auto& m : Messages()) {
    if (m.value("topic", "") != mqtt_->Topic()) continue;
    fromCloud |= m["from"] == "cloud" && m["payload"] == base::Base64Encode(message);
    echoed |= base::HasPrefix(m.value("from", ""), "thing:") && m["payload"] == base::Base64Encode("Republish: " + message);
  }
  EXPECT_TRUE(fromCloud);
  EXPECT_TRUE(echoed);
  // The recipe reached the cloud with every placeholder filled.
  EXPECT_EQ(mqtt_->Recipe().find("{{"), std::string::npos) << mqtt_->Recipe();
  EXPECT_NE(mqtt_->Recipe().find("coffer://vetra-flv2-testing-bucket-vetra-"), std::string::npos) << mqtt_->Recipe();
  ASSERT_TRUE(t->Cleanup());
  ASSERT_TRUE(ctx_.Registry->CleanAllAndLogErrors());
  EXPECT_EQ(Leftovers(), std::vector<std::string>{}) << log_.Text();
}

TEST_F(MessagingTests, MqttFailsWhenTheCloudDropsDeviceMessages) {
  auto t = NewMqttTest(ctx_, MqttDeps());
  ASSERT_TRUE(t->Setup()) << log_.Text();
  DropDeviceMessages();
  auto s = t->Run();
  ASSERT_FALSE(s);
  // Dropping messages yields not found rather than a status error: the log exists but holds no
  // echo.
  EXPECT_EQ(s.error().message(), "failed to validate MQTT Publish/Subscribe, expected outcome not found");
  ASSERT_TRUE(t->Cleanup());
}

TEST_F(MessagingTests, MqttEchoOfAnEarlierMessageDoesNotCount) {
  auto t = NewMqttTest(ctx_, MqttDeps());
  ASSERT_TRUE(t->Setup()) << log_.Text();
  // An earlier run's echo is in the log; this run's message never comes back.
  DropDeviceMessages();
  auto d = mqtt_;
  // Serves a log at the component's log path that holds only an echo of a different, earlier
  // message.
  client_->On("/opt/fl/logs/com.cumulo.iot.VetraMqttOrchestrator-",
              [](const std::string&) -> vetraclient::Result<vetraclient::ExecuteOnDeviceResponse> {
                vetraclient::ExecuteOnDeviceResponse r;
                r.StdOut = "Republish received: Republish: VETRA MQTT pubsub Qualification message at 2021-05-02T23:59:00Z\n";
                return r;
              });
  auto s = t->Run();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "failed to validate MQTT Publish/Subscribe, expected outcome not found");
  // Reads the host copy the run pulled. It is readable, so status passes, but the earlier message
  // is not found; a file holding this run's message is found.
  auto [status, found] = d->VerifyMessageHandling((dir_ / (d->GetComponentName() + ".log")).string());
  EXPECT_TRUE(status);
  EXPECT_FALSE(found);
  ASSERT_TRUE(base::file::WriteFile((dir_ / "current.log").string(),
                                    "Republish received: Republish: " + d->Message() + "\n"));
  EXPECT_TRUE(d->VerifyMessageHandling((dir_ / "current.log").string()).second);
  ASSERT_TRUE(t->Cleanup());
}

// Before set-up no suffix has been provisioned, so the function name gets a fresh vetra- suffix
// and the topic name reuses exactly that suffix.
TEST_F(MessagingTests, WithoutAProvisionedSuffixNamesGetAFreshOne) {
  auto d = FlitDeps();
  auto* flit = static_cast<deployment::FlitDeployment*>(d.flit.get());
  ASSERT_EQ(d.provisioning->GetProvisionedResources().ResourceSuffix, "");
  EXPECT_TRUE(base::HasPrefix(flit->FunctionName(), "vetra-flv2-flit-function-vetra-")) << flit->FunctionName();
  EXPECT_EQ(flit->TopicName(), "vetra-flit-topic-" + flit->FunctionName().substr(std::string("vetra-flv2-flit-function-").size()));
}

// A template with no placeholders passes through PrepareComponentRecipe byte for byte. The upload
// must come first, and the registry clean-up removes what it created.
TEST_F(MessagingTests, RecipeTemplateWithoutPlaceholdersIsUsedUnchanged) {
  const std::string plain = "ComponentName: fixed\nComponentVersion: '1.0.0'\n";
  ASSERT_TRUE(base::file::WriteFile((dir_ / "resources/vetra_qualification/recipes/VetraMqttOrchestrator.yaml").string(),
                                    plain));
  auto d = MqttDeps();
  ASSERT_TRUE(mqtt_->UploadJarToCoffer());
  ASSERT_TRUE(mqtt_->PrepareComponentRecipe());
  EXPECT_EQ(mqtt_->Recipe(), plain);
  ASSERT_TRUE(ctx_.Registry->CleanAllAndLogErrors());
}

}  // namespace
}  // namespace fernqual::testcases
