/*
 * Thin functions over a shared clean-up journal that records cloud resources by kind and name.
 * OpenJournal loads the stored entries before handing the journal out. The other functions accept
 * a null journal and treat it as "no journal": recording and forgetting become no-ops, and
 * look-ups report false.
 */
#include "fernqual/common/journal.h"

#include <algorithm>

#include "base/format.h"
#include "base/log.h"

namespace fernqual {

base::Result<Journal> OpenJournal(const std::string& path) {
  auto journal = std::make_shared<localapi::CleanupJournal>(path);
  // A failed load returns the error and drops the journal, so no half-loaded journal reaches
  // callers.
  if (auto s = journal->Load(); !s) return base::Err(s.error());
  return journal;
}

base::Status JournalRecord(const Journal& journal, const std::string& kind, const std::string& name) {
  // A null journal or an empty name records nothing and still reports success, so callers need not
  // check either case.
  if (!journal || name.empty()) return base::Ok();
  return journal->Record({kind, name});
}

void JournalForget(const Journal& journal, const std::string& kind, const std::string& name) {
  // Entries never recorded are skipped silently, so no delete message is logged for them.
  if (!journal || name.empty() || !JournalHas(journal, kind, name)) return;
  if (auto s = journal->Forget({kind, name}); !s) {
    // A failed forget only warns: the entry stays, so a later clean-up can still find the
    // resource.
    base::log::Console()->Warn(base::Sprintf("Keeping %s %s in the clean-up journal: %v", kind, name, s.error()));
    return;
  }
  base::log::Console()->Info(base::Sprintf("Deleted %s %s", kind, name));
}

bool JournalHas(const Journal& journal, const std::string& kind, const std::string& name) {
  if (!journal) return false;
  auto entries = journal->Entries();
  return std::find(entries.begin(), entries.end(), localapi::JournalEntry{kind, name}) != entries.end();
}

}  // namespace fernqual
