/*
 * Implements FlagSet: typed flags are defined into a name-sorted map, parsed one at a time from
 * the front of a copied argument list, and printed as usage text. Each typed helper stores an
 * initial value, wraps the pointer in a FlagValue and records the value's text as the default.
 * Parse calls ParseOne until no flag is left, leaving the remaining arguments in args_; errors
 * print the message and the usage text before they are returned or end the process.
 */
#include "util/flags.h"

#include <cstdlib>
#include <iostream>

#include "base/format.h"
#include "base/strings.h"
#include "util/strconv.h"

namespace util {

namespace {

// Each value class writes through a pointer it does not own; the storage belongs to the FlagSet or
// to the caller.
class StringValue : public FlagValue {
 public:
  explicit StringValue(std::string* p) : p_(p) {}
  std::string String() const override { return *p_; }
  base::Status Set(std::string_view text) override {
    *p_ = std::string(text);
    return base::Ok();
  }
  std::string TypeName() const override { return "string"; }

 private:
  std::string* p_;
};

class BoolValue : public FlagValue {
 public:
  explicit BoolValue(bool* p) : p_(p) {}
  std::string String() const override { return *p_ ? "true" : "false"; }
  base::Status Set(std::string_view text) override {
    auto v = ParseBool(text);
    if (!v) return base::Err(v.error());
    *p_ = *v;
    return base::Ok();
  }
  bool IsBoolFlag() const override { return true; }
  // An empty type name means the usage line shows no argument after a boolean flag.
  std::string TypeName() const override { return ""; }
  // Defaults equal to ZeroText are left out of the usage line, so a boolean flag defaulting to
  // false prints no "(default false)".
  std::string ZeroText() const override { return "false"; }

 private:
  bool* p_;
};

class IntValue : public FlagValue {
 public:
  explicit IntValue(int64_t* p) : p_(p) {}
  std::string String() const override { return std::to_string(*p_); }
  base::Status Set(std::string_view text) override {
    auto v = ParseInt(text);
    if (!v) return base::Err(v.error());
    *p_ = *v;
    return base::Ok();
  }
  std::string TypeName() const override { return "int"; }
  std::string ZeroText() const override { return "0"; }

 private:
  int64_t* p_;
};

// The usage line's argument name: a `quoted` word in the help text, else the value's type.
void UnquoteUsage(const Flag& flag, std::string& name, std::string& usage) {
  usage = flag.usage;
  // The first pair of backquotes names the argument and is removed from the help, e.g. "load
  // `file` now" gives name "file" and usage "load file now"; an unmatched quote leaves the usage
  // unchanged.
  size_t open = usage.find('`');
  if (open != std::string::npos) {
    size_t close = usage.find('`', open + 1);
    if (close != std::string::npos) {
      name = usage.substr(open + 1, close - open - 1);
      usage = usage.substr(0, open) + name + usage.substr(close + 1);
      return;
    }
  }
  name = flag.value->TypeName();
}

}  // namespace

bool IsErrHelp(const base::Error& e) { return e.Is(base::ErrorKind::kHelp); }

FlagSet::FlagSet(std::string name, ErrorHandling handling) : name_(std::move(name)), handling_(handling) {}

FlagSet::~FlagSet() = default;

void FlagSet::Define(std::unique_ptr<FlagValue> owned, FlagValue* value, const std::string& name,
                     const std::string& usage) {
  // Flags are defined by the program itself, so a clash is a programming error.
  if (formal_.contains(name)) {
    throw base::Panic::Text(name_.empty() ? base::Sprintf("flag redefined: %s", name)
                                          : base::Sprintf("%s flag redefined: %s", name_, name));
  }
  // A name starting with - or holding = could never be matched by ParseOne, which strips the
  // dashes and splits at the first =.
  if (base::HasPrefix(name, "-") || base::Contains(name, "=")) {
    throw base::Panic::Text(base::Sprintf("flag %q begins with - or contains =", name));
  }
  if (owned) owned_.push_back(std::move(owned));
  // The default text is taken from the value after the typed helper has set it, so later changes
  // do not alter what PrintDefaults shows.
  formal_[name] = Flag{name, usage, value, value->String()};
}

std::string* FlagSet::String(const std::string& name, const std::string& value, const std::string& usage) {
  // Each value lives in its own heap block, so the returned pointer stays valid as the vector
  // grows.
  strings_.push_back(std::make_unique<std::string>());
  StringVar(strings_.back().get(), name, value, usage);
  return strings_.back().get();
}

bool* FlagSet::Bool(const std::string& name, bool value, const std::string& usage) {
  bools_.push_back(std::make_unique<bool>(false));
  BoolVar(bools_.back().get(), name, value, usage);
  return bools_.back().get();
}

int64_t* FlagSet::Int(const std::string& name, int64_t value, const std::string& usage) {
  ints_.push_back(std::make_unique<int64_t>(0));
  IntVar(ints_.back().get(), name, value, usage);
  return ints_.back().get();
}

void FlagSet::StringVar(std::string* p, const std::string& name, const std::string& value, const std::string& usage) {
  *p = value;
  auto v = std::make_unique<StringValue>(p);
  FlagValue* raw = v.get();
  Define(std::move(v), raw, name, usage);
}

void FlagSet::BoolVar(bool* p, const std::string& name, bool value, const std::string& usage) {
  *p = value;
  auto v = std::make_unique<BoolValue>(p);
  FlagValue* raw = v.get();
  Define(std::move(v), raw, name, usage);
}

void FlagSet::IntVar(int64_t* p, const std::string& name, int64_t value, const std::string& usage) {
  *p = value;
  auto v = std::make_unique<IntValue>(p);
  FlagValue* raw = v.get();
  Define(std::move(v), raw, name, usage);
}

void FlagSet::Var(std::unique_ptr<FlagValue> value, const std::string& name, const std::string& usage) {
  FlagValue* raw = value.get();
  Define(std::move(value), raw, name, usage);
}

const Flag* FlagSet::Lookup(const std::string& name) const {
  auto it = formal_.find(name);
  return it == formal_.end() ? nullptr : &it->second;
}

std::ostream& FlagSet::Output() const { return out_ ? *out_ : std::cerr; }

void FlagSet::Usage() const {
  if (usage_) {
    usage_();
    return;
  }
  if (name_.empty()) {
    Output() << "Usage:\n";
  } else {
    Output() << "Usage of " << name_ << ":\n";
  }
  PrintDefaults();
}

void FlagSet::PrintDefaults() const {
  for (const auto& [name, flag] : formal_) {
    std::string line = "  -" + name;
    std::string arg, usage;
    UnquoteUsage(flag, arg, usage);
    if (!arg.empty()) line += " " + arg;
    // A one-letter boolean flag keeps its help on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    line += base::ReplaceAll(usage, "\n", "\n    \t");
    if (flag.default_text != flag.value->ZeroText()) {
      // Only string defaults are quoted, e.g. (default "x") as against (default 5).
      if (flag.value->TypeName() == "string") {
        line += " (default " + base::Quote(flag.default_text) + ")";
      } else {
        line += " (default " + flag.default_text + ")";
      }
    }
    Output() << line << "\n";
  }
}

base::Error FlagSet::Failf(const std::string& message) {
  Output() << message << "\n";
  Usage();
  return base::Error(message);
}

base::Result<bool> FlagSet::ParseOne() {
  if (args_.empty()) return false;
  const std::string s = args_.front();
  // A lone "-" or any argument that does not start with a dash ends parsing and stays in args_.
  if (s.size() < 2 || s[0] != '-') return false;
  size_t minuses = 1;
  if (s[1] == '-') {
    minuses = 2;
    if (s.size() == 2) {  // "--" ends the flags
      args_.erase(args_.begin());
      return false;
    }
  }
  std::string name = s.substr(minuses);
  // Three dashes or a leading = are syntax errors, e.g. "---v" leaves the name "-v".
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    return base::Err(Failf(base::Sprintf("bad flag syntax: %s", s)));
  }
  // The argument is consumed only after the syntax check, so a flag with bad syntax stays at the
  // front of args_.
  args_.erase(args_.begin());

  bool has_value = false;
  std::string value;
  // Searching from 1 is enough since name[0] is known not to be '='; "-n=5" splits into name "n"
  // and value "5", and "-n=" gives an empty value that still counts as given.
  if (size_t eq = name.find('=', 1); eq != std::string::npos) {
    value = name.substr(eq + 1);
    has_value = true;
    name.resize(eq);
  }

  auto it = formal_.find(name);
  if (it == formal_.end()) {
    // help and h are special only when they are not defined; a defined -h is parsed like any other
    // flag.
    if (name == "help" || name == "h") {
      Usage();
      return base::Err(base::ErrorKind::kHelp, std::string(kErrHelp));
    }
    return base::Err(Failf(base::Sprintf("flag provided but not defined: -%s", name)));
  }
  FlagValue* fv = it->second.value;
  if (fv->IsBoolFlag()) {
    if (has_value) {
      if (auto st = fv->Set(value); !st) {
        return base::Err(Failf(base::Sprintf("invalid boolean value %q for -%s: %v", value, name, st.error())));
      }
    } else if (auto st = fv->Set("true"); !st) {
      return base::Err(Failf(base::Sprintf("invalid boolean flag %s: %v", name, st.error())));
    }
  } else {
    // A non-boolean flag without = takes the next argument even when it begins with a dash, e.g.
    // "-name -x" sets name to "-x".
    if (!has_value && !args_.empty()) {
      has_value = true;
      value = args_.front();
      args_.erase(args_.begin());
    }
    if (!has_value) return base::Err(Failf(base::Sprintf("flag needs an argument: -%s", name)));
    if (auto st = fv->Set(value); !st) {
      return base::Err(Failf(base::Sprintf("invalid value %q for flag -%s: %v", value, name, st.error())));
    }
  }
  // Only flags that were set successfully are recorded for IsSet.
  actual_[name] = true;
  return true;
}

base::Status FlagSet::Parse(const std::vector<std::string>& args) {
  parsed_ = true;
  args_ = args;
  while (true) {
    auto more = ParseOne();
    if (more) {
      if (*more) continue;
      return base::Ok();
    }
    if (handling_ == ErrorHandling::kExitOnError) {
      Output().flush();
      // A help request exits with 0 and any other error with 2; Output is flushed first so the
      // message and the usage text are written before the process ends.
      std::exit(IsErrHelp(more.error()) ? 0 : 2);
    }
    return base::Err(more.error());
  }
}

base::Status FlagSet::Parse(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return Parse(args);
}

}  // namespace util
