// Cross-process named lock, the basis of the single-instance guard: held by at most one
// process per key, and released by the system when the holder dies.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"

namespace platform {

class NamedLock {
 public:
  virtual ~NamedLock() = default;  // releases the lock if held
  virtual const std::string& Key() const = 0;
  // true: this object now holds the lock (or already did); false: another holder has it;
  // an error for any other failure.
  virtual base::Result<bool> TryLock() = 0;
  // An error when the lock is not held by this object.
  virtual base::Status Unlock() = 0;
};

// `key`: letters, digits, "_", "-" and ".", at most 80 characters.
base::Result<std::unique_ptr<NamedLock>> NewNamedLock(const std::string& key);

}  // namespace platform
