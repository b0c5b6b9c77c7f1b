#include "vetra/executor/cause.h"

#include <algorithm>

#include "base/strings.h"

namespace executor {

namespace {

bool IsErrorLevel(std::string_view level) { return level == "error" || level == "fatal" || level == "panic"; }

// Cuts at a character boundary, so that a cut line is still valid UTF-8.
std::string Bounded(std::string s) {
  if (s.size() <= kCauseLineBytes) return s;
  size_t end = kCauseLineBytes;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  s.resize(end);
  return s + "...";
}

// The text worth showing of one line: a log line's message and fields, else the line.
std::string Shown(std::string_view line, const std::optional<LogLine>& parsed) {
  return base::TrimSpace(parsed ? std::string_view(parsed->message) : line);
}

void Keep(std::deque<std::string>& lines, std::string text) {
  if (text.empty() || (!lines.empty() && lines.back() == text)) return;
  lines.push_back(std::move(text));
  if (lines.size() > kCauseLines) lines.pop_front();
}

}  // namespace

std::optional<LogLine> ParseLogLine(std::string_view line) {
  constexpr std::string_view kTime = "time=\"";
  if (!base::HasPrefix(line, kTime)) return std::nullopt;
  size_t close = line.find('"', kTime.size());
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(close + 1);
  constexpr std::string_view kLevel = " level=";
  if (!base::HasPrefix(rest, kLevel)) return std::nullopt;
  rest.remove_prefix(kLevel.size());
  size_t space = rest.find(' ');
  LogLine out;
  out.level = std::string(rest.substr(0, space));
  if (space == std::string_view::npos) return out;
  rest.remove_prefix(space);
  constexpr std::string_view kMsg = " msg=";
  if (base::HasPrefix(rest, kMsg)) rest.remove_prefix(kMsg.size());
  out.message = std::string(rest);
  return out;
}

std::string MaskSecrets(std::string text, std::vector<std::string> secrets) {
  // A longer secret may contain a shorter one: masking it first leaves nothing of it behind.
  std::sort(secrets.begin(), secrets.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  for (const auto& s : secrets)
    if (!s.empty()) text = base::ReplaceAll(text, s, "****");
  return text;
}

void OutputCause::Add(std::string_view line, bool fromStderr, bool limitPassed) {
  auto parsed = ParseLogLine(line);
  const bool error = parsed ? IsErrorLevel(parsed->level) : fromStderr;
  std::string shown = Shown(line, parsed);
  base::MutexLock l(mu_);
  if (error) Keep(errors_, shown);
  if (!limitPassed) Keep(beforeLimit_, std::move(shown));
}

std::string OutputCause::Finish(const std::deque<std::string>& lines) const {
  std::vector<std::string> out;
  // Masked before the cut: a cut must not leave the start of a secret behind.
  for (const auto& l : lines) out.push_back(Bounded(MaskSecrets(l, secrets_)));
  return base::Join(out, "\n");
}

std::string OutputCause::ErrorCause() const {
  std::deque<std::string> lines;
  {
    base::MutexLock l(mu_);
    lines = errors_;
  }
  return Finish(lines);
}

std::string OutputCause::TimeoutCause() const {
  std::deque<std::string> lines;
  {
    base::MutexLock l(mu_);
    lines = beforeLimit_;
  }
  return Finish(lines);
}

}  // namespace executor
