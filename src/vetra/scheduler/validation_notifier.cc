/*
 * Reads each validation run's result file from its artifacts folder and checks that it is an
 * object tree of strings. A run with any non-empty string is marked failed, and the tree is merged
 * into one mutex-guarded Json before the file is deleted. A run that failed to run adds instead
 * one text entry naming its test case and group. GetAggregatedValidationResult renders the
 * top-level members of the merged tree as text.
 */
#include "vetra/scheduler/validation_notifier.h"

#include "base/file.h"
#include "base/format.h"
#include "base/json.h"
#include "base/mutex.h"
#include "base/path.h"
#include "vetra/testrun/testrun.h"

namespace validationnotifier {

namespace {

using base::json::Json;

constexpr const char* kResultFile = "validationResult.json";

// A finding tree holds only texts and objects, with an object at the top.
base::Status CheckFindings(const Json& j, const std::string& where) {
  // The location grows one key per level, so {"a":{"b":3}} fails at "$.a.b". Numbers, booleans,
  // null and arrays are all rejected.
  for (auto it = j.begin(); it != j.end(); ++it) {
    const Json& v = it.value();
    if (v.is_object()) {
      if (auto s = CheckFindings(v, where + "." + it.key()); !s) return s;
    } else if (!v.is_string()) {
      return base::Err(base::Sprintf("validation result member %s must be a text or an object, found %s",
                                     where + "." + it.key(), base::json::TypeName(v)));
    }
  }
  return base::Ok();
}

// A finding is any non-empty string at any depth, so {"ssh":""} has none.
bool HasFinding(const Json& j) {
  if (j.is_string()) return !j.get_ref<const std::string&>().empty();
  if (j.is_object())
    for (const auto& v : j)
      if (HasFinding(v)) return true;
  return false;
}

// A non-empty string overwrites the aggregate's value and an empty one never erases it. An object
// merges into an existing object member by member, is dropped when the key already holds a string,
// and is copied whole when new if it holds a finding. For example, device {ssh:"port closed"} then
// {ssh:"", serial:"no tty"} gives {ssh:"port closed", serial:"no tty"}.
void MergeInto(Json& aggregate, const Json& update) {
  for (auto it = update.begin(); it != update.end(); ++it) {
    const Json& v = it.value();
    if (v.is_string()) {
      if (!v.get_ref<const std::string&>().empty()) aggregate[it.key()] = v;
    } else if (v.is_object()) {
      auto existing = aggregate.find(it.key());
      if (existing != aggregate.end()) {
        if (existing->is_object()) MergeInto(*existing, v);
      } else if (HasFinding(v)) {
        aggregate[it.key()] = v;
      }
    }
  }
}

void mergeJsonErrors(Json& aggregate, const Json& update) {
  // The first object update turns the null aggregate into an empty object, so a file without
  // findings still makes the later rendering succeed with "".
  if (aggregate.is_null() && update.is_object()) aggregate = Json::object();
  if (aggregate.is_object() && update.is_object()) MergeInto(aggregate, update);
}

class validationNotifier : public ValidationNotifier {
 public:
  base::Status AddValidationResult(testrun::Testrun& run) override {
    const auto& tc = *run.TestCase;
    // This path reads no file and leaves the run's report alone. Its key includes both ids, so the
    // same test id in two groups gives two entries.
    if (auto failed = run.FailedToRunError()) {
      base::MutexLock l(lock_);
      Json entry = {{base::Sprintf("Failed to run test case %s in test group %s", tc.Id, tc.GroupId), failed->message()}};
      mergeJsonErrors(validationErrors_, entry);
      return base::Ok();
    }
    // The lock covers the file read, the merge and the removal, so results from concurrent runs
    // are merged one at a time.
    base::MutexLock l(lock_);
    std::string path = base::path::Join(run.TestArtifactsPath, kResultFile);
    auto bytes = Read(path);
    if (!bytes) return base::Err(base::Sprintf("unable to get validation result from file %s: %s", path, bytes.error()));
    auto parsed = base::json::Parse(*bytes);
    if (!parsed) return base::Err(base::Sprintf("unable to unmarshal validation result bytes: %s", parsed.error()));
    if (!parsed->is_object())
      return base::Err(base::Sprintf("validation result file %s must hold a JSON object, found %s", path,
                                     base::json::TypeName(*parsed)));
    if (auto s = CheckFindings(*parsed, "$"); !s) return base::Err(s.error().Wrap("invalid validation result file " + path));
    // Only a finding changes the report; a run without one keeps the result it had.
    if (HasFinding(*parsed)) run.SetReport({testrun::ExecutionResult::kFailed});
    mergeJsonErrors(validationErrors_, *parsed);
    // The file is removed only after a successful merge. Any earlier error returns with the file
    // left in place and nothing merged.
    if (auto s = base::file::RemoveAll(path); !s)
      return base::Err(base::Sprintf("unable to remove intermediate validation result file %s: %s", path, s.error()));
    return base::Ok();
  }

  base::Result<std::string> GetAggregatedValidationResult() override {
    base::MutexLock l(lock_);
    // The aggregate stays null until some result has been merged, so asking before that gives this
    // error.
    if (!validationErrors_.is_object())
      return base::Err(base::Sprintf("unable to marshal aggregate validation result: %s",
                                     "problem generating validation errors summary, validation errors not in expected "
                                     "format"));
    std::string text;
    // Strings are written bare and objects are dumped with tab indentation, each entry followed by
    // a blank line, in the Json object's iteration order.
    for (auto it = validationErrors_.begin(); it != validationErrors_.end(); ++it) {
      text += "\"" + it.key() + "\": ";
      text += it.value().is_string() ? it.value().get<std::string>() : it.value().dump(1, '\t');
      text += "\n\n";
    }
    return text;
  }

 private:
  // Existence is checked first, so a missing file gets its own message rather than a read error.
  static base::Result<std::string> Read(const std::string& path) {
    if (!base::file::Exists(path)) return base::Err(base::Sprintf("validation result file does not exist: %s", path));
    auto bytes = base::file::ReadFile(path);
    if (!bytes) return base::Err(base::Sprintf("unable to read validation result file: %s", bytes.error()));
    return bytes;
  }

  base::Mutex lock_;
  Json validationErrors_ GUARDED_BY(lock_);  // null until the first result
};

}  // namespace

std::shared_ptr<ValidationNotifier> NewValidationNotifier() { return std::make_shared<validationNotifier>(); }

}  // namespace validationnotifier
