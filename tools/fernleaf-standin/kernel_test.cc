/*
 * Exercises Kernel end to end against a temporary root. Each test writes recipes and artifacts on
 * disk, starts a Kernel through NewKernel, queues local deployments and waits for them with Drain.
 * It then checks component details and the component's log file. The fixture owns the temporary
 * directory and the kernel, and TearDown releases the kernel before removing that directory. Log
 * checks poll because components write on their own schedule.
 */
#include "kernel.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "base/file.h"
#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "nucleus_config.h"

namespace standin {
namespace {

using namespace std::chrono_literals;

// Components are started as an unprivileged user, which only root can do.
class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip, not a failure, when not running as root or when the account is absent, so ordinary
    // machines still pass the suite.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start components as another user";
    if (!ResolvePosixUser("nobody:nogroup")) GTEST_SKIP() << "no user nobody:nogroup";
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array, not a string
    // literal.
    char tmpl[] = "/tmp/standin-kernel-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // mkdtemp creates the directory with mode 0700; widening it to 0755 lets the unprivileged
    // component user reach the root and artifacts below it.
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    root_ = base::path::Join(dir_, "root");
    recipes_ = base::path::Join(dir_, "recipes");
    artifacts_ = base::path::Join(dir_, "artifacts");
    // artifacts_ is not created here; WriteComponent creates each version's directory below it
    // with MkdirAll.
    ASSERT_TRUE(base::file::MkdirAll(root_, 0755));
    ASSERT_TRUE(base::file::MkdirAll(recipes_, 0755));
    log_ = base::log::CreateTextLogger("kernel_test", sink_, base::log::Level::kDebug);
  }
  void TearDown() override {
    // The kernel is released before the directory it runs from is removed.
    kernel_.reset();
    // dir_ stays empty when SetUp skipped before mkdtemp, so nothing is removed then.
    if (!dir_.empty()) (void)base::file::RemoveAll(dir_);
  }

  std::unique_ptr<Kernel> NewKernel() {
    KernelOptions o;
    o.root = root_;
    // The runtime's own component reports this version, as the first test checks.
    o.nucleus_version = "2.12.0";
    o.posix_user = "nobody:nogroup";
    o.log = log_;
    o.stop_timeout = 2000ms;
    auto k = std::make_unique<Kernel>(o);
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value;
    // a failed Start is recorded and the kernel is still returned.
    EXPECT_TRUE(k->Start());
    return k;
  }

  // A component whose Run appends "<tag> <Message>" to its log once per 50 ms.
  void WriteComponent(const std::string& version, const std::string& tag, const std::string& run = "") {
    // The default Run loops forever, calling run.sh with the expanded artifacts path and Message,
    // so the log gains a line about every 50 ms; a non-empty `run` replaces the whole loop. For
    // version 1.0.0 and tag first, the recipe lands in recipes_/c-1.0.0.yaml and the log shows
    // "first hi nobody".
    std::string recipe = base::Sprintf(
        "ComponentName: c\nComponentVersion: '%v'\nComponentConfiguration:\n  DefaultConfiguration:\n"
        "    Message: hi\nManifests:\n  - Lifecycle:\n      Run: %v\n",
        version, run.empty() ? "while true; do sh {artifacts:path}/run.sh '{configuration:/Message}'; sleep 0.05; done"
                             : run);
    ASSERT_TRUE(base::file::WriteFile(base::path::Join(recipes_, "c-" + version + ".yaml"), recipe));
    std::string art = base::path::Join(artifacts_, "c", version);
    ASSERT_TRUE(base::file::MkdirAll(art, 0755));
    // run.sh echoes the tag, its first argument and the effective user name, so one log line shows
    // both the configuration value and who ran it.
    ASSERT_TRUE(base::file::WriteFile(base::path::Join(art, "run.sh"), "echo " + tag + " \"$1\" $(id -un)\n"));
  }

  std::string Deploy(const std::string& version) {
    // Merges the single component c at `version` and removes nothing.
    auto id = kernel_->CreateLocalDeployment(recipes_, artifacts_, {{"c", version}}, {});
    EXPECT_TRUE(id) << (id ? "" : id.error().message());
    // Drain waits for this and every earlier deployment, so callers may read the status right
    // after.
    kernel_->Drain();
    // On error the id is empty, and the EXPECT above has already recorded the failure.
    return id.value_or("");
  }

  // A missing log reads as empty text, so polling before the component's first line simply tries
  // again.
  std::string Log() { return base::file::ReadFile(base::path::Join(root_, "logs", "c.log")).value_or(""); }

  // Waits until the component's log holds `part`.
  bool LogShows(const std::string& part) {
    // 100 tries of 50 ms: about five seconds before giving up.
    for (int i = 0; i < 100; ++i) {
      if (Log().find(part) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  std::string dir_, root_, recipes_, artifacts_;
  std::shared_ptr<base::log::MemorySink> sink_ = std::make_shared<base::log::MemorySink>();
  std::shared_ptr<base::log::Logger> log_;
  std::unique_ptr<Kernel> kernel_;
};

TEST_F(KernelTest, DeploysUpgradesRestoresAndStops) {
  kernel_ = NewKernel();
  // The runtime itself is listed as a component as soon as Start returns, with the version from
  // KernelOptions.
  auto nucleus = kernel_->Details(kNucleusComponent);
  ASSERT_TRUE(nucleus);
  EXPECT_EQ(nucleus->version, "2.12.0");

  WriteComponent("1.0.0", "first");
  std::string id = Deploy("1.0.0");
  EXPECT_EQ(kernel_->GetDeployment(id)->status, "SUCCEEDED");
  auto d = kernel_->Details("c");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->version, "1.0.0");
  EXPECT_EQ(d->state, "RUNNING");
  // Expanded variables, and the component runs as the configured user, not root.
  EXPECT_TRUE(LogShows("first hi nobody"));

  // A new version replaces the running one.
  WriteComponent("2.0.0", "second");
  Deploy("2.0.0");
  EXPECT_EQ(kernel_->Details("c")->version, "2.0.0");
  EXPECT_TRUE(LogShows("second hi nobody"));

  // The same version with a changed artifact is a change too.
  WriteComponent("2.0.0", "third");
  // Same version 2.0.0 again, but run.sh now prints third; the redeploy has to pick up the changed
  // artifact.
  Deploy("2.0.0");
  EXPECT_TRUE(LogShows("third hi nobody"));

  // A changed recipe without artifacts runs with the artifacts already there.
  ASSERT_TRUE(base::file::RemoveAll(base::path::Join(artifacts_, "c", "2.0.0")));
  std::string recipe = base::file::ReadFile(base::path::Join(recipes_, "c-2.0.0.yaml")).value();
  ASSERT_TRUE(base::file::WriteFile(base::path::Join(recipes_, "c-2.0.0.yaml"),
                                    base::ReplaceAll(recipe, "Message: hi", "Message: changed")));
  // The deployment carries only the recipe, so the expected line "third changed" is the old run.sh
  // with the new Message.
  Deploy("2.0.0");
  EXPECT_TRUE(LogShows("third changed nobody"));

  // StopComponent keeps the entry with state FINISHED, and Restart brings it back to RUNNING.
  ASSERT_TRUE(kernel_->StopComponent("c"));
  EXPECT_EQ(kernel_->Details("c")->state, "FINISHED");
  ASSERT_TRUE(kernel_->Restart("c"));
  EXPECT_EQ(kernel_->Details("c")->state, "RUNNING");

  // A restarted runtime brings back what was deployed.
  kernel_->Shutdown();
  kernel_ = NewKernel();
  auto again = kernel_->Details("c");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->version, "2.0.0");
  EXPECT_EQ(again->state, "RUNNING");

  // Empty recipe and artifact directories are accepted when the deployment only removes.
  auto removed = kernel_->CreateLocalDeployment("", "", {}, {"c"});
  ASSERT_TRUE(removed);
  kernel_->Drain();
  EXPECT_FALSE(kernel_->Details("c"));
}

TEST_F(KernelTest, RefusesWhatCannotBeDeployed) {
  kernel_ = NewKernel();
  // No recipe of that version: refused before anything is queued.
  auto missing = kernel_->CreateLocalDeployment(recipes_, artifacts_, {{"c", "9.9.9"}}, {});
  // The error comes back from CreateLocalDeployment itself; no id is returned and nothing is
  // queued.
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("no recipe of c version 9.9.9"), std::string::npos);

  // The runtime cannot turn itself into another version.
  auto other = kernel_->CreateLocalDeployment("", "", {{kNucleusComponent, "3.0.0"}}, {});
  // Here the call succeeds and queues; the refusal shows only in the deployment record after
  // Drain.
  ASSERT_TRUE(other);
  kernel_->Drain();
  auto rec = kernel_->GetDeployment(*other);
  EXPECT_EQ(rec->status, "FAILED");
  EXPECT_NE(rec->message.find("cannot change itself to version 3.0.0"), std::string::npos);

  // A symbolic link in the artifacts could expose root's files to the component user.
  WriteComponent("1.0.0", "x");
  // The link is created inside the staged version directory; the whole deployment is refused and
  // no c entry appears.
  ASSERT_EQ(::symlink("/etc/shadow", base::path::Join(artifacts_, "c", "1.0.0", "secret").c_str()), 0);
  auto linked = kernel_->CreateLocalDeployment(recipes_, artifacts_, {{"c", "1.0.0"}}, {});
  ASSERT_FALSE(linked);
  EXPECT_NE(linked.error().message().find("symbolic link"), std::string::npos);
  EXPECT_FALSE(kernel_->Details("c"));
}

TEST_F(KernelTest, ARunStepThatKeepsFailingEndsBroken) {
  kernel_ = NewKernel();
  // Run prints one line and exits with status 3 each time it is started.
  WriteComponent("1.0.0", "x", "echo failing; exit 3");
  Deploy("1.0.0");
  std::string state;
  // Polls up to 100 times at 20 ms intervals, about two seconds, for BROKEN.
  for (int i = 0; i < 100 && state != "BROKEN"; ++i) {
    state = kernel_->Details("c")->state;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(state, "BROKEN");
  // The first run and three restarts.
  std::string log = Log();
  size_t runs = 0;
  // Each search resumes one past the previous hit, and each run writes the word once, so the count
  // equals the number of runs.
  for (size_t p = log.find("failing"); p != std::string::npos; p = log.find("failing", p + 1)) ++runs;
  EXPECT_EQ(runs, 4u);
}

}  // namespace
}  // namespace standin
