/*
 * Keeps a mutex-guarded list of clean-up entries and mirrors it to a JSON file after every change,
 * and reads such a file back. Record and Forget change the list under the lock and call
 * WriteLocked while still holding it, so each write matches the list as it stood then. An empty
 * path makes every write a no-op, and an emptied list deletes the file instead of writing an empty
 * one. Load and ReadCleanupJournal go the other way: a missing file reads as no entries, while a
 * file that is present but malformed is an error.
 */
#include "localapi/cleanup_journal.h"

#include <algorithm>

#include "base/file.h"
#include "base/format.h"
#include "base/json.h"

namespace localapi {

namespace {

// Produces {"entries": [{"kind": ..., "name": ...}, ...]} in list order, indented by two spaces
// and ending in a newline; ReadCleanupJournal reads exactly this shape back.
std::string Encode(const std::vector<JournalEntry>& entries) {
  base::json::OrderedJson list = base::json::OrderedJson::array();
  for (const auto& e : entries) list.push_back({{"kind", e.kind}, {"name", e.name}});
  base::json::OrderedJson doc = {{"entries", list}};
  return doc.dump(2) + "\n";
}

}  // namespace

CleanupJournal::CleanupJournal(std::string path) : path_(std::move(path)) {}

base::Status CleanupJournal::Record(const JournalEntry& entry) {
  base::MutexLock l(mu_);
  // An equal entry (same kind and same name) is already on disk, so it returns Ok without a second
  // copy or a rewrite.
  if (std::find(entries_.begin(), entries_.end(), entry) != entries_.end()) return base::Ok();
  entries_.push_back(entry);
  // The write runs under the lock, so a concurrent Forget cannot slip between the list change and
  // the file sync; if the write fails, the entry stays in memory and the error is returned.
  return WriteLocked();
}

base::Status CleanupJournal::Forget(const JournalEntry& entry) {
  base::MutexLock l(mu_);
  auto it = std::find(entries_.begin(), entries_.end(), entry);
  // Forgetting an entry that was never recorded is not an error and leaves the file untouched.
  if (it == entries_.end()) return base::Ok();
  entries_.erase(it);
  return WriteLocked();
}

std::vector<JournalEntry> CleanupJournal::Entries() const {
  base::MutexLock l(mu_);
  return entries_;
}

base::Status CleanupJournal::Load() {
  // With no path there is nothing to read, and the in-memory entries are kept as they are.
  if (path_.empty()) return base::Ok();
  auto read = ReadCleanupJournal(path_);
  if (!read) return base::Err(read.error());
  // The file is read outside the lock and only the swap is guarded; a read error has already
  // returned, leaving the current entries unchanged.
  base::MutexLock l(mu_);
  entries_ = std::move(*read);
  return base::Ok();
}

base::Status CleanupJournal::WriteLocked() {
  if (path_.empty()) return base::Ok();
  // An empty list removes the file rather than writing an empty list, so a finished clean-up
  // leaves no journal for a later sweep to find.
  if (entries_.empty()) {
    if (!base::file::Exists(path_)) return base::Ok();
    return base::file::RemoveAll(path_);
  }
  // Owner-only: the names are those of the user's cloud resources.
  if (auto s = base::file::WriteFileAtomic(path_, Encode(entries_), 0600); !s)
    return base::Err(base::Sprintf("unable to write the clean-up journal %s: %v", path_, s.error()));
  return base::Ok();
}

base::Result<std::vector<JournalEntry>> ReadCleanupJournal(const std::string& path) {
  // A missing file is the normal state after a complete clean-up, so it reads as an empty list
  // rather than an error.
  if (!base::file::Exists(path)) return std::vector<JournalEntry>{};
  auto text = base::file::ReadFile(path);
  if (!text) return base::Err(text.error());
  // Parses without exceptions: a syntax error yields a discarded value, which is reported together
  // with the non-object case.
  auto doc = base::json::Json::parse(*text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object())
    return base::Err(base::Sprintf("the clean-up journal %s is not a JSON object", path));
  std::vector<JournalEntry> out;
  const base::json::Json* list = base::json::FindMember(doc, "entries");
  // An object with no entries member reads as empty, but a member of the wrong type is an error.
  if (!list) return out;
  if (!list->is_array()) return base::Err(base::Sprintf("the clean-up journal %s: entries is not a list", path));
  for (const auto& e : *list) {
    JournalEntry entry;
    const base::json::Json* kind = e.is_object() ? base::json::FindMember(e, "kind") : nullptr;
    const base::json::Json* name = e.is_object() ? base::json::FindMember(e, "name") : nullptr;
    // One bad entry fails the whole read instead of being dropped, so a sweep never skips a name
    // silently; a non-object entry reaches this check through the null lookups above.
    if (!kind || !name || !kind->is_string() || !name->is_string())
      return base::Err(base::Sprintf("the clean-up journal %s holds an entry without a kind and a name", path));
    out.push_back({kind->get<std::string>(), name->get<std::string>()});
  }
  return out;
}

}  // namespace localapi
