/*
 * Tests CloudAgent against FakeDevice, an in-memory DeviceApi that serves scripted deployments,
 * stored objects, function code and credentials, and records every hello, credential request and
 * status report. Each test builds a temporary root holding the tool's program under
 * alts/current/distro/bin and starts a Kernel that runs components as nobody:nogroup. It then
 * calls PollOnce on the test thread instead of starting the agent's thread, so each assertion sees
 * the outcome of one finished round. Tests are skipped unless run as root on a system with that
 * user.
 */
#include "cloud_agent.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "base/crypto.h"
#include "base/file.h"
#include "base/format.h"
#include "base/path.h"
#include "nucleus_config.h"

namespace standin {
namespace {

using namespace std::chrono_literals;

// The cloud as the agent sees it: scripted deployments and objects, recorded reports.
class FakeDevice : public DeviceApi {
 public:
  struct Report {
    std::string id, status, message;
    std::vector<ComponentReport> components;
  };
  // The fake answers true only for the first hello it records and false for every later one.
  base::Result<bool> Hello(const std::string& version) override {
    std::lock_guard lock(mu);
    hellos.push_back(version);
    return hellos.size() == 1;
  }
  base::Result<std::vector<CloudDeployment>> GetDeployments() override {
    std::lock_guard lock(mu);
    return deployments;
  }
  base::Result<std::string> ReportStatus(const std::string& id, const std::string& status, const std::string& message,
                                         const std::vector<ComponentReport>& components) override {
    std::lock_guard lock(mu);
    reports.push_back({id, status, message, components});
    // An empty status is answered with "ACTIVE", any other status is echoed back, and the report
    // is recorded exactly as sent; the tests read the empty status the agent sends on success from
    // this record.
    return status.empty() ? std::string("ACTIVE") : status;
  }
  base::Result<TemporaryCredentials> GetCredentials(const std::string& alias) override {
    std::lock_guard lock(mu);
    aliases.push_back(alias);
    // With role_allows_get cleared, every credential request fails with an access-denied error,
    // which the second test uses to make staging fail.
    if (!role_allows_get) return base::Err("403 AccessDeniedException");
    return TemporaryCredentials{"AK", "SK", "TOKEN"};
  }
  base::Result<CloudFunctionCode> GetFunctionCode(const std::string& deployment_id,
                                                  const std::string& component) override {
    std::lock_guard lock(mu);
    // Code is keyed by deployment and component, so when the same code is served under a new
    // deployment id it must be stored again under that id.
    auto it = functions.find(deployment_id + "/" + component);
    if (it == functions.end()) return base::Err("404 ResourceNotFoundException");
    return it->second;
  }
  base::Result<std::string> GetObject(const TemporaryCredentials& c, const std::string& bucket,
                                      const std::string& key) override {
    std::lock_guard lock(mu);
    // Objects can only be read with the session token GetCredentials hands out, so an artifact
    // fetch that skipped the role alias would fail here.
    if (c.session_token != "TOKEN") return base::Err("unsigned");
    auto it = objects.find(bucket + "/" + key);
    if (it == objects.end()) return base::Err("404 NoSuchKey");
    return it->second;
  }

  // Messaging calls fail in this fake.
  base::Status Subscribe(const std::vector<std::string>&) override { return base::Err("no messaging here"); }
  base::Result<std::vector<CloudMessage>> ReceiveMessages(int64_t, int) override { return base::Err("no messaging here"); }
  base::Status Publish(const std::string&, const std::string&) override { return base::Err("no messaging here"); }

  // mu guards the records against the agent's calls; the tests set the scripted fields directly
  // between PollOnce calls, which run on the test thread.
  std::mutex mu;
  std::vector<std::string> hellos, aliases;
  std::vector<CloudDeployment> deployments;
  std::map<std::string, std::string> objects;
  std::map<std::string, CloudFunctionCode> functions;  // by "<deployment>/<component>"
  std::vector<Report> reports;
  bool role_allows_get = true;
};

class CloudAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Components are started as another user, which needs root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start components as another user";
    if (!ResolvePosixUser("nobody:nogroup")) GTEST_SKIP() << "no user nobody:nogroup";
    char tmpl[] = "/tmp/standin-agent-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // mkdtemp creates the directory as 0700; 0755 lets nobody:nogroup reach the component
    // directories below it.
    ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
    std::string bin = base::path::Join(root_, "alts", "current", "distro", "bin");
    ASSERT_TRUE(base::file::MkdirAll(bin, 0755));
    // An empty shell script serves as the tool's program; the first test expects it to be
    // installed at bin/fernleaf-cli once the tool's component is applied.
    ASSERT_TRUE(base::file::WriteFile(base::path::Join(bin, "fernleaf-cli"), "#!/bin/sh\n", 0755));
    log_ = base::log::CreateTextLogger("agent_test", std::make_shared<base::log::MemorySink>(), base::log::Level::kDebug);
    KernelOptions ko;
    ko.root = root_;
    ko.nucleus_version = "2.12.0";
    ko.posix_user = "nobody:nogroup";
    ko.log = log_;
    ko.stop_timeout = 2000ms;
    kernel_ = std::make_unique<Kernel>(ko);
    ASSERT_TRUE(kernel_->Start());
    auto device = std::make_unique<FakeDevice>();
    // A raw pointer is kept after ownership moves into the agent; it stays valid while agent_
    // lives, which is why TearDown resets agent_ first.
    device_ = device.get();
    CloudAgentOptions ao;
    ao.role_alias = "alias-1";
    ao.runtime_version = "2.12.0";
    ao.log = log_;
    agent_ = std::make_unique<CloudAgent>(ao, *kernel_, std::move(device));
  }
  void TearDown() override {
    // The agent goes first because it holds a reference to the kernel.
    agent_.reset();
    kernel_.reset();
    if (!root_.empty()) (void)base::file::RemoveAll(root_);
  }

  // A deployment of the runtime, the tool and a component whose artifact is in Coffer.
  CloudDeployment WithComponent(const std::string& id, const std::string& script, const std::string& digest) {
    // Run loops the artifact every 0.05 s so its output keeps reaching c.log, and the Digest line
    // is what the agent checks the fetched object against.
    std::string recipe = base::Sprintf(
        "ComponentName: c\nComponentVersion: 1.0.0\nManifests:\n  - Lifecycle:\n"
        "      Run: while true; do sh {artifacts:path}/run.sh; sleep 0.05; done\n"
        "    Artifacts:\n      - URI: coffer://b/artifacts/c/1.0.0/run.sh\n        Digest: %v\n",
        digest);
    // The object is stored under "<bucket>/<key>", the same bucket "b" and key as the artifact
    // entry below, which is the form GetObject looks it up in.
    device_->objects["b/artifacts/c/1.0.0/run.sh"] = script;
    CloudDeployment d{id, "thing", "ACTIVE", {}};
    // The runtime and the tool are listed without a recipe; only c carries one, with one artifact
    // given as URI, bucket and key.
    d.components.push_back({kNucleusComponent, "2.12.0", "", {}, {}});
    d.components.push_back({kCliComponent, "2.12.0", "", {}, {}});
    d.components.push_back(
        {"c", "1.0.0", recipe, {{"coffer://b/artifacts/c/1.0.0/run.sh", "b", "artifacts/c/1.0.0/run.sh"}}, {}});
    return d;
  }

  FakeDevice::Report LastReport() {
    std::lock_guard lock(device_->mu);
    // An empty Report when nothing was reported, so a missing report fails on its field values
    // instead of crashing.
    return device_->reports.empty() ? FakeDevice::Report{} : device_->reports.back();
  }

  std::string root_;
  std::shared_ptr<base::log::Logger> log_;
  std::unique_ptr<Kernel> kernel_;
  FakeDevice* device_ = nullptr;
  std::unique_ptr<CloudAgent> agent_;
};

TEST_F(CloudAgentTest, AppliesReportsAndFollowsACancellation) {
  std::string script = "echo cloud-artifact\n";
  CloudDeployment cli{"d-cli", "thing", "COMPLETED", {}};
  cli.components.push_back({kNucleusComponent, "2.12.0", "", {}, {}});
  cli.components.push_back({kCliComponent, "2.12.0", "", {}, {}});
  // The digest is the Base64 of the SHA-256 of the very script stored, so staging's check passes.
  device_->deployments = {WithComponent("d-1", script, base::Base64Encode(base::Sha256(script)))};

  agent_->PollOnce();
  EXPECT_EQ(device_->hellos, std::vector<std::string>{"2.12.0"});
  EXPECT_EQ(device_->aliases, std::vector<std::string>{"alias-1"});
  auto report = LastReport();
  EXPECT_EQ(report.id, "d-1");
  // An empty status is what the agent sends after a successful apply.
  EXPECT_EQ(report.status, "");
  ASSERT_EQ(report.components.size(), 3u);
  for (const auto& c : report.components) EXPECT_EQ(c.state, "RUNNING") << c.name;
  EXPECT_TRUE(base::file::Exists(base::path::Join(root_, "bin", "fernleaf-cli")));
  std::string log;
  // Waits up to 100 × 20 ms = 2 s for the component's run loop to write the artifact's output.
  for (int i = 0; i < 100 && log.find("cloud-artifact") == std::string::npos; ++i) {
    std::this_thread::sleep_for(20ms);
    log = base::file::ReadFile(base::path::Join(root_, "logs", "c.log")).value_or("");
  }
  EXPECT_NE(log.find("cloud-artifact"), std::string::npos);

  // Unchanged deployments: states reported again, nothing re-applied, no second hello.
  agent_->PollOnce();
  // The same deployment list again: the hello count stays at one while a second report is
  // recorded.
  EXPECT_EQ(device_->hellos.size(), 1u);
  EXPECT_EQ(device_->reports.size(), 2u);

  // The component's deployment is canceled; the device falls back to the tool's deployment,
  // which does not hold the component.
  device_->deployments = {cli};
  agent_->PollOnce();
  // Once only the tool's deployment is listed, c is removed and the tool stays.
  EXPECT_FALSE(kernel_->Details("c"));
  EXPECT_TRUE(kernel_->Details(kCliComponent));
}

TEST_F(CloudAgentTest, FailsTheDeploymentOnAWrongDigestOrMissingRights) {
  // The recipe's digest is that of "other", so the fetched script cannot match: the report is
  // FAILED and c is never installed.
  device_->deployments = {WithComponent("d-1", "echo tampered\n", base::Base64Encode(base::Sha256("other")))};
  agent_->PollOnce();
  auto report = LastReport();
  EXPECT_EQ(report.status, "FAILED");
  EXPECT_NE(report.message.find("does not match its digest"), std::string::npos) << report.message;
  EXPECT_FALSE(kernel_->Details("c"));

  device_->role_allows_get = false;
  // A new deployment id with credentials refused; the failure message must name the role alias the
  // agent asked with.
  device_->deployments = {WithComponent("d-2", "echo x\n", "")};
  agent_->PollOnce();
  report = LastReport();
  EXPECT_EQ(report.id, "d-2");
  EXPECT_EQ(report.status, "FAILED");
  EXPECT_NE(report.message.find("role alias alias-1"), std::string::npos) << report.message;
  EXPECT_FALSE(kernel_->Details("c"));
}

// A function component: the code comes from the cloud, is checked against its digest, and the
// component runs the function host on it with its output in the function's log.
TEST_F(CloudAgentTest, RunsAFunctionComponentFromItsCheckedCode) {
  std::string bin = base::path::Join(root_, "alts", "current", "distro", "bin");
  // The host prints the path it was given, prints that file, then sleeps so the component stays
  // running.
  ASSERT_TRUE(base::file::WriteFile(base::path::Join(bin, "fernleaf-flit"),
                                    "#!/bin/sh\necho \"host on $1\"; cat \"$1\"; exec sleep 30\n", 0755));
  std::string params =
      R"({"Pinned":false,"EventSources":[{"Topic":"flit/in","Type":"IOT_NEXUS"}],)"
      R"("LinuxProcessParams":{"IsolationMode":"NoContainer"},"TimeoutInSeconds":60,"MaxIdleTimeInSeconds":60})";
  CloudDeployment d{"d-f", "thing", "ACTIVE", {}};
  d.components.push_back({kNucleusComponent, "2.12.0", "", {}, {}});
  // A function component carries no recipe, only its function's name, version, handler, runtime
  // and parameters.
  d.components.push_back({"fn-comp", "1.0.0", "", {}, CloudFlitFunction{"fn", "1", "a.B::handleRequest", "java8", params}});
  device_->deployments = {d};
  std::string zip = "PK-code";
  // The served hex digest has an extra "x", so the first poll must reject the code.
  device_->functions["d-f/fn-comp"] = {"fn", "1", "a.B::handleRequest", "java8", base::Sha256Hex(zip) + "x", zip};

  agent_->PollOnce();
  auto report = LastReport();
  EXPECT_EQ(report.status, "FAILED");
  EXPECT_NE(report.message.find("the code of function fn does not match its digest"), std::string::npos)
      << report.message;
  EXPECT_FALSE(kernel_->Details("fn-comp"));

  // With the right digest and a new deployment id, the code is stored again under "d-g/fn-comp"
  // because GetFunctionCode looks it up per deployment.
  device_->functions["d-f/fn-comp"].code_sha256 = base::Sha256Hex(zip);
  device_->deployments[0].id = "d-g";
  device_->functions["d-g/fn-comp"] = device_->functions["d-f/fn-comp"];
  agent_->PollOnce();
  report = LastReport();
  EXPECT_EQ(report.status, "") << report.message;
  ASSERT_TRUE(kernel_->Details("fn-comp"));
  EXPECT_EQ(kernel_->Details("fn-comp")->state, "RUNNING");
  std::string artifacts = kernel_->store().ArtifactsDir("fn-comp", "1.0.0");
  // The fetched code is saved as function.zip in the component's artifact directory.
  EXPECT_EQ(base::file::ReadFile(base::path::Join(artifacts, "function.zip")).value_or(""), zip);
  std::string log;
  for (int i = 0; i < 100 && log.find("flit/in") == std::string::npos; ++i) {
    std::this_thread::sleep_for(20ms);
    log = base::file::ReadFile(base::path::Join(root_, "logs", "fn.log")).value_or("");
  }
  // The host was started on flit.json in the same directory, and that file names the handler.
  EXPECT_NE(log.find("host on " + base::path::Join(artifacts, "flit.json")), std::string::npos) << log;
  EXPECT_NE(log.find("\"handler\": \"a.B::handleRequest\""), std::string::npos) << log;
  // Output goes to the function's log, fn.log, not to one named after the component.
  EXPECT_FALSE(base::file::Exists(base::path::Join(root_, "logs", "fn-comp.log")));
}

}  // namespace
}  // namespace standin
