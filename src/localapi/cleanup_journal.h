// The clean-up journal: what a test-case process created that would outlive it unless deleted
// (cloud resources, device changes), in a file the runner names, synced before each creation
// and emptied entry by entry as the clean-up deletes; the runner sweeps what a killed run left.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"

namespace localapi {

// Where the runner asks a test case to keep its journal (a path in the run's artifacts folder).
inline constexpr char kCleanupJournalEnv[] = "VETRA_CLEANUP_JOURNAL";
// "1": the process only deletes what the journal names (a killed run's sweep), then exits.
inline constexpr char kCleanupOnlyEnv[] = "VETRA_CLEANUP_ONLY";
inline constexpr char kCleanupJournalFile[] = "cleanup-journal.json";

// One thing to delete: its kind ("iot-thing", "device-user", ...; the program's own words)
// and its name. Never a key or a credential.
struct JournalEntry {
  std::string kind;
  std::string name;
  bool operator==(const JournalEntry&) const = default;
};

// Thread-safe. Built with an empty path it records nothing: a program started by hand.
class CleanupJournal {
 public:
  explicit CleanupJournal(std::string path);

  // Adds the entry (kept once) and syncs the file before returning: call it before creating
  // what the entry names, so that a kill between the two still leaves the name on disk.
  base::Status Record(const JournalEntry& entry);
  // Removes the entry once what it names is gone; the file goes with the last entry.
  base::Status Forget(const JournalEntry& entry);
  std::vector<JournalEntry> Entries() const;
  // Replaces the entries with a journal read from disk (a sweep picking up a killed run's).
  base::Status Load();
  const std::string& Path() const { return path_; }

 private:
  base::Status WriteLocked() REQUIRES(mu_);

  const std::string path_;
  mutable base::Mutex mu_;
  std::vector<JournalEntry> entries_ GUARDED_BY(mu_);
};

// The entries of the journal at `path`; a missing file has none.
base::Result<std::vector<JournalEntry>> ReadCleanupJournal(const std::string& path);

}  // namespace localapi
