// File-system helpers with Go-like error texts: read, write (atomically where a half-written
// file would hurt), existence checks, folder creation and listing.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace base::file {

Result<std::string> ReadFile(const std::string& path);
// Writes with the given mode (owner-only for secrets: 0600).
Status WriteFile(const std::string& path, std::string_view data, int mode = 0644);
// Writes to a temporary file beside `path`, syncs it and renames it over `path`.
Status WriteFileAtomic(const std::string& path, std::string_view data, int mode = 0644);
Status AppendFile(const std::string& path, std::string_view data, int mode = 0644);
bool Exists(const std::string& path);
bool IsDir(const std::string& path);
bool IsRegular(const std::string& path);
Status MkdirAll(const std::string& path, int mode = 0777);
Status RemoveAll(const std::string& path);
Status Rename(const std::string& from, const std::string& to);

struct DirEntry {
  std::string name;
  bool is_dir = false;
};
// Entries sorted by name.
Result<std::vector<DirEntry>> ListDir(const std::string& path);

}  // namespace base::file
