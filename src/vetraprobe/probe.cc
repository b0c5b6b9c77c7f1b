/*
 * Reads the user data JSON file, takes the runtime zip path from its FernleafNucleusZip string
 * member and hands it to util::ParseNucleusVersion to read the version out of that zip. Run parses
 * the single flag, then writes either the version or the failure text to `out` as one line. Usage
 * text and log lines go to `err`.
 */
#include "vetraprobe/probe.h"

#include <ostream>

#include "base/file.h"
#include "base/format.h"
#include "base/json.h"
#include "base/log.h"
#include "base/path.h"
#include "util/flags.h"
#include "util/nucleus_version.h"

namespace vetraprobe {

namespace {

// Log lines go to the error stream: standard output carries only the answer.
class StreamSink : public base::log::Sink {
 public:
  explicit StreamSink(std::ostream& out) : out_(out) {}
  void Write(std::string_view line) override {
    out_ << line;
    out_.flush();
  }

 private:
  std::ostream& out_;
};

// The logger built here writes its lines, at info level and above, to `err`, so anything the zip
// parsing logs never mixes with the answer on standard output.
base::Result<std::string> ReadVersion(const std::string& user_data_path, std::ostream& err) {
  auto zip = NucleusZipFromUserData(user_data_path);
  if (!zip) return zip;
  util::FileSystemUtils fs(
      std::make_shared<base::log::Logger>("vetraprobe", std::make_shared<StreamSink>(err), base::log::Level::kInfo));
  return util::ParseNucleusVersion(fs, *zip);
}

}  // namespace

std::string DefaultUserDataPath() { return base::path::Join("..", "..", "..", "configs", "userdata.json"); }

base::Result<std::string> NucleusZipFromUserData(const std::string& user_data_path) {
  auto text = base::file::ReadFile(user_data_path);
  if (!text) return base::Err(text.error());
  auto doc = base::json::Parse(*text);
  if (!doc) return base::Err(base::Sprintf("failed to parse user data file %s: %v", user_data_path, doc.error()));
  if (!doc->is_object()) {
    return base::Err(base::Sprintf("user data file %s does not hold a JSON object", user_data_path));
  }
  // The tests show that a member holding JSON null is also reported as missing.
  const base::json::Json* zip = base::json::FindMember(*doc, kNucleusZipKey);
  if (!zip) return base::Err(base::Sprintf("%s is missing in user data file %s", kNucleusZipKey, user_data_path));
  if (!zip->is_string()) {
    return base::Err(base::Sprintf("%s in user data file %s must be a text, found %s", kNucleusZipKey, user_data_path,
                                   base::json::TypeName(*zip)));
  }
  return zip->get<std::string>();
}

int Run(const std::string& program, const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  util::FlagSet flags(program, util::ErrorHandling::kContinueOnError);
  flags.SetOutput(&err);
  std::string* user_data = flags.String(kUserDataFlag, DefaultUserDataPath(), "path to user data config file");
  if (auto st = flags.Parse(args); !st) return util::IsErrHelp(st.error()) ? 0 : 2;
  // An explicit empty value, as in -userdata-configfile=, falls back to the default path instead
  // of reading a file named "".
  if (user_data->empty()) *user_data = DefaultUserDataPath();

  auto version = ReadVersion(*user_data, err);
  if (!version) {
    out << version.error().message() << "\n";
    out.flush();
    return 1;
  }
  out << *version << "\n";
  out.flush();
  return 0;
}

}  // namespace vetraprobe
