// Test fixtures: a temporary folder removed with its contents, and zip archives written
// entry by entry so each test builds exactly the archive it needs.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace util::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // `name` joined to the folder.
  std::string File(const std::string& name) const;

 private:
  std::string path_;
};

struct ZipEntry {
  std::string name;
  std::string content;
};

// Writes a deflate-compressed zip with the entries in the given order.
base::Status WriteZip(const std::string& path, const std::vector<ZipEntry>& entries);

}  // namespace util::testing
