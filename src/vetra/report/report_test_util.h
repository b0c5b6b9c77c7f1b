// Test helpers of the report module: a temporary results folder, test runs with their
// artifacts folders, an adjustable clock, and golden-file comparison.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "base/file.h"
#include "base/path.h"
#include "base/strings.h"
#include "vetra/testrun/testrun.h"

namespace report::testing {

using Clock = std::chrono::system_clock;

inline Clock::time_point T0() { return Clock::time_point(std::chrono::seconds(1700000000)); }

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vetra-report-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct RunSpec {
  std::string group, test;
  bool optional = false;
  std::chrono::seconds startOffset{1};
};

// A test run of suite DEMO whose artifacts folder exists under <results>/<exec>/DEMO.
inline std::shared_ptr<testrun::Testrun> MakeRun(const std::string& execDir, const RunSpec& s) {
  auto tc = std::make_shared<suite::TestCase>();
  tc->Id = s.test;
  tc->SuiteId = "DEMO";
  tc->SuiteVersion = "1.0.0";
  tc->GroupId = s.group;
  tc->GroupOptional = s.optional;
  tc->UniqueId = s.group + "_" + s.test;
  auto run = std::make_shared<testrun::Testrun>();
  run->TestCase = tc;
  run->ExecId = "exec-1";
  run->StartTime = T0() + s.startOffset;
  run->TestArtifactsPath = base::path::Join(execDir, "DEMO", tc->UniqueId, "artifacts");
  EXPECT_TRUE(base::file::MkdirAll(run->TestArtifactsPath));
  return run;
}

// The golden files, found through the source folder the tests are run from (ctest and the
// sanitizer runs set VETRA_SOURCE_DIR), so that no path is compiled in.
inline std::string TestdataPath(const std::string& name) {
  const char* root = std::getenv("VETRA_SOURCE_DIR");
  if (root == nullptr || *root == '\0') return base::path::Join("testdata", name);
  return base::path::Join(root, "src/vetra/report/testdata", name);
}

// Compares with testdata/<name>; VETRA_UPDATE_GOLDENS=1 rewrites the file instead.
inline void ExpectGolden(const std::string& name, const std::string& got) {
  const std::string path = TestdataPath(name);
  if (const char* u = std::getenv("VETRA_UPDATE_GOLDENS"); u != nullptr && std::string(u) == "1") {
    ASSERT_TRUE(base::file::WriteFile(path, got));
    return;
  }
  auto want = base::file::ReadFile(path);
  ASSERT_TRUE(want) << "missing golden " << path << " (run with VETRA_UPDATE_GOLDENS=1 to create it)";
  EXPECT_EQ(got, *want) << "golden " << name << " differs";
}

}  // namespace report::testing
