/*
 * Creates a uniquely named temporary folder with POSIX mkdtemp.
 */
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdlib.h>

#include "base/format.h"
#include "base/path.h"
#include "fernqual/cloud/temp_dir.h"

namespace fernqual::cloud {

base::Result<std::string> MakeTempDir(const std::string& prefix) {
  std::error_code ec;
  std::string root = std::filesystem::temp_directory_path(ec).string();
  // Falls back to /tmp when the library cannot find the temporary folder.
  if (ec) root = "/tmp";
  std::string tmpl = base::path::Join(root, prefix + "XXXXXX");
  // mkdtemp rewrites the six X characters in tmpl's own buffer, so tmpl becomes the created path:
  // "/tmp/fq-XXXXXX" might become "/tmp/fq-k3P9zQ".
  if (::mkdtemp(tmpl.data()) == nullptr) return base::Err(base::Errorf("mkdtemp %s: %s", tmpl, std::strerror(errno)));
  return tmpl;
}

}  // namespace fernqual::cloud
