// Why a test-case program ended as an error or ran out of time, in its own words: the last
// error-level lines of its output, or its last lines before the time limit, bounded and with
// the run's secrets masked, for the reports to show beside the result.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"

namespace executor {

inline constexpr size_t kCauseLines = 3;        // lines kept for a cause
inline constexpr size_t kCauseLineBytes = 300;  // each cut to this, at a character boundary

// A line in the log format ("time=\"...\" level=error msg=the message k=v"): its level name and
// the text from the message on.
struct LogLine {
  std::string level;
  std::string message;
};
std::optional<LogLine> ParseLogLine(std::string_view line);

// Every occurrence of each non-empty secret replaced by "****", longest first.
std::string MaskSecrets(std::string text, std::vector<std::string> secrets);

// Fed by both output readers of one launch at once.
class OutputCause {
 public:
  explicit OutputCause(std::vector<std::string> secrets) : secrets_(std::move(secrets)) {}

  // One line as read. Standard error is error-level unless the line says its own level;
  // standard output only when it is a log line at error level or worse. `limitPassed`: the
  // soft time limit had passed when the line arrived.
  void Add(std::string_view line, bool fromStderr, bool limitPassed);

  // The last error-level lines, one per line of the text; empty when there were none.
  std::string ErrorCause() const;
  // The last lines read before the time limit passed.
  std::string TimeoutCause() const;

 private:
  std::string Finish(const std::deque<std::string>& lines) const;

  const std::vector<std::string> secrets_;
  mutable base::Mutex mu_;
  std::deque<std::string> errors_ GUARDED_BY(mu_);
  std::deque<std::string> beforeLimit_ GUARDED_BY(mu_);
};

}  // namespace executor
