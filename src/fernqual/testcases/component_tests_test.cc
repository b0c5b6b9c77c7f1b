// localComponent and cloudComponent from set-up to clean-up: the device through a recording
// client, the cloud through the local emulator; waits are injected.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>

#include <nlohmann/json.hpp>

#include "base/file.h"
#include "base/log.h"
#include "fernqual/program/execution.h"
#include "fernqual/program/sweep.h"
#include "fernqual/testcases/component_tests.h"
#include "fernqual/testing/fixtures.h"
#include "nimbus-emulator/device_client.h"
#include "nimbus-emulator/emulator.h"
#include "nimbus-emulator/testing.h"
#include "nimbus/endpoints.h"
#include "nimbus/retry.h"

namespace fernqual::testcases {
namespace {

using fernqual::testing::CapturedLog;
using fernqual::testing::FakeClient;
using fernqual::testing::FixedVersion;
using fernqual::testing::NoWaitClock;
using json = nlohmann::json;
using namespace std::chrono_literals;

// Each test gets its own emulator, a scratch directory holding the runtime zip, a recording
// FakeClient as the device and a NoWaitClock whose sleeps advance its time without real waiting.
// SetUp fills the context from these before the test builds its deps with Deps.
class ComponentTests : public ::testing::Test {
 protected:
  void SetUp() override {
    // The emulator must be up before anything reads BaseUrl: Session, the root CA URL and
    // RuntimeReports all do.
    ASSERT_TRUE(emu_.Start());
    // The process id in the name keeps concurrent test processes out of each other's folder;
    // TearDown removes it.
    dir_ = std::filesystem::temp_directory_path() / ("vetra-components-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    // HaNucleusZipPath below points at this file.
    ASSERT_TRUE(base::file::WriteFile((dir_ / "fernleaf.zip").string(), "zip", 0644));
    ctx_.Client = client_;
    ctx_.UserData.DutTestResourceDirectory = "/home/dut/vetra";
    ctx_.UserData.ProductInstallRootPath = "/opt/fl";
    ctx_.UserData.HaNucleusZipPath = (dir_ / "fernleaf.zip").string();
    ctx_.UserData.BusyBoxExePath = "/home/dut/vetra/busybox";
    // Every device command goes through client_, so the lines that Count and Exact inspect are
    // exactly what the code under test ran.
    ctx_.CliHandle = testing::NewTestHandle(client_, ctx_.UserData.BusyBoxExePath);
    // A silent registry with a 1ms tick; UseJournal swaps in one that also holds the journal.
    ctx_.Registry = registry::New({.tick = 1ms, .print = [](std::string_view) {}});
    ctx_.LogFilePath = (dir_ / "test.log").string();

    // Pid 77 is what the clean-up's "kill -SIGTERM 77" is checked against, and "/opt/fl" matches
    // ProductInstallRootPath.
    testing::SimulateLoader(*client_, 77, "/opt/fl");
    // These are canned answers keyed by command text. The local deployment gets id d-1, and
    // component details reports both 1.0.0 and 2.0.0 RUNNING. A test can call Output again to
    // replace an answer, as the CLI-timeout test does.
    client_->Output("deployment create", "Deployment Id: d-1\n");
    client_->Output("component details", "Version: 1.0.0 2.0.0\nState: RUNNING\n");
    // Time only passes when the code under test sleeps, so each sleep is also when the cloud side
    // moves forward.
    clock_->onSleep = [this] { RuntimeReports(); };
  }

  // The runtime on the device, as the cloud sees it while the test waits: the thing reports each
  // of its deployments' components RUNNING, so the cloud completes them; with failCloud_ the
  // cloud forces the test component's deployment FAILED instead.
  void RuntimeReports() {
    // This does nothing until Deps has set provisioned_, provisioning has made the thing and the
    // CLI deployment exists. Setting provisioned_ back to null stops the reports again, as the
    // killed-run test does.
    if (provisioned_ && !provisioned_->IotThing.ThingZid.empty() && !provisioned_->CliDeploymentId.empty()) {
      const cloud::Thing& t = provisioned_->IotThing;
      // This connects as the device itself, using the thing's certificate and private key.
      auto device = emulator::DeviceClient::New(emu_.BaseUrl(), {t.ThingName, t.CertificateContent, t.PrivateKeyContent});
      EXPECT_TRUE(device) << device.error().message();
      auto deployments = device ? (*device)->GetDeployments() : nimbus::ApiResult<std::vector<emulator::DeviceDeployment>>();
      // When the deployments cannot be fetched, this loop runs over an empty list and reports
      // nothing.
      for (const auto& d : deployments ? *deployments : std::vector<emulator::DeviceDeployment>{}) {
        bool ours = false;
        std::vector<emulator::ComponentReport> running;
        for (const auto& c : d.components) {
          running.push_back({c.name, c.version, "RUNNING", ""});
          // Every component is reported RUNNING. A deployment counts as the test component's when
          // any of its components has VETRAHelloWorld in its name.
          ours |= c.name.find("VETRAHelloWorld") != std::string::npos;
        }
        // Only the test component's deployment is forced FAILED. Other deployments, such as the
        // CLI's, still get their RUNNING report and complete.
        if (ours && failCloud_) {
          EXPECT_TRUE(emulator::AdminClient(emu_.BaseUrl())
                          .Post("/_emu/fernleaf/deployments/state",
                                R"({"DeploymentId":")" + d.id + R"(","DeploymentStatus":"FAILED"})"));
        } else {
          EXPECT_TRUE((*device)->ReportStatus(d.id, running));
        }
      }
    }
  }
  // Cloud state is not checked here; each test checks it itself with Leftovers.
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    emu_.Stop();
  }

  nimbus::Session Session() { return testing::EmulatorSession(emu_.BaseUrl()); }
  // The objects are built as the default deps would be, but against the emulator session,
  // FixedVersion and the no-wait clock. The "vetra-9" suffix makes the component
  // com.example.VETRAHelloWorld-vetra-9, the name the tests count in commands.
  ComponentTestDeps Deps(bool withCloud) {
    ComponentTestDeps d;
    d.actions =
        product::NewProductActions("localComponent", ctx_.LogFilePath, ctx_.UserData, ctx_.CliHandle, ctx_.Journal);
    d.provisioning = Provisioning(ctx_.UserData, ctx_.CliHandle, ctx_.Journal);
    // RuntimeReports reads through this pointer on every sleep. It points into the helper that
    // d.provisioning owns, so it stays usable while the test holding that helper lives.
    provisioned_ = &d.provisioning->GetProvisionedResources();
    auto component = std::make_shared<deployment::Component>(ctx_.UserData, ctx_.CliHandle, "vetra-9");
    d.local = std::make_shared<deployment::LocalDeployment>(component, ctx_.UserData, ctx_.CliHandle,
                                                            TimeoutSleep(clock_));
    // Only cloudComponent needs the cloud deployment. It wraps the same local deployment and the
    // same provisioned resources.
    if (withCloud) {
      auto coffer = std::make_shared<cloud::CofferUtilsClient>(nimbus::coffer::Client(Session()), ctx_.Registry);
      d.cloud = std::make_shared<deployment::CloudDeployment>(
          d.local, cloud::FLv2UtilsClient(nimbus::fernleaf::Client(Session())), coffer,
          d.provisioning->GetProvisionedResources(), ctx_.Journal);
    }
    // The test's own waits and the local deployment's waits share clock_, so each of them advances
    // clock_->now and triggers RuntimeReports.
    d.sleeper = TimeoutSleep(clock_);
    return d;
  }
  std::shared_ptr<product::ProvisioningHelperI> Provisioning(const UserDataConfig& userData,
                                                             std::shared_ptr<device::CliActionsI> handle,
                                                             Journal journal) {
    product::ProvisioningDeps p{.session = Session(), .nucleus = std::make_shared<FixedVersion>(), .clock = clock_,
                                .journal = std::move(journal)};
    p.settings.region = "us-west-2";
    // The root CA is fetched from the emulator, so provisioning makes no outside request.
    p.settings.rootCaUrl = emu_.BaseUrl() + "/repository/CumuloRootCA1.pem";
    return product::NewProvisioningHelper(userData, std::move(handle), std::move(p));
  }
  // A sweep's cloud: the emulator.
  SweepDeps Sweeping() {
    // The sweep builds its provisioning and coffer clients against the emulator in the same way
    // the tests do, so its deletions land where the tests' resources are.
    return {.newProvisioning = [this](const UserDataConfig& u, std::shared_ptr<device::CliActionsI> h, Journal j)
                -> base::Result<std::shared_ptr<product::ProvisioningHelperI>> { return Provisioning(u, h, j); },
            .newCoffer = [this]() -> base::Result<nimbus::coffer::Client> { return nimbus::coffer::Client(Session()); }};
  }
  // The run's journal, kept by the context and its registry as the program keeps them.
  void UseJournal(const std::string& path) {
    // The registry is rebuilt around the new journal so that what it registers is journalled, as
    // in the program.
    ctx_.Journal = std::make_shared<localapi::CleanupJournal>(path);
    ctx_.Registry = registry::New({.tick = 1ms, .print = [](std::string_view) {}, .journal = ctx_.Journal});
  }
  bool Logged(const std::string& text) const { return log_.Has(text); }
  // Returns the "services" object of the emulator's admin state dump.
  json State() { return json::parse(*emulator::AdminClient(emu_.BaseUrl()).Get("/_emu/state"))["services"]; }
  // What of the run is left in the cloud; the shared thing group does not count.
  std::vector<std::string> Leftovers() {
    json st = State();
    std::vector<std::string> left;
    for (const auto& [service, kinds] : std::map<std::string, std::vector<std::string>>{
             {"iot", {"things", "certificates", "policies", "roleAliases"}},
             {"warden", {"roles", "policies"}},
             {"coffer", {"buckets"}}}) {
      for (const auto& k : kinds) {
        // Indexing a kind that is absent yields null rather than an object, so the is_object check
        // treats missing kinds as empty.
        const json& part = st[service][k];
        if (part.is_object())
          for (auto it = part.begin(); it != part.end(); ++it) left.push_back(service + "/" + k + "/" + it.key());
      }
    }
    for (auto& [id, d] : st["fernleaf"]["deployments"].items())
      if (d.value("DeploymentStatus", "") == "ACTIVE") left.push_back("fernleaf/deployment/" + id);
    // This searches the whole components dump, so any mention of the component anywhere counts as
    // left over.
    if (st["fernleaf"]["components"].dump().find("VETRAHelloWorld") != std::string::npos)
      left.push_back("fernleaf/components");
    return left;
  }
  // Exact counts whole-line matches. Count counts lines that merely contain the text, which would
  // also match longer commands.
  int Exact(const std::string& line) const {
    auto lines = client_->Lines();
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }
  int Count(const std::string& part) const { return testing::CountLines(*client_, part); }

  emulator::Emulator emu_{emulator::EmulatorOptions{}};
  CapturedLog log_;
  std::shared_ptr<FakeClient> client_ = std::make_shared<FakeClient>();
  std::shared_ptr<NoWaitClock> clock_ = std::make_shared<NoWaitClock>();
  std::filesystem::path dir_;
  TestCaseExecutionContext ctx_;
  const product::ProvisionedResources* provisioned_ = nullptr;
  bool failCloud_ = false;
};

// The loader starts once and the CLI is checked once during set-up. The run merges 1.0.0, then
// 2.0.0, then restarts the component.
TEST_F(ComponentTests, LocalComponentRunsAndLeavesNothing) {
  auto t = NewLocalComponentTest(ctx_, Deps(false));
  ASSERT_TRUE(t->Setup()) << log_.Text();
  EXPECT_EQ(Count("loader-start.log"), 1);
  EXPECT_EQ(Count("component details --name nimbus.fernleaf.Cli"), 1);
  ASSERT_TRUE(t->Run()) << log_.Text();
  EXPECT_EQ(Count("--merge com.example.VETRAHelloWorld-vetra-9=1.0.0"), 1);
  EXPECT_EQ(Count("--merge com.example.VETRAHelloWorld-vetra-9=2.0.0"), 1);
  EXPECT_EQ(Count("component restart --names com.example.VETRAHelloWorld-vetra-9"), 1);
  // Provisioned resources still exist before Cleanup, so the empty list at the end is the
  // clean-up's doing.
  EXPECT_FALSE(Leftovers().empty());
  ASSERT_TRUE(t->Cleanup());
  EXPECT_EQ(Count("component stop --names com.example.VETRAHelloWorld-vetra-9"), 1);
  EXPECT_EQ(Count("kill -SIGTERM 77"), 1);
  EXPECT_EQ(Exact("sudo /home/dut/vetra/busybox rm -rf /opt/fl"), 2);  // before the install and at the end
  EXPECT_EQ(Count("deluser vetra_flc_user"), 2);
  EXPECT_FALSE(Logged("Cleanup failed with at least one error")) << log_.Text();
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// A 409 on CreateRoleAlias is tried once. A 500 InternalFailure is retried, giving 6 calls of
// AttachPolicy. Each case must fail set-up with the given message prefix.
TEST_F(ComponentTests, AProvisioningFaultFailsSetupAndCleanupStillRemovesEverything) {
  struct Case {
    bool cloud;
    std::string fault;
    std::string message;  // the beginning of the set-up error
    int calls;            // of the failing operation: its retries included
  } cases[] = {
      {false,
       R"({"service":"iot","operation":"CreateRoleAlias","status":409,"code":"ResourceAlreadyExistsException","message":"taken"})",
       "Encountered error provisioning resources: encountered error setting up IoT role for Tes with err "
       "ResourceAlreadyExistsException: taken (status code: 409",
       1},
      {true, R"({"service":"iot","operation":"AttachPolicy","status":500,"code":"InternalFailure","count":-1})",
       "Encountered error provisioning resources: Encountered error attaching policy to Cert: InternalFailure", 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    emulator::AdminClient admin(emu_.BaseUrl());
    // Clearing the emulator's call log makes the call count cover only this case.
    ASSERT_TRUE(admin.Delete("/_emu/log"));
    ASSERT_TRUE(admin.Script(c.fault));
    auto t = c.cloud ? NewCloudComponentTest(ctx_, Deps(true)) : NewLocalComponentTest(ctx_, Deps(false));
    auto s = t->Setup();
    ASSERT_FALSE(s);
    // rfind at position 0 returning 0 is a prefix check on the error message.
    EXPECT_EQ(s.error().message().rfind(c.message, 0), 0u) << s.error().message();
    const std::string operation = json::parse(c.fault)["operation"];
    int calls = 0;
    for (const auto& e : json::parse(*admin.Log())) calls += e["operation"] == operation;
    EXPECT_EQ(calls, c.calls);
    // Set-up stopped before the runtime's loader started.
    EXPECT_EQ(Count("loader-start.log"), 0);
    // The faults are removed first so that the clean-up's deletions succeed.
    ASSERT_TRUE(admin.Delete("/_emu/faults"));
    ASSERT_TRUE(t->Cleanup());
    // Cleanup still returns success; the failed stop is only logged.
    EXPECT_TRUE(Logged("Cleanup failed with at least one error"));  // nothing ran, so stopping it fails
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
}

// The CLI stays BROKEN, so its wait runs to the timeout on the fake clock, and no real time
// passes.
TEST_F(ComponentTests, CliThatNeverRunsTimesOutTheSetup) {
  client_->Output("component details", "Version: 2.4.0\nState: BROKEN\n");
  auto t = NewLocalComponentTest(ctx_, Deps(false));
  auto start = clock_->now;
  auto s = t->Setup();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(),
            "Encountered error during component deployment, for nimbus.fernleaf.Cli: with error timed out");
  EXPECT_EQ(clock_->now - start, 30s + 180s);
  EXPECT_TRUE(Logged("Encountered error with Cli deployment. Please refer to VETRA documentation"));
  ASSERT_TRUE(t->Cleanup());
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// A release build deploys the tool at the runtime's version (2.4.0 here): a user data that names
// another one fails the set-up at once, before the runtime starts and without any wait.
TEST_F(ComponentTests, CliVersionThatCannotBeDeployedFailsTheSetupAtOnce) {
  // A development build deploys the user data's CLI version, so this mismatch could not occur
  // there.
  if (nimbus::BuildType() != "release") GTEST_SKIP() << "a development build deploys the user data's version";
  for (bool cloud : {false, true}) {
    SCOPED_TRACE(cloud ? "cloudComponent" : "localComponent");
    // 2.3.0 differs from the runtime's 2.4.0.
    ctx_.UserData.FernleafCliVersion = "2.3.0";
    auto t = cloud ? NewCloudComponentTest(ctx_, Deps(true)) : NewLocalComponentTest(ctx_, Deps(false));
    const auto start = clock_->now;
    const int sleeps = clock_->sleeps;
    auto s = t->Setup();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(),
              "FernleafCliVersion \"2.3.0\" in the user data does not match the runtime version \"2.4.0\" of "
              "FernleafNucleusZip: this build deploys nimbus.fernleaf.Cli at \"2.4.0\", so waiting for \"2.3.0\" "
              "could only time out. Set \"FernleafCliVersion\" in the user data to \"2.4.0\", or leave it empty");
    // An unchanged time and sleep count show that no wait happened before the failure.
    EXPECT_EQ(clock_->now, start);
    EXPECT_EQ(clock_->sleeps, sleeps);
    // No loader was run and no component was queried, so the set-up failed before the runtime
    // started.
    EXPECT_EQ(Count("runLoader.sh"), 0);
    EXPECT_EQ(Count("component details"), 0);
    ASSERT_TRUE(t->Cleanup());
    // Whatever the registry still holds is removed, as the program's final step would do.
    ASSERT_TRUE(ctx_.Registry->CleanAllAndLogErrors());
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
  // A version the deployed one holds still waits and passes.
  ctx_.UserData.FernleafCliVersion = "2.4.0";
  // With a matching version reported RUNNING, the wait succeeds.
  client_->Output("component details", "Version: 2.4.0\nState: RUNNING\n");
  auto t = NewLocalComponentTest(ctx_, Deps(false));
  EXPECT_TRUE(t->Setup()) << log_.Text();
  ASSERT_TRUE(t->Cleanup());
}

// The deployment becomes COMPLETED only through the RUNNING reports that RuntimeReports sends
// during the run's sleeps.
TEST_F(ComponentTests, CloudComponentPublishesDeploysAndLeavesNothing) {
  auto t = NewCloudComponentTest(ctx_, Deps(true));
  ASSERT_TRUE(t->Setup()) << log_.Text();
  ASSERT_TRUE(t->Run()) << log_.Text();
  json st = State();
  bool completed = false;
  for (auto& [id, d] : st["fernleaf"]["deployments"].items())
    completed |= d.dump().find("VETRAHelloWorld-vetra-9") != std::string::npos && d["DeploymentStatus"] == "COMPLETED";
  EXPECT_TRUE(completed) << st["fernleaf"]["deployments"].dump();
  ASSERT_TRUE(t->Cleanup());
  ASSERT_TRUE(ctx_.Registry->CleanAllAndLogErrors());  // the program's own last step
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// The component already runs at 1.0.0 from the local deployment, so only the cloud's verdict on
// the update tells whether it arrived.
TEST_F(ComponentTests, CloudDeploymentFailedEndsTheRunBeforeTheTimeOut) {
  // RuntimeReports will now mark the test component's deployment FAILED instead of reporting it.
  failCloud_ = true;
  auto t = NewCloudComponentTest(ctx_, Deps(true));
  ASSERT_TRUE(t->Setup()) << log_.Text();
  auto start = clock_->now;
  auto s = t->Run();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(),
            "Failed to verify Component update: Encountered error during component deployment, for "
            "com.example.VETRAHelloWorld-vetra-9:1.0.0 with error component deployment is in failed state");
  // The bound leaves room only for the first checks of both verifications, so the failure must be
  // seen before either one times out.
  EXPECT_LT(clock_->now - start, 2 * (30s + 10s) + 10s);  // the two verifications' first checks
  ASSERT_TRUE(t->Cleanup());
  ASSERT_TRUE(ctx_.Registry->CleanAllAndLogErrors());
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// A run killed after its test ran, without any clean-up: a new process given only the journal
// deletes what it names, through the pool's device and the cloud, and the journal goes.
TEST_F(ComponentTests, AKilledRunIsSweptFromItsJournalAlone) {
  const std::string path = (dir_ / "cleanup-journal.json").string();
  UseJournal(path);
  // The scratch folder is journalled by hand so that the sweep also removes it.
  ASSERT_TRUE(JournalRecord(ctx_.Journal, kJournalScratchFolder, ctx_.UserData.DutTestResourceDirectory));
  auto t = NewCloudComponentTest(ctx_, Deps(true));
  ASSERT_TRUE(t->Setup()) << log_.Text();
  ASSERT_TRUE(t->Run()) << log_.Text();
  // This stops the simulated device from reporting. No Cleanup follows, just as in a killed run.
  provisioned_ = nullptr;

  auto text = base::file::ReadFile(path);
  ASSERT_TRUE(text);
  // A PEM marker would mean the journal held key or certificate content.
  EXPECT_EQ(text->find("BEGIN"), std::string::npos);  // no key, no certificate
  std::set<std::string> kinds;
  auto named = localapi::ReadCleanupJournal(path);
  ASSERT_TRUE(named);
  for (const auto& e : *named) kinds.insert(e.kind);
  // Each listed kind must appear at least once in the journal.
  for (const char* k : {kJournalThing, kJournalCertificate, kJournalThingPolicy, kJournalGroupMembership, kJournalRole,
                        kJournalRoleAlias, kJournalRoleAliasPolicy, kJournalRolePolicy, kJournalArtifactPolicy,
                        kJournalCoreDevice, kJournalDeployments, kJournalComponent, kJournalBucket, kJournalObject,
                        kJournalRuntime, kJournalInstallRoot, kJournalScratchFolder, kJournalDeviceUser,
                        kJournalDeviceGroup})
    EXPECT_TRUE(kinds.count(k)) << k;
  EXPECT_FALSE(Leftovers().empty());

  // Clearing the lines leaves only the sweep's commands for the order checks. The two exit-1
  // checks make the device answer that the user and group no longer exist.
  client_->Clear();
  client_->Fail("id -u vetra_flc_user", 1);
  client_->Fail("grep -q '^vetra_flc_group:' /etc/group", 1);
  // The journal's folders win over the user data of the run that sweeps.
  TestCaseExecutionContext sweep;
  sweep.Client = client_;
  sweep.UserData = ctx_.UserData;
  // These folders differ from the journal's, and the checks at the end prove they are never
  // touched.
  sweep.UserData.DutTestResourceDirectory = "/home/dut/elsewhere";
  sweep.UserData.ProductInstallRootPath = "/opt/other";
  // This handle is made without a busybox path.
  sweep.CliHandle = testing::NewTestHandle(client_);
  auto journal = OpenJournal(path);
  ASSERT_TRUE(journal);
  sweep.Journal = *journal;
  sweep.Registry = registry::New({.tick = 1ms, .print = [](std::string_view) {}, .journal = sweep.Journal});
  // A successful sweep also deletes the journal file.
  ASSERT_TRUE(Sweep(sweep, Sweeping())) << log_.Text();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});

  // The device in the clean-up's order, and only the killed run's folders.
  auto lines = client_->Lines();
  // Gives the index of the first line containing the text, or the line count if no line does.
  auto at = [&](const std::string& part) {
    return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }) -
           lines.begin();
  };
  const long end = static_cast<long>(lines.size());
  // The plain sudo rm comes last because busybox lives inside the folder being removed.
  EXPECT_EQ(lines.back(), "sudo rm -rf /home/dut/vetra");  // the scratch folder last, its busybox with it
  EXPECT_LT(at("kill -SIGTERM 77"), at("rm -rf /opt/fl"));
  EXPECT_LT(at("rm -rf /opt/fl"), at("deluser vetra_flc_user"));
  // The user is deleted before that final removal.
  EXPECT_LT(at("deluser vetra_flc_user"), end - 1);
  EXPECT_EQ(Count("/opt/other"), 0);
  EXPECT_EQ(Count("/home/dut/elsewhere"), 0);
}

// What the sweep cannot delete stays in the journal, named in the log, for the next try.
TEST_F(ComponentTests, ASweepKeepsWhatItCouldNotDelete) {
  const std::string path = (dir_ / "cleanup-journal.json").string();
  UseJournal(path);
  auto helper = Provisioning(ctx_.UserData, ctx_.CliHandle, ctx_.Journal);
  // Only provisioning runs, so the journal names just the cloud resources.
  ASSERT_TRUE(helper->ProvisionTestResources(false)) << log_.Text();
  // From here on, every DeleteRole call fails.
  ASSERT_TRUE(emulator::AdminClient(emu_.BaseUrl())
                  .Script(R"({"service":"warden","operation":"DeleteRole","status":400,"code":"DeleteConflict","count":-1})"));
  auto first = OpenJournal(path);
  ASSERT_TRUE(first);
  // The sweep uses a copy of the context with the journal freshly reopened from the file.
  TestCaseExecutionContext sweep = ctx_;
  sweep.Journal = *first;
  auto s = Sweep(sweep, Sweeping());
  ASSERT_FALSE(s);
  const std::string role = helper->GetProvisionedResources().TesRoleName;
  EXPECT_TRUE(Logged("Could not delete warden-role " + role)) << log_.Text();
  // Everything except the role was deleted and dropped from the journal; the role remains as its
  // only entry.
  EXPECT_EQ(*localapi::ReadCleanupJournal(path), (std::vector<localapi::JournalEntry>{{kJournalRole, role}}));

  ASSERT_TRUE(emulator::AdminClient(emu_.BaseUrl()).Delete("/_emu/faults"));
  // A reopened journal drives the second try, which deletes the role and then the file.
  auto second = OpenJournal(path);
  ASSERT_TRUE(second);
  sweep.Journal = *second;
  ASSERT_TRUE(Sweep(sweep, Sweeping())) << log_.Text();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// In sweep mode the program bootstraps as usual and sweeps, but never makes the test, so no
// Setup, no Run and no result.
TEST_F(ComponentTests, SweepModeNeverRunsATestNorSendsAResult) {
  // This client answers the userData query with the two device folders and counts every result it
  // sends.
  struct Client : FakeClient {
    vetraclient::Result<vetraclient::GetContextValueResponse> GetContextValue(
        const vetraclient::GetContextValueRequest& r) override {
      if (r.JsonPath != "userData") return FakeClient::GetContextValue(r);
      vetraclient::GetContextValueResponse resp;
      resp.Value = R"({"TempResourcesDirOnDevice":"/home/dut/vetra","InstallationDirRootOnDevice":"/opt/fl"})";
      return resp;
    }
    vetraclient::Result<vetraclient::SendResultResponse> SendResult(const vetraclient::SendResultRequest&) override {
      ++sent;
      return vetraclient::SendResultResponse{};
    }
    std::atomic<int> sent{0};
  };
  auto client = std::make_shared<Client>();
  // These make the device answer that the user and group are absent.
  client->Fail("id -u vetra_flc_user", 1);
  client->Fail("grep -q '^vetra_flc_group:' /etc/group", 1);
  const std::string path = (dir_ / "killed-journal.json").string();
  // The journal of a killed run that had reached only the device folder, user and group.
  localapi::CleanupJournal killed(path);
  for (const localapi::JournalEntry& e : std::vector<localapi::JournalEntry>{{kJournalScratchFolder, "/home/dut/vetra"},
                                                                              {kJournalDeviceUser, "vetra_flc_user"},
                                                                              {kJournalDeviceGroup, "vetra_flc_group"}})
    ASSERT_TRUE(killed.Record(e));

  int made = 0;
  ExecutionOptions o;
  // The cleanup-only variable and the journal path put the execution into sweep mode.
  o.env = [&](const std::string& name) -> std::optional<std::string> {
    if (name == localapi::kCleanupOnlyEnv) return "1";
    if (name == localapi::kCleanupJournalEnv) return path;
    if (name == "DUT_OPERATING_SYSTEM") return "linux";
    return std::nullopt;
  };
  o.newClient = [&] { return base::Result<std::shared_ptr<vetraclient::Client>>(client); };
  o.getHandle = [&](const std::string&, std::shared_ptr<vetraclient::Client> c) {
    return base::Result<std::shared_ptr<device::CliActionsI>>(testing::NewTestHandle(c));
  };
  // Any attempt to build a test is counted; sweep mode must make none.
  o.newTest = [&](const std::string&, TestCaseExecutionContext&) -> base::Result<std::unique_ptr<fernqual::Test>> {
    ++made;
    return base::Err("no test in sweep mode");
  };
  // Calling exit would fail the test; the execution must return from Execute instead.
  o.exit = [](int) { FAIL() << "the sweep exits through main"; };
  o.handleInterrupt = false;
  o.sweep = Sweeping();
  // The arguments name cloudComponent, yet no test is built.
  auto execution = TestExecution::NewExecution({"-test", "cloudComponent"}, o);
  ASSERT_TRUE(execution->Execute()) << log_.Text();
  EXPECT_EQ(made, 0);
  EXPECT_EQ(client->sent, 0);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(testing::CountLines(*client, "deluser vetra_flc_user"), 1);
  EXPECT_EQ(testing::CountLines(*client, "rm -rf /home/dut/vetra"), 2);  // emptied for busybox, then removed
}

}  // namespace
}  // namespace fernqual::testcases
