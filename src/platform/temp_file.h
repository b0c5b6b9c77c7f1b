// Private temporary files and folders of this process on the host, under TMPDIR (the runner
// gives each test process a folder there that it removes when the process ends) or /tmp.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace platform {

// TMPDIR when set to a folder, else /tmp.
std::string TempRoot();

// A new folder under TempRoot() that only its owner may enter, named `prefix` and six random
// characters.
base::Result<std::string> MakeTempDir(const std::string& prefix);

// A new owner-only file under TempRoot() holding `content` (it may be a private key): removed
// by Remove, or when the object goes, whichever comes first.
class PrivateTempFile {
 public:
  static base::Result<std::unique_ptr<PrivateTempFile>> Create(const std::string& prefix, std::string_view content);
  ~PrivateTempFile();
  PrivateTempFile(const PrivateTempFile&) = delete;
  PrivateTempFile& operator=(const PrivateTempFile&) = delete;

  const std::string& Path() const { return path_; }
  // Errors read "remove <path>: <reason>"; a second call does nothing.
  base::Status Remove();

 private:
  explicit PrivateTempFile(std::string path) : path_(std::move(path)) {}
  std::string path_;
  bool removed_ = false;
};

}  // namespace platform
