/*
 * Formats log lines and routes them to sinks: a Logger filters by its level, puts its base fields
 * first and writes one formatted line to its Sink, which is a file descriptor, a tee over other
 * sinks, or memory. Loggers live in a process-wide registry keyed by name, and Console registers
 * "sysout" on standard output the first time nothing is found. The standard output sink can keep a
 * status line under the log output, drawn again after every line.
 */
#include "base/log.h"

#include <unistd.h>

#include <cstdlib>
#include <map>

#include "base/time.h"

namespace base::log {

std::string LevelName(Level level) {
  switch (level) {
    case Level::kPanic: return "panic";
    case Level::kFatal: return "fatal";
    case Level::kError: return "error";
    case Level::kWarning: return "warning";
    case Level::kInfo: return "info";
    case Level::kDebug: return "debug";
    case Level::kTrace: return "trace";
  }
  return "unknown";
}

namespace {

class FdSinkImpl : public Sink {
 public:
  FdSinkImpl(int fd, bool owned) : fd_(fd), owned_(owned) {}
  ~FdSinkImpl() override {
    // Only descriptors handed to FdSink are closed; the standard output and standard error sinks
    // leave theirs open.
    if (owned_) ::close(fd_);
  }
  void Write(std::string_view line) override {
    // One lock covers the erase, the line and the redraw, so concurrent writers never interleave
    // inside a line or the status line.
    std::lock_guard lock(mu_);
    if (!status_) {
      WriteAll(line);
      return;
    }
    // Log lines go above the status line: erase it, write, draw it again.
    WriteAll("\r\033[K");
    WriteAll(line);
    WriteAll(status_());
  }
  void SetStatus(std::function<std::string()> render) {
    std::lock_guard lock(mu_);
    // Removing a status line erases the one on screen; installing one draws nothing until the next
    // write or RedrawStatus.
    if (status_ && !render) WriteAll("\r\033[K");
    status_ = std::move(render);
  }
  void RedrawStatus() {
    std::lock_guard lock(mu_);
    if (status_) WriteAll("\r\033[K" + status_());
  }

 private:
  void WriteAll(std::string_view data) {
    size_t off = 0;
    while (off < data.size()) {
      ssize_t n = ::write(fd_, data.data() + off, data.size() - off);
      if (n <= 0) return;  // a broken log output never stops the runner
      off += static_cast<size_t>(n);
    }
  }

  int fd_;
  bool owned_;
  std::mutex mu_;
  std::function<std::string()> status_;
};

class TeeSinkImpl : public Sink {
 public:
  explicit TeeSinkImpl(std::vector<std::shared_ptr<Sink>> sinks) : sinks_(std::move(sinks)) {}
  void Write(std::string_view line) override {
    // The tee has no lock of its own and each sink takes its own, so two concurrent tee writes may
    // reach different sinks in different orders.
    for (auto& s : sinks_) s->Write(line);
  }

 private:
  std::vector<std::shared_ptr<Sink>> sinks_;
};

// Read only when file and console loggers are created, so a later SetBuildTypeLevel leaves
// existing loggers at their level.
std::atomic<Level> g_build_level{Level::kInfo};
std::atomic<FatalHandler> g_fatal{nullptr};

struct Registry {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<Logger>> loggers;
};
Registry& Reg() {
  static Registry* r = new Registry();  // lives until exit: threads may log during teardown
  return *r;
}

std::shared_ptr<FdSinkImpl> StdoutImpl() {
  static auto s = std::make_shared<FdSinkImpl>(1, false);
  return s;
}

}  // namespace

std::shared_ptr<Sink> StdoutSink() { return StdoutImpl(); }

void SetStdoutStatusLine(std::function<std::string()> render) { StdoutImpl()->SetStatus(std::move(render)); }
void RedrawStdoutStatusLine() { StdoutImpl()->RedrawStatus(); }

std::shared_ptr<Sink> StderrSink() {
  static auto s = std::make_shared<FdSinkImpl>(2, false);
  return s;
}
std::shared_ptr<Sink> FdSink(int fd) { return std::make_shared<FdSinkImpl>(fd, true); }
std::shared_ptr<Sink> TeeSink(std::vector<std::shared_ptr<Sink>> sinks) {
  return std::make_shared<TeeSinkImpl>(std::move(sinks));
}

void MemorySink::Write(std::string_view line) {
  std::lock_guard lock(mu_);
  text_ += line;
}
std::string MemorySink::Text() const {
  std::lock_guard lock(mu_);
  return text_;
}
std::vector<std::string> MemorySink::Lines() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  size_t start = 0;
  // Splits on '\n': a trailing newline yields no empty last element, while an empty line in the
  // middle yields an empty string.
  while (start < text_.size()) {
    size_t nl = text_.find('\n', start);
    if (nl == std::string::npos) nl = text_.size();
    out.push_back(text_.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

std::string FormatLine(Level level, std::string_view msg, const Fields& fields) {
  std::string line = "time=\"" + FormatRFC3339Local(Clock::now()) + "\" level=" + LevelName(level) + " msg=";
  line += msg;
  for (const auto& f : fields) {
    line += ' ';
    line += f.key;
    line += '=';
    line += f.value;
  }
  line += '\n';
  return line;
}

Logger::Logger(std::string name, std::shared_ptr<Sink> sink, Level level, Fields base_fields)
    : name_(std::move(name)), sink_(std::move(sink)), level_(level), base_fields_(std::move(base_fields)) {}

void Logger::Log(Level level, std::string_view msg, const Fields& fields) {
  // Fatal and panic lines are written whatever the logger's level; any other must pass Enabled, a
  // level at or below the logger's (kPanic is 0, kTrace the highest).
  if (level != Level::kFatal && level != Level::kPanic && !Enabled(level)) return;
  if (base_fields_.empty()) {
    sink_->Write(FormatLine(level, msg, fields));
  } else {
    // Base fields come first, then the call's fields; the copy is skipped when the logger has
    // none.
    Fields all = base_fields_;
    all.insert(all.end(), fields.begin(), fields.end());
    sink_->Write(FormatLine(level, msg, all));
  }
}

void Logger::Fatal(std::string_view msg, const Fields& fields) {
  Log(Level::kFatal, msg, fields);
  // A handler that throws, as tests install, never reaches exit; one that returns lets exit(1)
  // run.
  if (FatalHandler h = g_fatal.load()) h(msg);
  std::exit(1);
}

void Logger::PanicLog(std::string_view msg, const Fields& fields) {
  Log(Level::kPanic, msg, fields);
  throw base::Panic::Text(std::string(msg));
}

void SetFatalHandler(FatalHandler handler) { g_fatal.store(handler); }

Level BuildTypeLevel() { return g_build_level.load(); }
void SetBuildTypeLevel(Level level) { g_build_level.store(level); }

std::shared_ptr<Logger> CreateTextLogger(const std::string& name, std::shared_ptr<Sink> sink, Level level,
                                         Fields fields) {
  auto logger = std::make_shared<Logger>(name, std::move(sink), level, std::move(fields));
  std::lock_guard lock(Reg().mu);
  // A name already taken is overwritten, and holders of the old logger keep using it.
  Reg().loggers[name] = logger;
  return logger;
}

std::shared_ptr<Logger> CreateFileLogger(const std::string& name, std::shared_ptr<Sink> sink, Fields fields) {
  return CreateTextLogger(name, std::move(sink), BuildTypeLevel(), std::move(fields));
}

std::shared_ptr<Logger> SetDefaultLogger(std::shared_ptr<Sink> sink) {
  return CreateTextLogger(kConsole, std::move(sink), BuildTypeLevel());
}

std::shared_ptr<Logger> Get(const std::string& name) {
  std::lock_guard lock(Reg().mu);
  auto it = Reg().loggers.find(name);
  return it == Reg().loggers.end() ? nullptr : it->second;
}

std::shared_ptr<Logger> Console() {
  {
    std::lock_guard lock(Reg().mu);
    auto it = Reg().loggers.find(kConsole);
    if (it != Reg().loggers.end()) return it->second;
  }
  // The registry lock is released first because CreateTextLogger takes it again.
  return SetDefaultLogger(StdoutSink());
}

std::shared_ptr<Logger> GetOrConsole(const std::string& name) {
  if (auto l = Get(name)) return l;
  return Console();
}

}  // namespace base::log
