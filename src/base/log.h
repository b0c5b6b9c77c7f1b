// Structured loggers with levels, name=value fields and the runner's line format, plus the
// registry that hands out loggers by name ("sysout" is the console logger).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"

namespace base::log {

enum class Level { kPanic = 0, kFatal, kError, kWarning, kInfo, kDebug, kTrace };
std::string LevelName(Level level);

struct Field {
  Field(std::string k, const FmtArg& v) : key(std::move(k)), value(v.Default()) {}
  std::string key;
  std::string value;
};
using Fields = std::vector<Field>;

// Where lines go. Writes of one line are atomic with respect to each other.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Write(std::string_view line) = 0;
};
std::shared_ptr<Sink> StdoutSink();
// A status line kept below everything written to standard output (for a terminal only):
// each write erases it, writes, and draws `render()` again. Null removes it.
void SetStdoutStatusLine(std::function<std::string()> render);
void RedrawStdoutStatusLine();
std::shared_ptr<Sink> StderrSink();
// Owns the descriptor.
std::shared_ptr<Sink> FdSink(int fd);
// Copies every line to each of `sinks`.
std::shared_ptr<Sink> TeeSink(std::vector<std::shared_ptr<Sink>> sinks);
// Keeps lines in memory, for tests.
class MemorySink : public Sink {
 public:
  void Write(std::string_view line) override;
  std::string Text() const;
  std::vector<std::string> Lines() const;

 private:
  mutable std::mutex mu_;
  std::string text_;
};

// time="<RFC 3339 local>" level=<name> msg=<message> k=v...
std::string FormatLine(Level level, std::string_view msg, const Fields& fields);

class Logger {
 public:
  Logger(std::string name, std::shared_ptr<Sink> sink, Level level, Fields base_fields = {});

  const std::string& name() const { return name_; }
  void SetLevel(Level level) { level_.store(level); }
  Level level() const { return level_.load(); }
  bool Enabled(Level level) const { return level <= level_.load(); }
  std::shared_ptr<Sink> sink() const { return sink_; }

  void Log(Level level, std::string_view msg, const Fields& fields = {});
  void Trace(std::string_view msg, const Fields& fields = {}) { Log(Level::kTrace, msg, fields); }
  void Debug(std::string_view msg, const Fields& fields = {}) { Log(Level::kDebug, msg, fields); }
  void Info(std::string_view msg, const Fields& fields = {}) { Log(Level::kInfo, msg, fields); }
  void Warn(std::string_view msg, const Fields& fields = {}) { Log(Level::kWarning, msg, fields); }
  void Error(std::string_view msg, const Fields& fields = {}) { Log(Level::kError, msg, fields); }
  // Writes the line, then ends the process with exit code 1 (see SetFatalHandler).
  [[noreturn]] void Fatal(std::string_view msg, const Fields& fields = {});
  // Writes the line, then throws a Panic carrying the message.
  [[noreturn]] void PanicLog(std::string_view msg, const Fields& fields = {});

 private:
  std::string name_;
  std::shared_ptr<Sink> sink_;
  std::atomic<Level> level_;
  Fields base_fields_;
};

// What a fatal log line does after writing: by default std::exit(1) through the process's
// exit path. Tests replace it with a throwing handler.
using FatalHandler = void (*)(std::string_view msg);
void SetFatalHandler(FatalHandler handler);

// Level of file loggers and of the console logger at creation: debug in dev builds,
// info in release builds.
Level BuildTypeLevel();
void SetBuildTypeLevel(Level level);

// Registry of loggers by name.
std::shared_ptr<Logger> CreateTextLogger(const std::string& name, std::shared_ptr<Sink> sink, Level level,
                                         Fields fields = {});
std::shared_ptr<Logger> CreateFileLogger(const std::string& name, std::shared_ptr<Sink> sink, Fields fields = {});
// Recreates the console logger "sysout" on `sink` at the build type's level.
std::shared_ptr<Logger> SetDefaultLogger(std::shared_ptr<Sink> sink);
// The named logger or nullptr.
std::shared_ptr<Logger> Get(const std::string& name);
// The named logger, or the console logger when it is not registered.
std::shared_ptr<Logger> GetOrConsole(const std::string& name);
std::shared_ptr<Logger> Console();

inline constexpr const char* kConsole = "sysout";
inline constexpr const char* kTestManagerLog = "test_manager.log";
inline constexpr const char* kMetricsLog = "metrics.log";
inline constexpr const char* kServerLog = "vetra_server.log";

}  // namespace base::log
