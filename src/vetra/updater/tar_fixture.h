// Test fixture: gzip-compressed tar archives written entry by entry, hostile names and links
// included, so each test builds exactly the archive it needs.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace updater::testing {

struct TarEntry {
  enum class Type { kFile, kDir, kSymlink, kHardlink };
  std::string name;
  std::string content;
  int mode = 0644;
  Type type = Type::kFile;
  std::string link;  // target of a symbolic or hard link
};

inline TarEntry File(std::string name, std::string content, int mode = 0644) {
  return {std::move(name), std::move(content), mode, TarEntry::Type::kFile, ""};
}
inline TarEntry Dir(std::string name, int mode = 0755) { return {std::move(name), "", mode, TarEntry::Type::kDir, ""}; }
inline TarEntry Symlink(std::string name, std::string target) {
  return {std::move(name), "", 0777, TarEntry::Type::kSymlink, std::move(target)};
}
inline TarEntry Hardlink(std::string name, std::string target) {
  return {std::move(name), "", 0644, TarEntry::Type::kHardlink, std::move(target)};
}

base::Status WriteTarGz(const std::string& path, const std::vector<TarEntry>& entries);
base::Result<std::string> TarGzBytes(const std::vector<TarEntry>& entries);

}  // namespace updater::testing
