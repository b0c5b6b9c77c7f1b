// Single-dash command-line flags for the small programs (fernqual, vetraprobe): typed flags
// with defaults and help texts, parsed the way their users already know ("-name value").
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace util {

// What Parse does on a bad command line: return the error, or end the process
// (exit code 0 after a help request, 2 otherwise).
enum class ErrorHandling { kContinueOnError, kExitOnError };

// The error Parse returns for -h/-help when no such flag is defined.
inline constexpr std::string_view kErrHelp = "flag: help requested";
bool IsErrHelp(const base::Error& e);

// A flag's value: set from its command-line text and shown in the usage text.
class FlagValue {
 public:
  virtual ~FlagValue() = default;
  virtual std::string String() const = 0;
  // An error's message becomes the reason in "invalid value ... : <reason>".
  virtual base::Status Set(std::string_view text) = 0;
  // Boolean flags need no argument: "-name" alone means true.
  virtual bool IsBoolFlag() const { return false; }
  // The argument's name in the usage text ("string", "int", "" for booleans).
  virtual std::string TypeName() const { return "value"; }
  // The text a never-set value shows; a default equal to it is not printed.
  virtual std::string ZeroText() const { return ""; }
};

struct Flag {
  std::string name;
  std::string usage;
  FlagValue* value = nullptr;
  std::string default_text;
};

class FlagSet {
 public:
  FlagSet(std::string name, ErrorHandling handling);
  ~FlagSet();
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Typed flags. The returned storage lives as long as the FlagSet.
  std::string* String(const std::string& name, const std::string& value, const std::string& usage);
  bool* Bool(const std::string& name, bool value, const std::string& usage);
  int64_t* Int(const std::string& name, int64_t value, const std::string& usage);
  // The same, stored in the caller's variable (which must outlive the FlagSet's use).
  void StringVar(std::string* p, const std::string& name, const std::string& value, const std::string& usage);
  void BoolVar(bool* p, const std::string& name, bool value, const std::string& usage);
  void IntVar(int64_t* p, const std::string& name, int64_t value, const std::string& usage);
  // A flag of the caller's own kind; the FlagSet takes ownership.
  void Var(std::unique_ptr<FlagValue> value, const std::string& name, const std::string& usage);

  // Parses `args` (without the program name). Parsing stops before the first argument that
  // is not a flag ("-" alone is one) and after a "--" terminator. On an error the message
  // and the usage text go to Output(); with kExitOnError the process ends.
  base::Status Parse(const std::vector<std::string>& args);
  // argv form: skips argv[0].
  base::Status Parse(int argc, const char* const* argv);

  bool Parsed() const { return parsed_; }
  // Arguments left after the flags.
  const std::vector<std::string>& Args() const { return args_; }
  size_t NArg() const { return args_.size(); }
  std::string Arg(size_t i) const { return i < args_.size() ? args_[i] : std::string(); }
  // Whether the flag was given on the command line.
  bool IsSet(const std::string& name) const { return actual_.contains(name); }
  const Flag* Lookup(const std::string& name) const;
  const std::string& Name() const { return name_; }
  ErrorHandling GetErrorHandling() const { return handling_; }

  // Where usage and error messages go (standard error unless set).
  void SetOutput(std::ostream* out) { out_ = out; }
  std::ostream& Output() const;
  // Replaces the default usage text ("Usage of <name>:" followed by PrintDefaults()).
  void SetUsage(std::function<void()> usage) { usage_ = std::move(usage); }
  void Usage() const;
  // One entry per flag, sorted by name: "  -name type\n    \thelp (default ...)".
  void PrintDefaults() const;

 private:
  void Define(std::unique_ptr<FlagValue> owned, FlagValue* value, const std::string& name, const std::string& usage);
  // Parses one flag from the front of args_. false with an ok status: no flag left.
  base::Result<bool> ParseOne();
  base::Error Failf(const std::string& message);

  std::string name_;
  ErrorHandling handling_;
  std::ostream* out_ = nullptr;
  std::function<void()> usage_;
  std::map<std::string, Flag> formal_;
  std::map<std::string, bool> actual_;
  std::vector<std::unique_ptr<FlagValue>> owned_;
  std::vector<std::unique_ptr<std::string>> strings_;
  std::vector<std::unique_ptr<bool>> bools_;
  std::vector<std::unique_ptr<int64_t>> ints_;
  std::vector<std::string> args_;
  bool parsed_ = false;
};

}  // namespace util
