// File-system calls of the updater that base::file does not offer: fresh temporary folders,
// exact permission bits, entry kinds without following links, and a file written in parts.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace updater::fs {

// A new folder "<parent>/<prefix>XXXXXX", owner-only.
base::Result<std::string> MakeTempDir(const std::string& parent, const std::string& prefix);

// Sets the permission bits exactly (no umask).
base::Status Chmod(const std::string& path, int mode);
// The permission bits of `path` (links followed).
base::Result<int> PermissionBits(const std::string& path);

enum class Kind { kMissing, kRegular, kDir, kSymlink, kOther };
// What `path` itself is; a link is not followed.
Kind LKind(const std::string& path);
// What `path` is once links are followed.
Kind StatKind(const std::string& path);

// A regular file written in parts. Opening never follows a link at the last component and
// truncates an existing file; the mode is set exactly on Close.
class FileWriter {
 public:
  FileWriter() = default;
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  base::Status Open(const std::string& path, int mode);
  base::Status Write(std::string_view data);
  base::Status Close();

 private:
  int fd_ = -1;
  int mode_ = 0;
  std::string path_;
};

// Copies a regular file's bytes to `to` (created or truncated) with `mode` exactly.
base::Status CopyFile(const std::string& from, const std::string& to, int mode);

}  // namespace updater::fs
