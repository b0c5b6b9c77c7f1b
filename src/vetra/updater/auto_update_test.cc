// The auto-update against a real installation tree: the suite's real probe program, the
// store on LMDB, the emulated test-suite service, and suite archives served by the emulator.
#include "vetra/updater/auto_update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/crypto.h"
#include "base/file.h"
#include "base/format.h"
#include "base/log.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/time.h"
#include "nimbus-emulator/emulator.h"
#include "nimbus-emulator/testing.h"
#include "nimbus/credentials.h"
#include "util/testing/zip_fixture.h"
#include "vetra/releases/update_check.h"
#include "vetra/store/db_manager.h"
#include "vetra/updater/fs.h"
#include "vetra/updater/product_version.h"
#include "vetra/updater/tar_fixture.h"

namespace updater {
namespace {

using nlohmann::json;
using testing::TarEntry;

// Gives the permission bits of a path, such as 0755, or -1 when stat fails, so a missing file
// never matches an expected mode.
int Mode(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Every file and folder below `root` with its content: what must not change.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    std::string rel = std::filesystem::relative(e.path(), root).string();
    // Keys are paths relative to root; folders map to "<dir>" and files that can't be read map to
    // "<unreadable>". Comparing two snapshots therefore catches entries that were added, removed
    // or changed.
    out[rel] = e.is_directory() ? "<dir>" : base::file::ReadFile(e.path().string()).value_or("<unreadable>");
  }
  return out;
}

// Answers prompts from a list; an exhausted list behaves like the console's time-out.
struct ScriptedPrompt {
  // Each call of the prompter takes the next answer, in order.
  explicit ScriptedPrompt(std::deque<std::string> a = {}) : answers(std::move(a)) {}
  std::deque<std::string> answers;
  std::vector<std::string> asked;
  releases::Prompter Prompter() {
    return [this](const std::string& q) -> base::Result<std::string> {
      // Every question is recorded, including those asked after the list ran out, so tests can
      // count prompts.
      asked.push_back(q);
      // Same kind and message as the console's time-out; PromptUserForResponse turns this into the
      // answer "n".
      if (answers.empty()) return base::Err(base::ErrorKind::kTimedOut, kPromptTimedOut);
      std::string a = answers.front();
      answers.pop_front();
      return a;
    };
  }
};

// The user's files, made for suite 1.0.0.
const json kUserConfig = {{"log", {{"location", "../results"}}},
                          {"configFiles", {{"root", "../configs"}, {"device", "../configs/device.json"}}},
                          {"testPath", "../tests/"},
                          {"reportPath", "../my-results"},
                          {"auth", {{"method", "environment"}}},
                          {"legacyOption", "x"}};
// A device with ssh password credentials; the user's file lists two of these.
json Device(const std::string& id, const std::string& ip) {
  return {{"id", id},
          {"connectivity",
           {{"protocol", "ssh"},
            {"ip", ip},
            {"auth", {{"method", "password"}, {"credentials", {{"user", "qa"}, {"password", "s3cret"}}}}}}}};
}
// The user's device file: one pool with a single feature and two devices, neither with a port.
const json kUserDevice = json::array({{{"id", "pool"},
                                       {"sku", "my-sku"},
                                       {"features", json::array({{{"name", "arch"}, {"value", "arm64"}}})},
                                       {"devices", json::array({Device("dut1", "10.0.0.1"), Device("dut2", "10.0.0.2")})}}});

// The templates of the two suites, as the service sends them.
const json kOldConfigTemplate = {{"log", {{"location", "../results"}}},
                                 {"configFiles", {{"root", "../configs"}, {"device", "../configs/device.json"}}},
                                 {"testPath", "../tests/"},
                                 {"reportPath", "../results"},
                                 {"auth", {{"method", "environment"}}},
                                 {"legacyOption", ""}};
// Differs from the old template by dropping legacyOption and adding nimbusRegion; the migration
// test expects exactly this change in the user's file.
const json kNewConfigTemplate = {{"log", {{"location", "../results"}}},
                                 {"configFiles", {{"root", "../configs"}, {"device", "../configs/device.json"}}},
                                 {"testPath", "../tests/"},
                                 {"reportPath", "../results"},
                                 {"auth", {{"method", "environment"}}},
                                 {"nimbusRegion", "us-west-2"}};
// Template devices carry an empty password, and the newer template adds port 22.
json TemplateDevice(bool withPort) {
  json d = Device("dut", "127.0.0.1");
  d["connectivity"]["auth"]["credentials"]["password"] = "";
  if (withPort) d["connectivity"]["port"] = 22;
  return d;
}
// Both templates list arch and ml features; the newer one also lists an os feature.
json DeviceTemplate(bool newer) {
  json features = json::array({{{"name", "arch"}, {"value", "x86_64"}}, {{"name", "ml"}, {"value", "no"}}});
  if (newer) features.push_back({{"name", "os"}, {"value", "linux"}});
  return json::array(
      {{{"id", "pool"}, {"sku", "sku"}, {"features", features}, {"devices", json::array({TemplateDevice(newer)})}}});
}
const json kOldUserDataTemplate = {{"FernleafNucleusZip", ""}, {"sourcePath", ""}, {"extraOldKey", 0}};
// Drops extraOldKey from the old template and adds TesRoleName.
const json kNewUserDataTemplate = {{"FernleafNucleusZip", ""}, {"sourcePath", ""}, {"TesRoleName", "VetraRole"}};

// The four templates are sent as JSON text inside the reply, not as nested objects.
json Templates(bool newer) {
  return {{"Config", (newer ? kNewConfigTemplate : kOldConfigTemplate).dump()},
          {"Device", DeviceTemplate(newer).dump()},
          {"Resource", "[]"},
          {"UserData", (newer ? kNewUserDataTemplate : kOldUserDataTemplate).dump()}};
}

class AutoUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // All console logging goes to the memory sink at debug level, so tests can search its text.
    base::log::SetDefaultLogger(log_);
    base::log::Console()->SetLevel(base::log::Level::kDebug);
    root_ = base::path::Join(dir_.path(), "install");
    bin_ = root_ + "/bin";
    configs_ = root_ + "/configs";
    tests_ = root_ + "/tests";
    for (const auto& d : {bin_, configs_, tests_}) ASSERT_TRUE(base::file::MkdirAll(d));
    Write(root_ + "/version", "4.1.0\n");
    Write(configs_ + "/config.json", kUserConfig.dump(4));
    Write(configs_ + "/device.json", kUserDevice.dump(4), 0600);
    Write(configs_ + "/resource.json", "[]");
    Write(configs_ + "/id_rsa", "-----BEGIN KEY-----\n", 0600);
    // Points at the zip written next; the existing comment in the first test says the probe reads
    // the product version from it.
    userData_ = {{"FernleafNucleusZip", root_ + "/nucleus.zip"}, {"sourcePath", "/home/qa/src"}, {"extraOldKey", 7}};
    Write(configs_ + "/userdata.json", userData_.dump(4), 0600);
    ASSERT_TRUE(util::testing::WriteZip(root_ + "/nucleus.zip",
                                        {{"conf/nucleus-build.properties", "nucleus.version=2.4.0\n"}}));
    // The installed suite 1.0.0, with the real probe program.
    for (const auto& e : SuiteEntries("1.0.0", true)) {
      std::string p = base::path::Join(tests_, e.name);
      ASSERT_TRUE(base::file::MkdirAll(base::path::Dir(p)));
      Write(p, e.content, e.mode);
    }

    // Loading writes the default state machine into a suite folder once; do it before any
    // test takes a snapshot of the tests folder.
    ASSERT_TRUE(suite::NewSuiteManager(tests_));

    // The configuration is a shared instance. Resetting it before and after each test makes
    // Instance read this test's files through the bin folder, whose "../" paths lead into the
    // installation.
    config::ResetForTest();
    auto c = config::Instance(bin_, false);
    ASSERT_TRUE(c) << c.error().message();
    config_ = *c;
    // The suite-version record starts empty, so the first Upgrade in a test records FLV2Q_1.0.0.
    auto record = store::NewExecTestSuiteVersionDb(root_ + "/internal/db");
    ASSERT_TRUE(record) << record.error().message();
    record_ = *record;

    ASSERT_TRUE(emu_.Start());
    UpdaterSettings s;
    s.binDir = bin_;
    // Service requests go to the emulator, signed with the emulator's fixed test keys.
    s.service = releases::ServiceSettings{emu_.BaseUrl() + "/prod", "vetra", "us-west-2", nullptr, nullptr};
    s.credentials = [](const std::string&, const std::string&) -> base::Result<nimbus::Credentials> {
      return nimbus::NewStaticCredentials(emulator::kTestKeyId, emulator::kTestSecret);
    };
    s.hostOs = "linux";
    // The clock is fixed so that the test can compute the name of the backup folder.
    s.now = [this] { return now_; };
    updater_ = NewTestSuiteAutoUpdate(record_, s);
  }
  void TearDown() override {
    emu_.Stop();
    // Each open store instance is killed, so the next test opens its own.
    for (auto& db : store::GetInstances()) (void)db->Kill(false);
    config::ResetForTest();
    base::log::SetDefaultLogger(base::log::StdoutSink());
  }

  // Chmod sets the mode again after the write, so the file has exactly `mode` for the Mode checks.
  void Write(const std::string& path, const std::string& text, int mode = 0644) {
    ASSERT_TRUE(base::file::WriteFile(path, text, mode));
    ASSERT_TRUE(fs::Chmod(path, mode));
  }

  // A suite folder with a probe program in it: the installed suite gets the real one, archives
  // a small script (the tests never run a downloaded suite's probe).
  static std::vector<TarEntry> SuiteEntries(const std::string& version, bool realProbe = false) {
    // The top folder is named FLV2Q_<version>; the download expects a folder of that name in the
    // archive.
    const std::string top = "FLV2Q_" + version + "/suite/";
    return {
        testing::File(top + "suite.json",
         json({{"id", "FLV2Q_" + version}, {"title", "q"}, {"details", "d"}, {"userDataRequired", false},
               {"version", version}})
             .dump()),
        testing::File(top + "g1/group.json", R"({"id":"G","title":"g","details":"d"})"),
        testing::File(top + "g1/t1/test.json",
         R"({"id":"T","title":"t","details":"d","execution":{"timeout":1000,)"
         R"("linux":{"cmd":"./run.sh"},"mac":{"cmd":"./run.sh"},"win":{"cmd":"run.exe"}}})"),
        testing::File(top + "vetraprobe",
                      realProbe ? base::file::ReadFile(VETRAPROBE_BINARY).value_or("") : "#!/bin/sh\necho 2.4.0\n",
                      0755),
    };
  }

  // Puts an archive on the emulator; returns its download address.
  std::string Serve(const std::string& name, const std::vector<TarEntry>& entries) {
    auto bytes = testing::TarGzBytes(entries);
    EXPECT_TRUE(bytes) << bytes.error().message();
    // Each served archive overwrites archiveSha256_, so it holds the digest of the archive served
    // last.
    archiveSha256_ = base::Sha256Hex(*bytes);
    EXPECT_TRUE(admin().Post("/_emu/archives/" + name, *bytes));
    return emu_.BaseUrl() + "/_emu/archives/" + name;
  }
  std::string ServeNewSuite() { return Serve("FLV2Q_1.1.0.tar.gz", SuiteEntries("1.1.0")); }

  // The service's answer: a newer suite 1.1.0 at `uri`.
  void Reply(const std::string& uri, bool supported = true, bool critical = false, const std::string& sha256 = "",
             const std::string& version = "1.1.0") {
    json latest = {{"Version", version}, {"DownloadUri", uri}, {"ConfigFiles", Templates(true)}};
    // An empty digest leaves the Sha256 field out of the reply.
    if (!sha256.empty()) latest["Sha256"] = sha256;
    // The current suite is 1.0.0 with the old templates; `supported` and `critical` set its flags.
    json body = {{"Success", true},
                 {"LatestTestSuite", latest},
                 {"LatestTg", {{"Version", "4.1.0"}}},
                 {"CurrentTestSuite",
                  {{"Version", "1.0.0"},
                   {"Supported", supported},
                   {"HasCriticalIssue", critical},
                   {"ConfigFiles", Templates(false)}}}};
    ASSERT_TRUE(admin().SetTestSuiteReply(json({{"operation", "testsuite"}, {"body", body}}).dump()));
  }

  base::Result<TestSuiteUpdateReturn> Upgrade(ScriptedPrompt& prompt, const std::string& cliAnswer = "") {
    // A fresh suite manager for each call, so suites installed by an earlier call are found.
    auto suites = suite::NewSuiteManager(tests_);
    EXPECT_TRUE(suites) << suites.error().message();
    // Every call requests FLV2Q 1.0.0, so the current suite stays 1.0.0 in later calls while the
    // record moves on.
    TestSuiteUpdateInfo info{"FLV2Q", "pool", "1.0.0", "userdata.json"};
    return updater_->Upgrade(info, *config_, **suites, metrics_, DownloadHandle{prompt.Prompter(), cliAnswer});
  }

  emulator::AdminClient admin() { return emulator::AdminClient(emu_.BaseUrl()); }
  // Sums the download counters of all served archives.
  int64_t Downloads() {
    json list = json::parse(admin().Get("/_emu/archives").value_or("[]"));
    int64_t n = 0;
    for (const auto& f : list) n += f["downloads"].get<int64_t>();
    return n;
  }
  std::string Recorded() { return record_->StatPreviousTestSuiteVersion().value_or("<none>"); }
  json ReadJson(const std::string& p) { return json::parse(base::file::ReadFile(p).value_or("null")); }

  util::testing::TempDir dir_;
  std::shared_ptr<base::log::MemorySink> log_ = std::make_shared<base::log::MemorySink>();
  std::string root_, bin_, configs_, tests_, archiveSha256_;
  json userData_;
  std::shared_ptr<config::Config> config_;
  std::shared_ptr<store::ExecTestSuiteVersionInterface> record_;
  emulator::Emulator emu_{emulator::EmulatorOptions{}};
  metrics::RecordingMetrics metrics_;
  base::Clock::time_point now_ = base::Clock::from_time_t(1767225600);  // 2026-01-01
  std::unique_ptr<TestSuiteAutoUpdate> updater_;
};

TEST_F(AutoUpdateTest, YesInstallsTheNewSuiteAndMigratesTheConfiguration) {
  // archiveSha256_ is passed by reference and read inside Reply, after ServeNewSuite has stored
  // the digest, whatever order the arguments are evaluated in.
  Reply(ServeNewSuite(), true, false, archiveSha256_);
  const auto before = Snapshot(configs_);
  ScriptedPrompt prompt{{"y"}};
  auto r = Upgrade(prompt);
  ASSERT_TRUE(r) << r.error().message() << "\n" << log_->Text();
  EXPECT_EQ(r->SuiteID, "FLV2Q");
  EXPECT_EQ(r->SuiteVersion, "1.1.0");
  EXPECT_TRUE(r->QualificationRun);
  // One question: the download succeeded at once, so no retry was asked. The wording is the one
  // for a suite that isn't installed and has no critical issue.
  ASSERT_EQ(prompt.asked.size(), 1u);
  EXPECT_NE(prompt.asked[0].find("Would you like to download it? (y/n)\n (\"y\" to download \"FLV2Q_1.1.0\""),
            std::string::npos)
      << prompt.asked[0];

  // The service was asked with the version the suite's probe read from the runtime zip.
  json log = json::parse(admin().Log().value());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["query"], json({{"HostOs", "linux"},
                                   {"ProductVersion", "2.4.0"},
                                   {"TestSuiteType", "FLV2Q"},
                                   {"TestSuiteVersion", "1.0.0"},
                                   {"TgVersion", "4.1.0"}}));

  // The new suite is installed, loadable and runnable.
  auto suites = suite::NewSuiteManager(tests_);
  ASSERT_TRUE(suites);
  EXPECT_TRUE((*suites)->SearchSuites("FLV2Q", "1.1.0"));
  // The old suite stays installed beside the new one.
  EXPECT_TRUE((*suites)->SearchSuites("FLV2Q", "1.0.0"));
  EXPECT_EQ(Mode(tests_ + "/FLV2Q_1.1.0/suite/vetraprobe"), 0755);
  auto entries = base::file::ListDir(tests_);
  ASSERT_TRUE(entries);
  // No dot-named leftovers of the download or the extraction remain in the tests folder.
  for (const auto& e : *entries) EXPECT_FALSE(e.name.starts_with(".")) << e.name;

  // Every old file is backed up, owner-only; nothing the user keeps is deleted.
  const std::string backup =
      configs_ + "/config_backup/FLV2Q_1.0.0_" + base::FormatLocal(now_, "%Y-%m-%d-%H-%M-%S");
  EXPECT_EQ(Mode(backup), 0700);
  for (const char* f : {"config.json", "device.json", "resource.json", "userdata.json", "id_rsa"}) {
    SCOPED_TRACE(f);
    EXPECT_EQ(base::file::ReadFile(backup + "/" + f).value_or("?"), before.at(f));
    // Every backup is owner-only, even resource.json, which was written with mode 0644.
    EXPECT_EQ(Mode(backup + "/" + f), 0600);
  }
  EXPECT_EQ(base::file::ReadFile(configs_ + "/id_rsa").value_or("?"), "-----BEGIN KEY-----\n");

  // The migrated files keep the user's values in the new template's shape.
  json wantDevice = kUserDevice;
  // The user's values are kept, and the os feature and port 22, which are new in the newer
  // template, are added. The ml feature, listed in both templates, is not added.
  wantDevice[0]["features"] = json::array({{{"name", "arch"}, {"value", "arm64"}}, {{"name", "os"}, {"value", "linux"}}});
  for (auto& d : wantDevice[0]["devices"]) d["connectivity"]["port"] = 22;
  EXPECT_EQ(ReadJson(configs_ + "/device.json"), wantDevice);
  EXPECT_EQ(Mode(configs_ + "/device.json"), 0600);
  // extraOldKey, which the new template lacks, is dropped; TesRoleName is added with its template
  // value.
  EXPECT_EQ(ReadJson(configs_ + "/userdata.json"),
            json({{"FernleafNucleusZip", root_ + "/nucleus.zip"}, {"sourcePath", "/home/qa/src"}, {"TesRoleName", "VetraRole"}}));
  json wantConfig = kUserConfig;
  wantConfig.erase("legacyOption");
  wantConfig["nimbusRegion"] = "us-west-2";
  EXPECT_EQ(ReadJson(configs_ + "/config.json"), wantConfig);
  // The written file has sorted keys and two-space indentation, unlike the four-space file the
  // user had; auth is alphabetically the first key.
  EXPECT_TRUE(base::file::ReadFile(configs_ + "/config.json")->starts_with("{\n  \"auth\": {\n"));

  // The shared configuration was reloaded, and the store names the suite the files are for.
  EXPECT_EQ(config_->NimbusRegion, "us-west-2");
  EXPECT_EQ(Recorded(), "FLV2Q_1.1.0");
  auto pings = metrics_.Collected();
  ASSERT_EQ(pings.size(), 1u);
  EXPECT_EQ(pings[0]->Name(), "test_suite_update_status");
  const auto& dims = pings[0]->GetDimensions();
  EXPECT_EQ(std::get<bool>(dims.at({"isSuiteUpdated", metrics::DimensionKind::kBool})), true);
  EXPECT_EQ(std::get<std::string>(dims.at({"suiteLatestVersion", metrics::DimensionKind::kText})), "FLV2Q_1.1.0");
  EXPECT_EQ(Downloads(), 1);

  // A second run over the same request finds the suite installed and the files migrated.
  const auto configsAfter = Snapshot(configs_);
  const auto testsAfter = Snapshot(tests_);
  ScriptedPrompt again{{"y"}};
  auto second = Upgrade(again);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->SuiteVersion, "1.1.0");
  ASSERT_EQ(again.asked.size(), 1u);
  EXPECT_NE(again.asked[0].find("Would you like to continue execution with the new version?"), std::string::npos);
  EXPECT_EQ(Downloads(), 1);
  EXPECT_EQ(Snapshot(configs_), configsAfter);
  // Only the entry count of the tests folder is compared.
  EXPECT_EQ(Snapshot(tests_).size(), testsAfter.size());
}

TEST_F(AutoUpdateTest, DecliningTheNewSuite) {
  // A critical current suite makes "n" an error. An unsupported suite continues without
  // qualification, whether "N" is typed or "n" comes from the command line. A time-out counts as
  // "n", and three invalid answers use up every try.
  const struct {
    const char* name;
    bool supported, critical;
    std::deque<std::string> answers;
    std::string cli;
    std::string wantError;  // empty: the run continues with the installed suite
    bool wantQualification;
  } cases[] = {
      {"critical issue", false, true, {"n"}, "",
       "we do not recommend executing the selected test suite as it has critical issues. Stopping execution. Please "
       "use latest test suite version",
       false},
      {"unsupported, typed", false, false, {"N"}, "", "", false},
      {"unsupported, command line", false, false, {}, "n", "", false},
      {"supported, no answer in time", true, false, {}, "", "", true},
      {"three invalid answers", true, false, {"maybe", "x", "q"}, "",
       "the choice made (input provided \"q\") is not valid, halting run", true},
  };
  // All cases share one served archive and one installation, and none of them may change it.
  const std::string uri = ServeNewSuite();
  const auto configs = Snapshot(configs_);
  const auto tests = Snapshot(tests_);
  // Each case declines, so the record stays at 1.0.0 and previous equals current: nothing is
  // migrated.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply(uri, c.supported, c.critical);
    ScriptedPrompt prompt{c.answers};
    auto r = Upgrade(prompt, c.cli);
    if (!c.wantError.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.wantError);
    } else {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->SuiteVersion, "1.0.0");
      EXPECT_EQ(r->QualificationRun, c.wantQualification);
      EXPECT_EQ(Recorded(), "FLV2Q_1.0.0");
    }
    // One prompt per scripted answer, or a single timed-out prompt when the list is empty; a
    // command-line answer means no prompt is asked.
    if (c.cli.empty()) EXPECT_EQ(prompt.asked.size(), std::max<size_t>(c.answers.size(), 1));
    else EXPECT_TRUE(prompt.asked.empty());
    EXPECT_EQ(Downloads(), 0);
    EXPECT_EQ(Snapshot(configs_), configs);
    EXPECT_EQ(Snapshot(tests_), tests);
  }
  const std::string text = log_->Text();
  EXPECT_NE(text.find("Selected combination of test suite version, product version, and VETRA version cannot be used "
                      "for device qualification"),
            std::string::npos);
  EXPECT_NE(text.find("********* Execution will continue, but, qualification report will not be generated *********"),
            std::string::npos);
  // The command-line case logs its forced answer.
  EXPECT_NE(text.find("Using the forced response \"n\" set via CLI input"), std::string::npos) << text;
}

TEST_F(AutoUpdateTest, FailedDownloadLeavesTheInstallationUntouched) {
  const std::string outside = root_ + "/escaped";
  auto suite = SuiteEntries("1.1.0");
  // Inserts one extra entry after the first of the new suite's entries.
  auto with = [&](TarEntry extra) {
    auto entries = suite;
    entries.insert(entries.begin() + 1, extra);
    return entries;
  };
  // Seven download failures: a missing archive, plain http to a host other than the loopback, a
  // wrong digest, and entries that leave the destination through "..", through an absolute path or
  // through a symlink. The last is an archive whose folder belongs to another suite.
  const struct {
    const char* name;
    std::function<std::string()> serve;  // the download address
    std::string sha256;                  // "" or a wrong digest
    std::string wantError;               // part of the error
  } cases[] = {
      {"not found", [&] { return emu_.BaseUrl() + "/_emu/archives/missing.tar.gz"; }, "",
       "latest test suite download failed with error : unexpected status 404"},
      {"plain http off the loopback", [] { return std::string("http://suites.example/FLV2Q_1.1.0.tar.gz"); }, "",
       "refusing plain http"},
      {"digest mismatch", [&] { return ServeNewSuite(); }, std::string(64, '0'), "does not match"},
      {"parent entry", [&] { return Serve("a.tar.gz", with(testing::File("../escaped", "x"))); }, "", "outside the destination"},
      {"absolute entry", [&] { return Serve("b.tar.gz", with(testing::File(outside, "x"))); }, "", "absolute path"},
      {"link out", [&] { return Serve("c.tar.gz", with(testing::Symlink("FLV2Q_1.1.0/l", "../../escaped"))); },
       "", "outside the destination"},
      {"archive of another suite",
       [&] {
         // The archive's top folder is FLV2Q_1.0.0, the installed suite's, with different
         // suite.json content; the snapshot check shows that the installed suite is left as it
         // was.
         auto other = SuiteEntries("1.0.0");
         other[0].content = "overwritten";
         return Serve("d.tar.gz", other);
       },
       "", "holds no folder FLV2Q_1.1.0"},
  };
  const auto configs = Snapshot(configs_);
  const auto tests = Snapshot(tests_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply(c.serve(), true, false, c.sha256);
    // The first "y" download fails and the retry question gets the second "y", which fails again
    // and ends the run.
    ScriptedPrompt prompt{{"y", "y"}};
    auto r = Upgrade(prompt);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find(c.wantError), std::string::npos) << r.error().message();
    // Exactly two prompts, since only one retry is offered.
    ASSERT_EQ(prompt.asked.size(), 2u);
    EXPECT_EQ(prompt.asked[1], "Would you like to retry (y/n)?");
    EXPECT_EQ(Snapshot(tests_), tests);
    EXPECT_EQ(Snapshot(configs_), configs);
    // Nothing was written outside the tests folder.
    EXPECT_FALSE(base::file::Exists(outside));
  }
}

TEST_F(AutoUpdateTest, ServiceSendingABadVersionChangesNothing) {
  // The version "../../escaped" makes the service query fail, which the update treats like an
  // unreachable service: no prompt, no download, and the run stays on suite 1.0.0.
  Reply(ServeNewSuite(), true, false, "", "../../escaped");
  ScriptedPrompt prompt{{"y"}};
  auto r = Upgrade(prompt);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->SuiteVersion, "1.0.0");
  EXPECT_TRUE(prompt.asked.empty());
  EXPECT_EQ(Downloads(), 0);
  EXPECT_NE(log_->Text().find("Unable to auto-update, connection failed. Resuming execution ..."), std::string::npos);
}

TEST_F(AutoUpdateTest, MergeFailureLeavesTheTemplateAndStopsOnce) {
  json oneDevice = kUserDevice;
  // The template lists one device, so merging this empty list fails with an error of the invalid
  // kind.
  oneDevice[0]["devices"] = json::array();  // fewer devices than the template lists
  Write(configs_ + "/device.json", oneDevice.dump(4), 0600);
  Reply(ServeNewSuite());
  ScriptedPrompt prompt{{"y"}};
  auto r = Upgrade(prompt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "generating config files failed:\n\tdocument structure is not consistent");
  EXPECT_TRUE(r.error().Is(base::ErrorKind::kInvalid));
  // The device file that failed is replaced by the newer template's compact text, for the user to
  // fill in.
  EXPECT_EQ(base::file::ReadFile(configs_ + "/device.json").value_or("?"), DeviceTemplate(true).dump());
  // The user data keeps the user's value.
  EXPECT_EQ(ReadJson(configs_ + "/userdata.json")["sourcePath"], "/home/qa/src");
  EXPECT_EQ(Recorded(), "FLV2Q_1.1.0");  // the restart after editing does not migrate again
  EXPECT_NE(log_->Text().find("please populate the template file with data and restart tool"), std::string::npos);
}

// A suite without a probe, or of a product the update does not know, is not updated; the
// update passes over that error quietly.
TEST_F(AutoUpdateTest, SuitesWithoutAProbeOrAKnownProductAreUnsupported) {
  // A suite with the unknown product id XYZ, whose probe would answer.
  ASSERT_TRUE(base::file::MkdirAll(tests_ + "/XYZ_1.0.0/suite"));
  Write(tests_ + "/XYZ_1.0.0/suite/vetraprobe", "#!/bin/sh\necho 1.0.0\n", 0755);
  // A reader of its own, separate from the one inside updater_.
  auto reader = NewProductVersionReader({std::chrono::seconds(10), "linux"});
  // FLV2Q_9.9.9 is not installed and so has no probe; XYZ has a probe but no known product. Both
  // give kProductNotSupported of the unsupported kind, which Upgrade passes over without a
  // warning.
  for (const char* suite : {"FLV2Q_9.9.9", "XYZ_1.0.0"}) {
    auto parts = base::Split(suite, "_");
    auto v = reader->GetProductVersion(parts[0], parts[1], "", "userdata.json", *config_);
    ASSERT_FALSE(v) << suite;
    EXPECT_EQ(v.error().message(), kProductNotSupported) << suite;
    EXPECT_TRUE(v.error().Is(base::ErrorKind::kUnsupported)) << suite;
  }
}

// Where every line of the runner-update check and of the suite auto-update goes: the console
// logger (standard output and test_manager.log) for all of them, except the suite-name lookup,
// which writes to test_manager.log alone.
TEST_F(AutoUpdateTest, LogLinesReachTheirLoggers) {
  auto testManager = std::make_shared<base::log::MemorySink>();
  // A second logger under the test-manager log name captures the lines meant for that file alone.
  base::log::CreateTextLogger(base::log::kTestManagerLog, testManager, base::log::Level::kDebug);

  // Runner-update check: a newer runner declined on the command line, then a failing service.
  releases::UpdateCheckSettings check;
  check.service = releases::ServiceSettings{emu_.BaseUrl() + "/prod", "vetra", "us-west-2", nullptr, nullptr};
  check.credentials = [](const std::string&, const std::string&) -> base::Result<nimbus::Credentials> {
    return nimbus::NewStaticCredentials(emulator::kTestKeyId, emulator::kTestSecret);
  };
  std::ostringstream out;
  check.out = &out;
  ASSERT_TRUE(admin().SetTestSuiteReply(
      json({{"operation", "latestvetra"}, {"body", {{"Success", true}, {"LatestTg", {{"Version", "99.0.0"}}}}}}).dump()));
  // "n" on the command line declines the newer runner; the announcement goes to `out`.
  EXPECT_FALSE(releases::ChooseToUpdateVETRA(check, *config_, nullptr, "n"));
  EXPECT_NE(out.str().find("Newer version of Nimbus Vetra (VETRA) is available"), std::string::npos) << out.str();
  // The next latestvetra request fails once with status 500.
  ASSERT_TRUE(admin().Script(R"({"service":"testsuite","operation":"latestvetra","status":500,"count":1})"));
  EXPECT_FALSE(releases::ChooseToUpdateVETRA(check, *config_, nullptr, "n"));

  // Suite auto-update: the service unreachable; a broken archive, then keeping an unsupported
  // suite; the newer suite installed and the configuration migrated; a migration that fails.
  ASSERT_TRUE(admin().Script(R"({"service":"testsuite","operation":"testsuite","status":500,"count":1})"));
  ScriptedPrompt none;
  ASSERT_TRUE(Upgrade(none));
  // An archive with an entry leaving the destination, offered as the successor of an unsupported
  // suite.
  Reply(Serve("bad.tar.gz", [] {
          auto e = SuiteEntries("1.1.0");
          e.insert(e.begin() + 1, testing::File("../escaped", "x"));
          return e;
        }()),
        false);
  // The first "y" fails during extraction, and the retry question gets "n": the unsupported suite
  // is kept without qualification.
  ScriptedPrompt retryThenKeep{{"y", "n"}};
  ASSERT_TRUE(Upgrade(retryThenKeep));
  // This time the archive's digest matches, and "y" installs 1.1.0 and migrates the files.
  Reply(ServeNewSuite(), true, false, archiveSha256_);
  ScriptedPrompt yes{{"y"}};
  auto installed = Upgrade(yes);
  ASSERT_TRUE(installed) << installed.error().message();
  // An empty device list makes the next migration fail.
  json noDevices = kUserDevice;
  noDevices[0]["devices"] = json::array();
  Write(configs_ + "/device.json", noDevices.dump(4), 0600);
  // The request still names 1.0.0 while the record names 1.1.0, so accepting 1.2.0 merges again
  // and fails.
  Reply(Serve("FLV2Q_1.2.0.tar.gz", SuiteEntries("1.2.0")), true, false, archiveSha256_, "1.2.0");
  ScriptedPrompt unused;
  EXPECT_FALSE(Upgrade(unused, "y"));

  // Each line is searched anywhere in its logger's text; the order of the list is not checked.
  const struct {
    const char* line;  // the start of the message
    const char* level;
    bool console;  // else test_manager.log alone
  } lines[] = {
      {"Getting test suite name", "info", false},
      {"Automatic updates are supported for this release of VETRA, checking for updates.", "info", true},
      {"Failed to get latest VETRA version information: ", "debug", true},
      {"Using product version \"2.4.0\"", "info", true},
      {"VETRA test suite auto-update is supported for this test suite, checking for updates.", "info", true},
      {"Unable to auto-update, connection failed. Resuming execution ...", "info", true},
      {"Current test suite cannot be used for qualification, Please use the latest test suite", "info", true},
      {"Downloading latest test suite FLV2Q_1.1.0 ...", "info", true},
      {"Extracting downloaded latest test suite failed with error : ", "info", true},
      {"Hence cleaning up downloaded test suite at temporary folder : ", "info", true},
      {"Failed to auto-update with error: ", "info", true},
      {"Selected combination of test suite version, product version, and VETRA version cannot be used for device "
       "qualification",
       "warning", true},
      {"Please refer to (", "warning", true},
      {"********* Execution will continue, but, qualification report will not be generated *********", "warning", true},
      {"Using test suite \"FLV2Q_1.0.0\" for execution", "info", true},
      {"Test suite download completed. Extracting the test suite into \"tests\" directory.", "info", true},
      {"Download and extraction of latest test suite FLV2Q_1.1.0 completed successfully", "info", true},
      {"Latest test suite is available at ", "info", true},
      {"Backing up current configs from ", "info", true},
      {"Config file backup completed", "info", true},
      {"Generating new config files using templates downloaded for latest test suite", "info", true},
      {"Generating config file completed\n\tNew file : ", "info", true},
      {"Using test suite \"FLV2Q_1.1.0\" for execution", "info", true},
      {"Using the forced response \"y\" set via CLI input", "info", true},
      {"Merging config data failed with error: ", "debug", true},
      {"Copying configs to new file failed", "info", true},
      {"A config template has been written to ", "info", true},
      {"************* please populate the template file with data and restart tool to continue execution", "info",
       true},
  };
  const std::string console = log_->Text(), fileOnly = testManager->Text();
  for (const auto& l : lines) {
    SCOPED_TRACE(l.line);
    // An entry reads, for example, "level=info msg=Getting test suite name".
    const std::string entry = base::Sprintf("level=%s msg=%s", l.level, l.line);
    const std::string& want = l.console ? console : fileOnly;
    const std::string& other = l.console ? fileOnly : console;
    auto at = want.find(entry);
    EXPECT_NE(at, std::string::npos) << (l.console ? "console:\n" : "test_manager.log:\n") << want;
    // The message must not appear at all in the other logger's text.
    EXPECT_EQ(other.find(l.line), std::string::npos) << "also written to the other logger";
  }
}

}  // namespace
}  // namespace updater
