// Byte streams the platform hands out (process pipes, standard input): a reader and a
// writer interface, so callers never touch operating-system handles.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/error.h"

namespace platform {

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to `n` bytes; 0 means the stream has ended.
  virtual base::Result<size_t> Read(char* buf, size_t n) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of `data`. A peer that has gone away is an error, never a signal.
  virtual base::Status Write(std::string_view data) = 0;
  virtual base::Status Close() = 0;
};

}  // namespace platform
