// The suite model: Suite, TestGroup and TestCase as loaded from suite.json, group.json and
// test.json, the per-run TestData, and their JSON forms.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"

namespace suite {

struct EnvironmentVariable {
  std::string Key, Value;
};

struct Pkg {
  std::string Name, Value, Link;
};

struct Resource {
  std::string Title, Version;
  std::vector<Pkg> Package;
};

// A feature a test case asks of a global resource device.
struct GlobalResourceFeature {
  std::string Name, Version;
  int64_t JobSlots = 0;
};

struct RequiredResource {
  std::string Name;
  std::vector<GlobalResourceFeature> Features;
};

// A feature a test case asks of its device under test.
struct Feature {
  std::string Name, Value, Version;
};

struct Command {
  std::string Cmd;
  std::vector<std::string> Args;
};

struct Execution {
  int64_t Timeout = 0;  // milliseconds
  Command Mac, Linux, Win;
};

struct TestCase {
  std::string Id, Title, Details;
  std::vector<RequiredResource> RequiredResources;
  std::vector<Feature> Features;
  suite::Execution Execution;
  bool RequiresDUT = true;
  std::vector<EnvironmentVariable> EnvironmentVariables;
  // Set by the loader.
  std::string SuiteId;       // "<suiteId>_<version>"
  std::string SuiteVersion;  // suite.json's "version"
  std::string GroupId;
  bool GroupOptional = false;
  std::string UniqueId;  // "<groupId>_<testId>"
  std::string DirPath;   // never written out
  // Set for a run.
  std::string ReportPath;
};

struct TestGroup {
  std::string Id, Title, Details;
  bool Optional = false;
  std::string Result, Log;
  std::vector<TestCase> TestCases;
};

struct Suite {
  std::string Id, Title, Details;
  std::vector<Resource> Resources;
  std::string Result, Log;
  std::vector<std::string> RemoteLogs;
  std::string Version;
  std::vector<TestGroup> Groups;
  std::shared_ptr<const nlohmann::json> UserData;  // null when absent
  bool UserDataRequired = false;
  std::optional<std::string> UserDataSchema;
  std::string StateMachine;
  std::vector<EnvironmentVariable> EnvironmentVariables;
  bool IsValidationSuite = false;
};

struct NimbusCredentials {
  std::string NimbusAccessKeyId, NimbusSecretAccessKey, NimbusSessionToken;
};

struct TestData {
  std::string SourcePath, TestArtifactsPath, LogFilePath;
  std::optional<suite::NimbusCredentials> NimbusCredentials;
};

// JSON forms (keys in lower camel case; DirPath is never written).
void ToJson(nlohmann::json& j, const TestCase& t);
void ToJson(nlohmann::json& j, const TestGroup& g);
void ToJson(nlohmann::json& j, const Suite& s);
void ToJson(nlohmann::json& j, const TestData& d);
base::Status FromJson(const nlohmann::json& j, Suite& s);
base::Status FromJson(const nlohmann::json& j, TestGroup& g);
base::Status FromJson(const nlohmann::json& j, TestCase& t);

}  // namespace suite
