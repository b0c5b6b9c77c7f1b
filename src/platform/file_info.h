// Host file information: the entry's kind without following links, and its mode in Go's
// text form ("drwxr-xr-x", "Lrwxrwxrwx", "prw-r--r--"), the one mode printer of the runner.
#pragma once

#include <string>

#include "base/error.h"

namespace platform {

struct FileInfo {
  unsigned mode = 0;  // st_mode
  bool IsDir() const;
  bool IsRegular() const;
  // Kind letters (d, L, D, p, S, u, g, c, t) then rwx triplets; "-" when no kind letter.
  std::string ModeString() const;
};

// Information about `path` itself (a link is not followed). Errors read "lstat <path>: <reason>".
base::Result<FileInfo> Lstat(const std::string& path);

}  // namespace platform
