// The ledger of cloud resources a test-case process creates: each is set up on one worker
// thread and remembered, and at process clean-up everything is deleted, newest first.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "localapi/cleanup_journal.h"
#include "fernqual/registry/handoff.h"

namespace fernqual::registry {

class Resource {
 public:
  virtual ~Resource() = default;
  // Deletes the resource.
  virtual base::Status Cleanup() = 0;
  // Hands the set-up result to the creator; returns once the creator has taken it.
  virtual void NotifyCompletion(base::Status result) = 0;
  // Creates the resource.
  virtual base::Status Setup() = 0;
  // The creator's side of NotifyCompletion: waits for the set-up result.
  virtual base::Status WaitForCompletion() = 0;
  // What the clean-up report calls the resource ("Coffer bucket vetra-...").
  virtual std::string Kind() const = 0;
  // Its clean-up journal entry; none for a resource that cannot outlive the process.
  virtual std::optional<localapi::JournalEntry> Entry() const { return std::nullopt; }
};

// Implements the completion hand-off; kinds implement Setup, Cleanup and Kind.
class ResourceBase : public Resource {
 public:
  void NotifyCompletion(base::Status result) override { completion_.Send(std::move(result)); }
  base::Status WaitForCompletion() override { return completion_.Receive(); }

 private:
  Handoff<base::Status> completion_;
};

// A resource whose clean-up failed; its text is the error's.
struct CleanupError {
  std::shared_ptr<Resource> resource;
  base::Error error;
  const std::string& String() const { return error.message(); }
};

class Registry {
 public:
  virtual ~Registry() = default;
  // Sets the resource up on the worker and records it when that succeeds; returns the set-up
  // result. Fails at once once a clean-up has begun.
  virtual base::Status AddResource(std::shared_ptr<Resource> resource) = 0;
  // Deletes every recorded resource, newest first, and returns the failures in that order.
  virtual std::vector<CleanupError> CleanAll() = 0;
  // CleanAll, with the failures printed to standard output and returned as one error.
  virtual base::Status CleanAllAndLogErrors() = 0;
  virtual size_t Size() const = 0;
  // Records a resource that exists already without setting it up: a killed run's, rebuilt
  // from its journal so that CleanAll deletes it.
  virtual base::Status Adopt(std::shared_ptr<Resource> resource) = 0;
};

// The text of AddResource after a clean-up has begun.
inline constexpr std::string_view kRegistryClosed =
    "the resource registry is cleaning up and accepts no more resources";

struct Options {
  // Pause of the worker between two jobs.
  std::chrono::nanoseconds tick = std::chrono::milliseconds(100);
  // Where CleanAllAndLogErrors prints; empty: standard output.
  std::function<void(std::string_view)> print{};
  // Each resource's entry goes in before its set-up and leaves after its clean-up (or when the
  // clean-up finds it gone already). Empty: no journal.
  std::shared_ptr<localapi::CleanupJournal> journal{};
};

// An empty registry with its worker thread running; the worker stops when the registry is
// destroyed.
std::shared_ptr<Registry> New(Options options = {});

}  // namespace fernqual::registry
