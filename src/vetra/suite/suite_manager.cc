/*
 * Loads every suite under a root folder into memory once and answers lookups from that map.
 * NewSuiteManager checks the root, and then Load walks its subfolders. LoadSuite reads and
 * validates suite.json, LoadGroups reads each group.json and calls LoadTestCases for each
 * test.json, and the state machine is either read or built as a default and saved. Most broken
 * files are logged and skipped at the level where they occur, but a repeated group or test id
 * stops the whole load. After loading, the map keyed by folder name is only read, and queries copy
 * out of shared const suites.
 */
#include "vetra/suite/suite_manager.h"

#include <iostream>
#include <set>

#include "base/file.h"
#include "base/json.h"
#include "base/log.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/version.h"
#include "platform/osdetect.h"
#include "vetra/suite/default_state_machine.h"
#include "vetra/assets/assets.h"

namespace suite {

namespace bj = base::json;
using base::log::Field;

namespace {

// A load failure, and whether it was logged where it happened.
struct LoadError {
  base::Error error;
  // True when the failure was already written to the log where it happened, so Load does not log
  // it a second time.
  bool logged = false;
};

std::shared_ptr<base::log::Logger> Log() { return base::log::Console(); }

bool IsNotExist(const std::string& path) { return !base::file::Exists(path); }

// An entry of `dir`, a path Join has already cleaned: Join without cleaning it again, which
// shows when thousands of test cases load.
std::string Child(const std::string& dir, std::string_view name) {
  // Skipping the join's cleaning is valid only because `dir` already came from Join and `name` is
  // a single directory entry.
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  return out.append(dir).append(1, '/').append(name);
}

std::vector<TestCase> LoadTestCases(const std::string& groupDir, const Suite& decoded, const TestGroup& group) {
  std::vector<TestCase> out;
  auto entries = base::file::ListDir(groupDir);
  // An unreadable group folder is logged and gives the group no test cases; it fails neither the
  // group nor the suite.
  if (!entries) {
    Log()->Error("unable to read group directory for tests", {{"dir", groupDir}, {"err", entries.error()}});
    return out;
  }
  for (const auto& e : *entries) {
    if (!e.is_dir) continue;
    std::string testDir = Child(groupDir, e.name);
    std::string testPath = Child(testDir, "test.json");
    auto bytes = base::file::ReadFile(testPath);
    if (!bytes) {
      // A folder without test.json is expected and only noted at debug level, while any other read
      // failure is an error; either way the folder is skipped.
      if (IsNotExist(testPath))
        Log()->Debug("no test.json file, assuming not a test case", {{"testCaseDir", testDir}, {"err", bytes.error()}});
      else
        Log()->Error("unable to read test JSON", {{"testCaseDir", testDir}, {"err", bytes.error()}});
      continue;
    }
    TestCase tc;
    // Validation against the test schema and decoding into tc happen in one call; the error's
    // stage says which of the two failed, and so which message is logged.
    auto loaded = assets::ValidateAndDecode(assets::Document::kTest, *bytes,
                                            [&](const bj::Json& j) { return FromJson(j, tc); });
    if (!loaded) {
      Log()->Error(loaded.error().stage == assets::DocumentStage::kValidate ? "unable to validate test JSON"
                                                                            : "unable to unmarshall test JSON",
                   {{"testCaseDir", testDir}, {"err", loaded.error().error}});
      continue;
    }
    std::set<std::string> names;
    bool duplicate = false;
    // Resource names must be unique within one test case; at the first repeat the whole test case
    // is dropped, not just the resource.
    for (const auto& r : tc.RequiredResources) {
      if (!names.insert(r.Name).second) {
        Log()->Error("test case has duplicate required resource names - resource names must be unique",
                     {{"testCasePath", testPath},
                      {"err", base::Sprintf("duplicate required resource name '%s' is present", r.Name)}});
        duplicate = true;
        break;
      }
    }
    if (duplicate) continue;
    tc.DirPath = testDir;
    // decoded.Id is still the whole folder name here, because LoadSuite splits it only after the
    // groups load. So a test in FLV2Q_2.0.1 gets SuiteId "FLV2Q_2.0.1", and its SuiteVersion comes
    // from suite.json.
    tc.SuiteId = decoded.Id;
    tc.SuiteVersion = decoded.Version;
    tc.GroupId = group.Id;
    tc.GroupOptional = group.Optional;
    // Joins the group id and the test id, so test T1 in group A becomes A_T1.
    tc.UniqueId = group.Id + "_" + tc.Id;
    // A feature with JobSlots 0 is counted as taking one slot; other values are kept, so 3 stays
    // 3.
    for (auto& r : tc.RequiredResources)
      for (auto& f : r.Features)
        if (f.JobSlots == 0) f.JobSlots = 1;
    out.push_back(std::move(tc));
  }
  return out;
}

base::Result<std::vector<TestGroup>> LoadGroups(const std::string& defDir, const Suite& decoded) {
  auto entries = base::file::ListDir(defDir);
  // Unlike an unreadable group folder, an unreadable suite folder fails the suite.
  if (!entries) {
    Log()->Error("unable to read suite directory for groups", {{"dir", defDir}});
    return base::Err(entries.error());
  }
  std::vector<TestGroup> groups;
  for (const auto& e : *entries) {
    if (!e.is_dir) continue;
    std::string groupDir = Child(defDir, e.name);
    std::string groupPath = Child(groupDir, "group.json");
    auto bytes = base::file::ReadFile(groupPath);
    if (!bytes) {
      if (IsNotExist(groupPath))
        Log()->Debug("no group.json file, assuming not a test group", {{"groupDir", groupDir}, {"err", bytes.error()}});
      else
        Log()->Error("unable to read group JSON", {{"groupDir", groupDir}, {"err", bytes.error()}});
      continue;
    }
    TestGroup g;
    auto loaded = assets::ValidateAndDecode(assets::Document::kGroup, *bytes,
                                            [&](const bj::Json& j) { return FromJson(j, g); });
    if (!loaded) {
      Log()->Error(loaded.error().stage == assets::DocumentStage::kValidate ? "unable to validate group JSON"
                                                                            : "unable to unmarshall group JSON",
                   {{"groupDir", groupDir}, {"err", loaded.error().error}});
      continue;
    }
    // The decoded group is passed so that each test case can copy its id and Optional flag.
    g.TestCases = LoadTestCases(groupDir, decoded, g);
    groups.push_back(std::move(g));
  }
  // Ids are checked only after all groups are read. A repeated group id fails with kDuplicate.
  // Test ids need to be unique only inside their own group, so the same test id may appear in two
  // groups.
  std::set<std::string> groupIds;
  for (const auto& g : groups) {
    if (!groupIds.insert(g.Id).second) {
      Log()->Error("validate unique group id failed",
                   {{"groupId", g.Id}, {"err", "GroupId cannot be the same in one suite"}});
      return base::Err(base::ErrorKind::kDuplicate, base::Sprintf("GroupId cannot be the same in one suite: %s", g.Id));
    }
    std::set<std::string> testIds;
    for (const auto& t : g.TestCases) {
      if (!testIds.insert(t.Id).second) {
        Log()->Error("validate unique test case id failed",
                     {{"testCaseId", t.Id}, {"err", "TestCaseId cannot be the same in one group"}});
        return base::Err(base::ErrorKind::kDuplicate,
                         base::Sprintf("TestCaseId cannot be the same in one group: %s", t.Id));
      }
    }
  }
  return groups;
}

std::expected<Suite, LoadError> LoadSuite(const std::string& root, const std::string& name) {
  // The folder name must split on "_" into exactly two parts, as DEMO_1.9.1 splits into DEMO and
  // 1.9.1; my_suite_1.0 splits into three and is rejected. This error is not logged here, so
  // logged is false.
  auto parts = base::Split(name, "_");
  if (parts.size() != 2)
    return std::unexpected(
        LoadError{base::Errorf("incorrect suite directory format: %s. Expected <suite>_<version>", name), false});
  const std::string &suiteId = parts[0], &suiteVersion = parts[1];
  std::string suiteDir = base::path::Join(root, name);
  std::string defDir = base::path::Join(suiteDir, "suite");
  // Each later failure is logged at the point where it happens, so these errors are marked as
  // logged.
  auto fail = [](std::string msg) { return std::unexpected(LoadError{base::Error(std::move(msg)), true}); };
  if (!base::file::IsDir(defDir)) {
    Log()->Debug("unable to find suite folder",
                 {{"path", suiteDir}, {"suiteFolder", "suite"}, {"suiteId", suiteId}, {"suiteVersion", suiteVersion}});
    return fail("ill formed suite, unable to parse");
  }
  std::string suitePath = base::path::Join(defDir, "suite.json");
  auto bytes = base::file::ReadFile(suitePath);
  if (!bytes) {
    Log()->Error(IsNotExist(suitePath) ? "missing suite.json file" : "unable to read suite JSON",
                 {{"suiteId", suiteId}, {"suiteVersion", suiteVersion}, {"err", bytes.error()}});
    return fail(bytes.error().message());
  }
  Suite s;
  auto loaded = assets::ValidateAndDecode(assets::Document::kSuite, *bytes,
                                          [&](const bj::Json& j) { return FromJson(j, s); });
  // Validation and decoding failures are told apart only for the log message; both fail the suite
  // with the underlying error's message.
  if (!loaded && loaded.error().stage == assets::DocumentStage::kValidate) {
    Log()->Error("unable to validate suite JSON",
                 {{"suiteId", suiteId}, {"suiteVersion", suiteVersion}, {"err", loaded.error().error}});
    return fail(loaded.error().error.message());
  }
  if (!loaded) {
    Log()->Error("unable to unmarshall suite JSON", {{"suiteId", suiteId}, {"suiteVersion", suiteVersion}});
    return fail(loaded.error().error.message());
  }
  // The id in suite.json must equal the whole folder name, version included, such as
  // "FLV2Q_2.0.1". Only after the groups load is Id replaced by the part before "_" and Version by
  // the part after it.
  if (s.Id != name) {
    Log()->Error("suite ID and directory name are expected to be identical", {{"suiteDirectory", name}, {"suiteId", s.Id}});
    return fail("suite ID and directory name are expected to be identical");
  }
  auto groups = LoadGroups(defDir, s);
  // LoadGroups has already logged the failure; passing the error itself on lets Load recognise
  // kDuplicate.
  if (!groups) return std::unexpected(LoadError{groups.error(), true});
  s.Groups = std::move(*groups);
  s.Id = suiteId;
  s.Version = suiteVersion;
  // The schema text is kept exactly as read and is not parsed here.
  if (s.UserDataRequired) {
    auto schema = base::file::ReadFile(base::path::Join(defDir, "userdata_schema.json"));
    if (!schema) {
      Log()->Error("unable to validate userdata",
                   {{"suiteId", suiteId}, {"suiteVersion", suiteVersion}, {"err", schema.error()}});
      return fail(schema.error().message());
    }
    s.UserDataSchema = *schema;
  }
  std::string smPath = base::path::Join(defDir, "state_machine.json");
  auto sm = base::file::ReadFile(smPath);
  // Only a state_machine.json that does not exist gets the default; a file that exists but cannot
  // be read fails the suite.
  if (!sm && IsNotExist(smPath)) {
    auto def = NewDefaultStateMachine(s.Groups);
    if (!def) {
      Log()->Error("unable to read state machine", {{"suiteId", suiteId}, {"suiteVersion", suiteVersion}, {"path", smPath}});
      return fail(def.error().message());
    }
    // Failing to save the default only logs a warning, and the built document is still used.
    if (auto w = SaveStateMachineToFile(*def, defDir); !w)
      Log()->Warn(base::Sprintf("unable to write default state machine to file: %v", w.error()),
                  {{"suiteId", suiteId}, {"suiteVersion", suiteVersion}, {"path", defDir}});
    sm = *def;
  } else if (!sm) {
    Log()->Error("unable to read state machine", {{"suiteId", suiteId}, {"suiteVersion", suiteVersion}, {"path", smPath}});
    return fail(sm.error().message());
  }
  // A supplied or default state machine is checked against the schema before it is stored.
  if (auto v = assets::ValidateStateMachineJson(*sm); !v) {
    Log()->Error("unable to validate state machine against schema",
                 {{"suiteId", suiteId}, {"suiteVersion", suiteVersion}, {"path", smPath}, {"err", v.error()}});
    return fail(v.error().message());
  }
  s.StateMachine = std::move(*sm);
  return s;
}

class LocalSuiteManager : public SuiteManager {
 public:
  explicit LocalSuiteManager(std::string root) : root_(std::move(root)) {}

  // Each subfolder is loaded as one suite, and entries that are not folders are ignored. A suite
  // that fails for any reason other than a repeated id is skipped, so the manager can hold fewer
  // suites than folders. The map key is the folder name, which after loading equals
  // "<Id>_<Version>".
  base::Status Load() {
    auto entries = base::file::ListDir(root_);
    if (!entries) {
      Log()->Error("unable to read suites repository directory", {{"root", root_}, {"err", entries.error()}});
      return base::Err(entries.error());
    }
    for (const auto& e : *entries) {
      if (!e.is_dir) continue;
      auto s = LoadSuite(root_, e.name);
      // Only the folder-format error reaches the log here. A repeated id returns out of the loop,
      // so folders not yet visited are never loaded.
      if (!s) {
        if (!s.error().logged)
          Log()->Error("Unable to parse suite directory",
                       {{"dir", base::path::Join(root_, e.name)}, {"err", s.error().error}});
        // A repeated id is a broken suite, not a folder to pass over.
        if (s.error().error.Is(base::ErrorKind::kDuplicate)) return base::Err(s.error().error);
        continue;
      }
      Log()->Debug("suite parsed", {{"suiteId", s->Id}, {"suiteVersion", s->Version}});
      suites_[e.name] = std::make_shared<const Suite>(std::move(*s));
    }
    return base::Ok();
  }

  bool CompareTestSuiteVersionString(const std::string& a, const std::string& b) const override {
    return base::CompareVersionString(a, b);
  }

  // Scans every suite and keeps the greatest version among those with this id, by
  // CompareVersionString, so 1.10.0 wins over 1.9.1. The result is empty when no suite has the id.
  std::string FindLatestSuiteById(const std::string& suiteId) const override {
    std::string current;
    for (const auto& [key, s] : suites_)
      if (s->Id == suiteId && base::CompareVersionString(current, s->Version)) current = s->Version;
    return current;
  }

  // suiteKey is the full folder key, such as "DEMO_1.9.1"; "DEMO" alone finds nothing.
  base::Result<std::vector<TestGroup>> ListGroups(const std::string& suiteKey) const override {
    auto it = suites_.find(suiteKey);
    if (it == suites_.end()) return base::Err(base::Sprintf("suite with id '%s' does not exist", suiteKey));
    return it->second->Groups;
  }

  std::vector<Suite> ListSuites() const override {
    std::vector<Suite> out;
    // Copies each suite, groups and test cases included, in key order.
    for (const auto& [key, s] : suites_) out.push_back(*s);
    return out;
  }

  base::Result<std::vector<TestCase>> ListTestCases(const std::string& suiteKey,
                                                    const std::string& groupId) const override {
    auto it = suites_.find(suiteKey);
    if (it == suites_.end()) return base::Err(base::Sprintf("suite with id '%s' does not exist", suiteKey));
    // Returns a copy of the matching group; the load checks keep group ids unique within a suite.
    for (const auto& g : it->second->Groups)
      if (g.Id == groupId) return g.TestCases;
    return base::Err(base::Sprintf("group with id '%s' does not exist", groupId));
  }

  base::Result<TestGroup> SearchGroup(const std::string& groupId, const std::string& suiteId,
                                      const std::string& suiteVersion) const override {
    auto s = SearchSuites(suiteId, suiteVersion);
    if (!s) return base::Err(s.error());
    for (const auto& g : (*s)->Groups)
      if (g.Id == groupId) return g;
    return base::Err(
        base::Sprintf("group with id '%s' in suite '%s_%s' does not exist", groupId, suiteId, suiteVersion));
  }

  base::Result<std::shared_ptr<const Suite>> SearchSuites(const std::string& suiteId,
                                                          const std::string& suiteVersion) const override {
    // Builds the same "<id>_<version>" key that the map takes from the folder name.
    auto it = suites_.find(suiteId + "_" + suiteVersion);
    if (it == suites_.end())
      return base::Err(base::Sprintf("suite with id '%s_%s' does not exist", suiteId, suiteVersion));
    return it->second;
  }

 private:
  std::string root_;
  // Filled only by Load; SearchSuites hands out these const suites shared rather than copied.
  std::map<std::string, std::shared_ptr<const Suite>> suites_;
};

}  // namespace

base::Result<std::shared_ptr<SuiteManager>> NewSuiteManager(const std::string& root) {
  // A missing root and a root that is not a folder are told apart, and each is logged and failed
  // before any loading.
  if (!base::file::Exists(root)) {
    auto e = base::Errorf("stat %s: no such file or directory", root);
    Log()->Error("Not a valid location to suite", {{"root", root}, {"err", e}});
    return base::Err(e);
  }
  if (!base::file::IsDir(root)) {
    Log()->Error("Not a valid location to suite", {{"root", root}, {"err", "Location is not a directory"}});
    return base::Err("not a valid location because root is not a directory");
  }
  auto m = std::make_shared<LocalSuiteManager>(root);
  // Load fails only when the root cannot be listed or a suite has a repeated id.
  if (auto s = m->Load(); !s) return base::Err(s.error());
  return m;
}

std::string LatestSuiteKey(const SuiteManager& manager) {
  auto suites = manager.ListSuites();
  if (suites.empty()) return "";
  // Looks across all suite ids, not just one. A later suite replaces the current one only when its
  // version is strictly greater, so on equal versions the first in key order stays.
  const Suite* latest = &suites[0];
  for (const auto& s : suites)
    if (base::CompareVersions(latest->Version, s.Version) < 0) latest = &s;
  return latest->Id + "_" + latest->Version;
}

base::Result<Command> GetCmdLineFor(const TestCase& testCase, const std::string& os) {
  // The three host names map to the three command fields; any other name, such as "plan9", is
  // printed to stdout and fails.
  if (os == "darwin") return testCase.Execution.Mac;
  if (os == "linux") return testCase.Execution.Linux;
  if (os == "windows") return testCase.Execution.Win;
  std::cout << base::Sprintf("no support for this OS: %s\n", os);
  return base::Err("no support for this OS");
}

// Passes platform::HostOs() as the name, so the command is the one for this host.
base::Result<Command> GetCmdLine(const TestCase& testCase) { return GetCmdLineFor(testCase, platform::HostOs()); }

}  // namespace suite
