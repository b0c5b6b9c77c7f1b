/*
 * Buffers reads in buf_ and hands out lines starting at start_, compacting the buffer only just
 * before the next read. After end of file or a read error it returns whatever is left as one final
 * line.
 */
#include "platform/line_reader.h"

namespace platform {

// A limit of 0 becomes 1, so over-long input still advances.
LineReader::LineReader(Reader* reader, size_t max_line) : reader_(reader), max_line_(max_line ? max_line : 1) {}

namespace {
std::string DropCR(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}
}  // namespace

std::optional<std::string> LineReader::ReadLine() {
  for (;;) {
    size_t nl = buf_.find('\n', start_);
    // With `<=` and a limit of 4, "abcd\n" comes back as one line, while "abcdefghij\n" yields
    // "abcd", "efgh", then "ij".
    if (nl != std::string::npos && nl - start_ <= max_line_) {
      std::string line = buf_.substr(start_, nl - start_);
      start_ = nl + 1;
      return DropCR(std::move(line));
    }
    if (buf_.size() - start_ > max_line_) {
      // More than a line may hold and no end in sight: hand out a piece so the stream
      // keeps draining.
      std::string piece = buf_.substr(start_, max_line_);
      start_ += max_line_;
      return piece;
    }
    if (eof_ || !err_) {
      // Once the rest has been returned, every later call ends here.
      if (start_ == buf_.size()) return std::nullopt;
      std::string rest = buf_.substr(start_);
      buf_.clear();
      start_ = 0;
      return DropCR(std::move(rest));
    }
    if (start_ > 0) {
      buf_.erase(0, start_);
      start_ = 0;
    }
    char chunk[16 * 1024];
    auto n = reader_->Read(chunk, sizeof chunk);
    if (!n) {
      err_ = std::unexpected(n.error());
    } else if (*n == 0) {
      eof_ = true;
    } else {
      buf_.append(chunk, *n);
    }
  }
}

}  // namespace platform
