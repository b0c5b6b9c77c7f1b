// The runtime's process on the device (through a recording device client) and its cloud
// identity against the local cloud emulator, faults included.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "base/file.h"
#include <algorithm>
#include <filesystem>
#include "base/log.h"
#include "nimbus-emulator/emulator.h"
#include "fernqual/product/fl_nucleus.h"
#include "fernqual/product/product_actions.h"
#include "fernqual/product/provisioning.h"
#include "fernqual/testing/fixtures.h"
#include "nimbus/retry.h"
#include "nimbus-emulator/testing.h"

namespace fernqual::product {
namespace {

using fernqual::testing::CapturedLog;
using fernqual::testing::FakeClient;
using fernqual::testing::FixedVersion;
using fernqual::testing::NoWaitClock;
using json = nlohmann::json;

// Keeps what each copy carried and the host file's mode at that moment.
class CapturingClient : public FakeClient {
 public:
  // Records what one copy carried: the host file's text and its permission bits, taken when the
  // copy happens. mode stays 0 when stat fails.
  struct Copy {
    std::string content;
    mode_t mode = 0;
  };
  // Records before delegating, so the host file is read as it is at copy time. Entries are keyed
  // by target path, so a later copy to the same target replaces the earlier one.
  vetraclient::Result<vetraclient::CopyToDeviceResponse> CopyToDevice(const vetraclient::CopyToDeviceRequest& r) override {
    Copy c;
    struct stat st{};
    // Masking with 0777 drops the file-type bits. For example, a regular file with st_mode 0100600
    // becomes 0600, the value the key test compares.
    if (stat(r.SourcePath.c_str(), &st) == 0) c.mode = st.st_mode & 0777;
    if (auto text = base::file::ReadFile(r.SourcePath)) c.content = *text;
    files[r.TargetPath] = c;
    return FakeClient::CopyToDevice(r);
  }
  std::map<std::string, Copy> files;
};

// The paths every test derives its expected device commands and file names from.
struct Fixture {
  Fixture() {
    userData.DutTestResourceDirectory = "/home/dut/vetra";
    userData.ProductInstallRootPath = "/opt/fl";
    userData.HaNucleusZipPath = "/host/zips/fernleaf-2.4.0.zip";
    userData.BusyBoxExePath = "/home/dut/vetra/busybox";
    // The handle is built on the same client, so every command and copy it sends lands in that
    // client's recordings.
    handle = testing::NewTestHandle(client, userData.BusyBoxExePath);
  }
  // Logged searches the captured log for the text. Count counts recorded command lines that
  // contain part.
  bool Logged(const std::string& text) const { return log.Has(text); }
  int Count(const std::string& part) const { return testing::CountLines(*client, part); }

  CapturedLog log;
  std::shared_ptr<CapturingClient> client = std::make_shared<CapturingClient>();
  std::shared_ptr<device::CliActionsI> handle;
  UserDataConfig userData;
};

// ZipFileName is the last component of HaNucleusZipPath, the device zip sits under
// DutTestResourceDirectory/nucleus, and the jar under ProductInstallRootPath/first-install/lib.
TEST(FlNucleus, PathsStartAndStop) {
  Fixture f;
  FlNucleus n(f.userData, f.handle);
  EXPECT_EQ(n.ZipFileName(), "fernleaf-2.4.0.zip");
  EXPECT_EQ(n.DeviceZipPath(), "/home/dut/vetra/nucleus/fernleaf-2.4.0.zip");
  EXPECT_EQ(n.InstalledJarPath(), "/opt/fl/first-install/lib/Fernleaf.jar");
  // A bare name without a separator comes back unchanged.
  f.userData.HaNucleusZipPath = "nucleus.zip";
  EXPECT_EQ(FlNucleus(f.userData, f.handle).ZipFileName(), "nucleus.zip");

  // Makes the fake device report PID 1234 running from /opt/fl.
  testing::SimulateLoader(*f.client, 1234, "/opt/fl");
  ASSERT_TRUE(n.Start());
  // The second Start finds the running process and does not launch again, so the loader start
  // appears only once.
  ASSERT_TRUE(n.Start());
  EXPECT_EQ(n.Pid(), 1234);
  EXPECT_EQ(f.Count("loader-start.log"), 1);
  EXPECT_TRUE(f.Logged("Fernleaf Nucleus is already running in dut with PID 1234"));

  // The loader died on its own: kill answers 1, Stop still succeeds.
  f.client->Fail("kill -SIGTERM 1234", 1, "no such process");
  // Exit code 1 from kill is taken to mean the process had already ended.
  ASSERT_TRUE(n.Stop());
  EXPECT_FALSE(n.Running());
  EXPECT_TRUE(f.Logged("Cannot interrupt process with pid 1234, it might have stopped already"));
  // A second Stop sends no kill, which keeps the kill count at 1.
  ASSERT_TRUE(n.Stop());
  EXPECT_TRUE(f.Logged("Nucleus has already been stopped in dut"));
  EXPECT_EQ(f.Count("kill -SIGTERM"), 1);

  // Any other kill failure keeps it running.
  FlNucleus m(f.userData, f.handle);
  ASSERT_TRUE(m.Start());
  // Exit code 2 is not the already-stopped case, so Stop fails and the process still counts as
  // running.
  f.client->Fail("kill -SIGTERM 1234", 2, "denied");
  EXPECT_FALSE(m.Stop());
  EXPECT_TRUE(m.Running());
}

// The zip copy is a file transfer, not a command line, so it shows up in Copied() and not among
// the five lines.
TEST(FlNucleus, InstallCommandsInOrder) {
  Fixture f;
  FlNucleus n(f.userData, f.handle);
  ASSERT_TRUE(n.Install());
  auto lines = f.client->Lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_NE(lines[0].find("ps -o pid,args"), std::string::npos);
  EXPECT_EQ(lines[1], "/home/dut/vetra/busybox mkdir -p /home/dut/vetra/nucleus");
  EXPECT_EQ(f.client->Copied().at(0).TargetPath, "/home/dut/vetra/nucleus/fernleaf-2.4.0.zip");
  EXPECT_EQ(lines[2], "sudo /home/dut/vetra/busybox mkdir -p /opt/fl/first-install");
  EXPECT_EQ(lines[3],
            "sudo /home/dut/vetra/busybox unzip /home/dut/vetra/nucleus/fernleaf-2.4.0.zip -d /opt/fl/first-install");
  // The launch line runs the installed jar from first-install with debug logging.
  EXPECT_NE(lines[4].find("-jar  -Dlog.level=DEBUG /opt/fl/first-install/lib/Fernleaf.jar"), std::string::npos);
}

TEST(ProductActions, InstallChecksTheZipAndLogsGoBesideTheHostLog) {
  Fixture f;
  auto actions = NewProductActions("localComponent", "/tmp/vetra-test-logs/test.log", f.userData, f.handle);
  // The zip at HaNucleusZipPath does not exist on the host, so Install fails. It fails after the
  // earlier root is removed and before any unzip.
  auto s = actions->Install(true);
  ASSERT_FALSE(s);
  EXPECT_TRUE(f.Logged("Starting to provision DUT"));
  EXPECT_EQ(f.Count("unzip"), 0);
  EXPECT_EQ(f.Count("rm -rf /opt/fl"), 1);  // the earlier runtime went first

  // Canned output for the device-side read of the runtime log.
  f.client->Output("cat /opt/fl/logs/fernleaf.log", "runtime log\n");
  // mkdtemp fills in the Xs in place, so the array holds the real folder name afterwards.
  char dir[] = "/tmp/vetra-product-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  // The host log path only decides the folder. The pulled log is named after the component, as
  // <component>-nucleus.log.
  auto inDir = NewProductActions("localComponent", std::string(dir) + "/test.log", f.userData, f.handle);
  ASSERT_TRUE(inDir->PullLogs());
  EXPECT_EQ(*base::file::ReadFile(std::string(dir) + "/localComponent-nucleus.log"), "runtime log\n");
  std::filesystem::remove_all(dir);
}

class Provisioning : public ::testing::Test {
 protected:
  // Each test gets a fresh emulator, so the cloud state starts empty.
  void SetUp() override { ASSERT_TRUE(emu_.Start()); }
  void TearDown() override { emu_.Stop(); }

  // The suffix fixes every resource name. retryPause is handed to the emulator session and called
  // at each retry pause, and the journal is empty unless one is passed in.
  std::shared_ptr<ProvisioningHelperI> Helper(const std::string& suffix = "vetra-42",
                                              std::function<void(std::chrono::nanoseconds)> retryPause = nullptr,
                                              Journal journal = {}) {
    // FixedVersion supplies the Nucleus version without a zip. The shared NoWaitClock lets tests
    // count sleeps without waiting.
    ProvisioningDeps deps{.session = testing::EmulatorSession(emu_.BaseUrl(), std::move(retryPause)),
                          .nucleus = std::make_shared<FixedVersion>(),
                          .clock = clock_,
                          .resourceSuffix = suffix,
                          .journal = std::move(journal)};
    deps.settings.region = "us-west-2";
    // The root CA is served by the emulator, so the configure step can download it.
    deps.settings.rootCaUrl = emu_.BaseUrl() + "/repository/CumuloRootCA1.pem";
    return NewProvisioningHelper(f_.userData, f_.handle, std::move(deps));
  }
  emulator::AdminClient Admin() const { return emulator::AdminClient(emu_.BaseUrl()); }
  // Reads the emulator's admin state and keeps only the per-service part.
  json State() {
    auto text = Admin().Get("/_emu/state");
    return json::parse(*text)["services"];
  }
  // What of a run is left in the cloud; the shared thing group does not count.
  std::vector<std::string> Leftovers() {
    json st = State();
    std::vector<std::string> left;
    // A kind may be an object, keyed by name, or an array, whose elements are dumped whole. st is
    // not const, so indexing a missing kind inserts null, which adds nothing.
    auto add = [&](const std::string& service, const std::string& kind) {
      const json& part = st[service][kind];
      if (part.is_object())
        for (auto it = part.begin(); it != part.end(); ++it) left.push_back(service + "/" + kind + "/" + it.key());
      if (part.is_array())
        for (const auto& e : part) left.push_back(service + "/" + kind + "/" + e.dump());
    };
    // thingGroups is left out on purpose, since the shared group outlives every run.
    for (const char* k : {"things", "certificates", "policies", "roleAliases"}) add("iot", k);
    for (const char* k : {"roles", "policies"}) add("warden", k);
    return left;
  }

  Fixture f_;
  std::shared_ptr<NoWaitClock> clock_ = std::make_shared<NoWaitClock>();
  emulator::Emulator emu_{emulator::EmulatorOptions{}};
};

TEST_F(Provisioning, ProvisionConfigureAndCleanUpEverything) {
  auto helper = Helper();
  ASSERT_TRUE(helper->ProvisionTestResources(true)) << f_.log.Text();
  auto& r = helper->GetProvisionedResources();
  EXPECT_EQ(r.IotThing.ThingName, "vetra-flv2-test-thing-vetra-42");
  EXPECT_EQ(r.TesRolePolicyName, "FernleafTESCertificatePolicyvetra-flv2-test-role-vetra-42");
  EXPECT_FALSE(r.CliDeploymentId.empty());
  ASSERT_EQ(r.CliDeploymentComponents.size(), 2u);
  EXPECT_EQ(*r.CliDeploymentComponents[1].ComponentName, "nimbus.fernleaf.Cli");
  EXPECT_EQ(*r.CliDeploymentComponents[1].ComponentVersion, "2.4.0");
  // After provisioning the cloud holds resources, so an empty Leftovers later shows that clean-up
  // removed them.
  EXPECT_FALSE(Leftovers().empty());

  ASSERT_TRUE(helper->ConfigureProvisioningInDUT()) << f_.log.Text();
  // The emulator gives the credentials endpoint an address of its own.
  const std::string data_endpoint = "127.0.0.1:" + std::to_string(emu_.port());
  const std::string cred_endpoint = "127.0.0.2:" + std::to_string(emu_.port());
  // The config's endpoints are whatever the emulator reports.
  const std::string expected =
      "---\n"
      "system:\n"
      "  rootpath: /opt/fl\n"
      "  thingName: vetra-flv2-test-thing-vetra-42\n"
      "  privateKeyPath: /opt/fl/privKey.key\n"
      "  rootCaPath: /opt/fl/rootCA.pem\n"
      "  certificateFilePath: /opt/fl/thingCert.crt\n"
      "services:\n"
      "  main:\n"
      "    lifecycle: {}\n"
      "  nimbus.fernleaf.Nucleus:\n"
      "    configuration:\n"
      "      nimbusRegion: us-west-2\n"
      "      envStage: prod\n"
      "      iotCredEndpoint: " + cred_endpoint + "\n"
      "      iotDataEndpoint: " + data_endpoint + "\n"
      "      iotRoleAlias: vetra-flv2-test-role-alias-vetra-42\n"
      "      deploymentPollingFrequencySeconds: 1\n"
      "      runWithDefault:\n"
      "        posixUser: vetra_flc_user:vetra_flc_group";
  // Files are captured at their scratch paths, where they are staged before being copied under
  // /opt/fl.
  EXPECT_EQ(f_.client->files["/home/dut/vetra/config.yaml"].content, expected);
  EXPECT_NE(f_.client->files["/home/dut/vetra/rootCA.pem"].content.find("BEGIN CERTIFICATE"), std::string::npos);

  // The key: never in the open scratch folder, never world-readable on the host or the device.
  EXPECT_EQ(f_.client->files.count("/home/dut/vetra/privKey.key"), 0u);
  const auto& key = f_.client->files["/home/dut/vetra/keys/privKey.key"];
  EXPECT_NE(key.content.find("PRIVATE KEY"), std::string::npos);
  // The host source of the key already had mode 0600 when the copy was made.
  EXPECT_EQ(key.mode, 0600u);
  auto lines = f_.client->Lines();
  // Gives a line's position in the recorded commands, or lines.size() when it is absent.
  auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
  auto mkdir = at("/home/dut/vetra/busybox mkdir -p -m 700 /home/dut/vetra/keys");
  auto cp = at("sudo cp /home/dut/vetra/keys/privKey.key /opt/fl/privKey.key");
  // The staging folder exists before the key is copied into place.
  ASSERT_LT(mkdir, cp);
  EXPECT_LT(at("/home/dut/vetra/busybox chmod 600 /home/dut/vetra/keys/privKey.key"), cp);
  EXPECT_GT(at("sudo /home/dut/vetra/busybox chmod 600 /opt/fl/privKey.key"), cp);
  EXPECT_GT(at("sudo /home/dut/vetra/busybox rm -rf /home/dut/vetra/keys"), cp);
  // Being below lines.size() means the config copy was issued at all.
  EXPECT_LT(at("sudo cp /home/dut/vetra/config.yaml /opt/fl/config/config.yaml"), static_cast<long>(lines.size()));
  // Removing config.tlog is the very last command of the configure step.
  EXPECT_EQ(lines.back(), "sudo /home/dut/vetra/busybox rm -rf /opt/fl/config/config.tlog");

  ASSERT_TRUE(helper->CleanupProvisionedTestResources()) << f_.log.Text();
  EXPECT_TRUE(f_.Logged("Successfully cleaned up provisioned Nimbus IoT resources"));
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  // The shared thing group survives the clean-up.
  EXPECT_TRUE(State()["iot"]["thingGroups"].contains("vetra-flv2-test-group"));
}

TEST_F(Provisioning, AFaultAtAStepFailsWithItsMessageAndCleanUpRemovesWhatWasMade) {
  struct Case {
    std::string fault;
    std::string message;  // the beginning of the set-up error
  } cases[] = {
      {R"({"service":"iot","operation":"AttachPolicy","status":500,"code":"InternalFailure","count":-1})",
       "Encountered error attaching policy to Cert: "},
      {R"({"service":"iot","operation":"CreateRoleAlias","status":409,"code":"ResourceAlreadyExistsException","message":"taken"})",
       "encountered error setting up IoT role for Tes with err "},
      {R"({"service":"iot","operation":"CreateThing","status":500,"code":"InternalFailure","count":-1})",
       "Encountered error attaching Thing to Cert: "},
      {R"({"service":"iot","operation":"AttachThingPrincipal","status":400,"code":"InvalidRequestException"})",
       "Encountered error attaching Thing to Cert: "},
      {R"({"service":"warden","operation":"CreateRole","status":403,"code":"AccessDenied"})",
       "encountered error setting up IoT role for Tes with err "},
      {R"({"service":"warden","operation":"AttachRolePolicy","status":400,"code":"LimitExceeded"})",
       "encountered error attaching Tes role to policy with err "},
      {R"({"service":"fernleaf","operation":"CreateDeployment","status":500,"code":"InternalFailure","count":-1})",
       "encountered error creating Cli deployment with err "},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    // Clearing the faults first keeps one case's faults from leaking into the next.
    ASSERT_TRUE(Admin().Delete("/_emu/faults"));
    ASSERT_TRUE(Admin().Script(c.fault));
    // A distinct suffix per case keeps names from colliding with those of earlier cases.
    auto helper = Helper("case-" + std::to_string(n++));
    auto s = helper->ProvisionTestResources(true);
    ASSERT_FALSE(s);
    // rfind with position 0 returning 0 is a prefix check on the error message.
    EXPECT_EQ(s.error().message().rfind(c.message, 0), 0u) << s.error().message();
    // The faults are cleared before clean-up, so its calls succeed. The clean-up result is ignored
    // because Leftovers is the check.
    ASSERT_TRUE(Admin().Delete("/_emu/faults"));
    (void)helper->CleanupProvisionedTestResources();
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
}

// A cancellation's clean-up while provisioning is still creating: it runs during the retry
// pause of the step named, after which the process would end, so every later call fails as if
// it never reached the cloud. Nothing is left, the active certificate of a half-made thing
// included.
TEST_F(Provisioning, ACleanupStartedMidwayLeavesNoOrphans) {
  const std::pair<const char*, const char*> steps[] = {{"iot", "CreateThing"},
                                                       {"iot", "AttachThingPrincipal"},
                                                       {"iot", "CreateRoleAlias"},
                                                       {"warden", "AttachRolePolicy"},
                                                       {"fernleaf", "CreateDeployment"}};
  int n = 0;
  for (const auto& [service, operation] : steps) {
    SCOPED_TRACE(operation);
    ASSERT_TRUE(Admin().Delete("/_emu/faults"));
    // A single failure without a count makes exactly the named step retry once, so the pause runs
    // during that step.
    ASSERT_TRUE(Admin().Script(std::string(R"({"service":")") + service + R"(","operation":")" + operation +
                               R"(","status":500,"code":"InternalFailure"})"));
    std::shared_ptr<ProvisioningHelperI> helper;
    bool cleaned = false;
    // The lambda captures helper by reference. It is assigned before provisioning starts, so the
    // lambda sees the helper when the pause fires.
    helper = Helper("cancel-" + std::to_string(n++), [&](std::chrono::nanoseconds) {
      // Only the first pause cleans up; any later pause does nothing.
      if (cleaned) return;
      cleaned = true;
      (void)helper->CleanupProvisionedTestResources();
      // From here every service call fails, so the resumed provisioning fails as if the process
      // had ended.
      ASSERT_TRUE(Admin().Script(R"([{"service":"iot","operation":"*","status":400,"code":"Gone","count":-1},
                                     {"service":"warden","operation":"*","status":400,"code":"Gone","count":-1},
                                     {"service":"fernleaf","operation":"*","status":400,"code":"Gone","count":-1}])"));
    });
    EXPECT_FALSE(helper->ProvisionTestResources(true));
    EXPECT_TRUE(cleaned);
    // The faults are cleared before reading the emulator state.
    ASSERT_TRUE(Admin().Delete("/_emu/faults"));
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
}

TEST_F(Provisioning, CleanupReportsTheLastFailureAndGoesOn) {
  auto helper = Helper();
  ASSERT_TRUE(helper->ProvisionTestResources(true));
  // Only the deployment cancellation fails; the remaining steps still run.
  ASSERT_TRUE(Admin().Script(
      R"({"service":"fernleaf","operation":"CancelDeployment","status":400,"code":"ValidationException","message":"nope"})"));
  auto s = helper->CleanupProvisionedTestResources();
  ASSERT_FALSE(s);
  // The returned message is fixed, and the service error appears only in the log line checked
  // next.
  EXPECT_EQ(s.error().message(), "Provisioning cleanup failed with at least one error");
  EXPECT_TRUE(f_.Logged("Failed to clean CLI deployment Id "));
  EXPECT_TRUE(f_.Logged("Provisioning cleanup failed with at least one error ValidationException: nope"))
      << f_.log.Text();
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});

  // Nothing provisioned: the missing thing is reported.
  auto empty = Helper();
  EXPECT_FALSE(empty->CleanupProvisionedTestResources());
  EXPECT_TRUE(f_.Logged("Failed to find any provisioned Thing"));
}

TEST_F(Provisioning, WithoutCliOnlyTheRuntimeIsRecorded) {
  auto helper = Helper();
  ASSERT_TRUE(helper->ProvisionTestResources(false));
  auto& r = helper->GetProvisionedResources();
  EXPECT_TRUE(r.CliDeploymentId.empty());
  ASSERT_EQ(r.CliDeploymentComponents.size(), 1u);
  EXPECT_EQ(*r.CliDeploymentComponents[0].ComponentName, "nimbus.fernleaf.Nucleus");
  EXPECT_TRUE(f_.Logged("Skipped Cli component deployment"));
  // No deployment reaches the emulator when the CLI is skipped.
  EXPECT_TRUE(State()["fernleaf"]["deployments"].empty());
  ASSERT_TRUE(helper->CleanupProvisionedTestResources());
}

TEST_F(Provisioning, FlitRoleIsCheckedUpToThreeTimes) {
  auto helper = Helper();
  ASSERT_TRUE(helper->ProvisionTestResources(false));
  // Readable at the third check.
  ASSERT_TRUE(Admin().Script(R"({"service":"warden","operation":"GetRole","status":404,"code":"NoSuchEntity","count":2})"));
  ASSERT_TRUE(helper->ProvisionFlitRole()) << f_.log.Text();
  EXPECT_EQ(clock_->sleeps, 3);
  EXPECT_FALSE(helper->GetProvisionedResources().FlitRoleZid.empty());
  ASSERT_TRUE(helper->CleanupProvisionedTestResources());
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});

  // A separate run whose three failing reads exhaust every check.
  auto again = Helper("vetra-43");
  ASSERT_TRUE(again->ProvisionTestResources(false));
  ASSERT_TRUE(Admin().Script(R"({"service":"warden","operation":"GetRole","status":404,"code":"NoSuchEntity","count":3})"));
  auto s = again->ProvisionFlitRole();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message().rfind("encountered error checking role creation with with err ", 0), 0u);
  ASSERT_TRUE(again->CleanupProvisionedTestResources());
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// The journal on disk holds each name when the call that creates it reaches the cloud: each
// creation fails once, and the retry's pause reads the file.
TEST_F(Provisioning, TheJournalNamesEachResourceBeforeItsCreationAndNeverAKey) {
  const std::string thing = "vetra-flv2-test-thing-j";
  struct Case {
    const char* service;
    const char* operation;
    const char* kind;
    std::string name;  // empty: any name of that kind
  } cases[] = {
      {"iot", "CreateKeysAndCertificate", kJournalThing, thing},
      {"iot", "CreateThing", kJournalThing, thing},
      {"iot", "AttachThingPrincipal", kJournalCertificate, ""},
      {"iot", "CreatePolicy", kJournalThingPolicy, "FernleafV2IoTThingPolicy-j"},
      {"iot", "AddThingToThingGroup", kJournalGroupMembership, thing},
      {"warden", "CreateRole", kJournalRole, "vetra-flv2-test-role-j"},
      {"iot", "CreateRoleAlias", kJournalRoleAlias, "vetra-flv2-test-role-alias-j"},
      {"warden", "CreatePolicy", kJournalRolePolicy, "FernleafTESCertificatePolicyvetra-flv2-test-role-j"},
      {"fernleaf", "CreateDeployment", kJournalDeployments, ""},
  };
  // The journal file lives in gtest's temp folder and is removed before each case.
  const std::string path = (std::filesystem::path(::testing::TempDir()) / "provisioning-journal.json").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    std::filesystem::remove(path);
    ASSERT_TRUE(Admin().Delete("/_emu/faults"));
    ASSERT_TRUE(Admin().Script(std::string(R"({"service":")") + c.service + R"(","operation":")" + c.operation +
                               R"(","status":500,"code":"InternalFailure"})"));
    std::vector<localapi::JournalEntry> seen;
    // The pause reads the file only once, at the first retry, so it sees the journal just as the
    // failing creation reached the cloud.
    auto helper = Helper("j", [&](std::chrono::nanoseconds) {
      if (seen.empty()) seen = *localapi::ReadCleanupJournal(path);
    }, std::make_shared<localapi::CleanupJournal>(path));
    ASSERT_TRUE(helper->ProvisionTestResources(true)) << f_.log.Text();
    bool found = false;
    // Matches on kind, and on name too unless the case leaves it empty.
    for (const auto& e : seen) found |= e.kind == c.kind && (c.name.empty() || e.name == c.name);
    EXPECT_TRUE(found);

    auto text = base::file::ReadFile(path);
    ASSERT_TRUE(text);
    // Neither a PEM marker nor a 40-character slice of the private key may appear in the journal,
    // while the certificate id must.
    EXPECT_EQ(text->find("BEGIN"), std::string::npos);
    EXPECT_EQ(text->find(helper->GetProvisionedResources().IotThing.PrivateKeyContent.substr(40, 40)),
              std::string::npos);
    EXPECT_NE(text->find(helper->GetProvisionedResources().IotThing.CertificateId), std::string::npos);
    ASSERT_TRUE(helper->CleanupProvisionedTestResources()) << f_.log.Text();
    // A clean-up that removes everything also removes the journal file.
    EXPECT_FALSE(std::filesystem::exists(path)) << *text;
  }
}

// A deletion that fails keeps its entry; a later clean-up rebuilt from the journal alone (a
// killed run's sweep) deletes exactly what is left and empties it.
TEST_F(Provisioning, AFailedDeletionKeepsItsEntryForTheSweep) {
  const std::string path = (std::filesystem::path(::testing::TempDir()) / "provisioning-sweep.json").string();
  std::filesystem::remove(path);
  auto journal = std::make_shared<localapi::CleanupJournal>(path);
  auto helper = Helper("k", nullptr, journal);
  ASSERT_TRUE(helper->ProvisionTestResources(true));
  ASSERT_TRUE(helper->ProvisionFlitRole());
  // Both failures persist for every attempt. DeleteRole also covers the Flit role, so three
  // entries remain.
  ASSERT_TRUE(Admin().Script(R"([{"service":"warden","operation":"DeleteRole","status":400,"code":"DeleteConflict","count":-1},
                                 {"service":"iot","operation":"DeleteThing","status":400,"code":"InvalidRequest","count":-1}])"));
  EXPECT_FALSE(helper->CleanupProvisionedTestResources());
  std::vector<localapi::JournalEntry> left = *localapi::ReadCleanupJournal(path);
  std::vector<localapi::JournalEntry> expected = {{kJournalThing, "vetra-flv2-test-thing-k"},
                                                   {kJournalRole, "vetra-flv2-test-role-k"},
                                                   {kJournalFlitRole, "vetra-flv2-flit-role-k"}};
  // Both lists are sorted by kind, so the comparison ignores the order of entries in the file.
  std::sort(left.begin(), left.end(), [](auto& a, auto& b) { return a.kind < b.kind; });
  std::sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.kind < b.kind; });
  EXPECT_EQ(left, expected);

  ASSERT_TRUE(Admin().Delete("/_emu/faults"));
  // A journal loaded fresh from disk, as a later run would find it.
  auto reloaded = std::make_shared<localapi::CleanupJournal>(path);
  ASSERT_TRUE(reloaded->Load());
  // The suffix is irrelevant here, since all names come from the journal rather than from
  // provisioning.
  auto sweep = Helper("unused", nullptr, reloaded);
  const ProvisionedResources named = ResourcesFromJournal(reloaded->Entries());
  // Replaces the helper's record with the names rebuilt from the journal before the sweep runs.
  sweep->UpdateProvisionedResources([&](ProvisionedResources& r) { r = named; });
  ASSERT_TRUE(sweep->CleanupProvisionedTestResources()) << f_.log.Text();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

}  // namespace
}  // namespace fernqual::product
