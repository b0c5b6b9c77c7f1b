// Splits a byte stream into lines: line ends ("\n", "\r\n") removed, a last line without
// an end still returned, and over-long lines cut into pieces so reading never stalls.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "base/error.h"
#include "platform/stream.h"

namespace platform {

inline constexpr size_t kMaxLineBytes = 64 * 1024;

class LineReader {
 public:
  // `reader` must outlive this object.
  explicit LineReader(Reader* reader, size_t max_line = kMaxLineBytes);

  // The next line, or nullopt at the end of the stream or on a read error (see Err).
  // A line longer than max_line comes back as several lines of at most max_line bytes.
  std::optional<std::string> ReadLine();
  // The read error that ended the stream, if any.
  const base::Status& Err() const { return err_; }

 private:
  Reader* reader_;
  size_t max_line_;
  std::string buf_;
  size_t start_ = 0;
  bool eof_ = false;
  base::Status err_;
};

}  // namespace platform
