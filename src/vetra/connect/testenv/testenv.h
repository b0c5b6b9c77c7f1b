// Test helper: starts a real service (sshd, dockerd) through the scripts in scripts/testenv
// in a fresh temporary folder, reads the values it reports, and stops it when destroyed.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "base/error.h"

namespace connectable::testenv {

class Service {
 public:
  ~Service();
  // A value the script wrote to <folder>/env ("" when absent).
  std::string Get(const std::string& key) const;
  const std::string& dir() const { return dir_; }

 private:
  friend base::Result<std::unique_ptr<Service>> Start(const std::string& script);
  std::string script_, dir_;
  std::map<std::string, std::string> env_;
};

// `script` is a file name in scripts/testenv ("sshd.sh"). The error carries the script's
// own explanation, for a clear skip message.
base::Result<std::unique_ptr<Service>> Start(const std::string& script);

// True when VETRA_REQUIRE_SERVICES=1 (set by CI): a service that cannot start then fails the
// tests that need it instead of skipping them.
bool ServicesRequired();

// A fresh temporary folder with a short path.
std::string TempDir(const std::string& prefix);

// A temporary folder removed with everything in it when the test leaves its scope, also
// after a failed assertion.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix) : path_(TempDir(prefix)) {}
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace connectable::testenv
