// The runner's handler for fatal errors ("panics") escaping a task: it reports the panic and
// stops the execution as panicked. The guard itself and the process end are in platform/panic.h.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/error.h"

namespace lifecycle {

class Execution;

// Where RecoverPanic stores a caught panic instead of ending the process.
struct PanicSlot {
  std::optional<base::Panic> value;
};

// Handles the exception being handled now (call from a catch block): logs it (stack trace in
// dev builds, "Unexpected runtime error" in release builds), stops `execution` as panicked
// with the stack trace, then stores it in `slot` or ends the process with exit code 1.
void RecoverPanic(Execution* execution, PanicSlot* slot, const std::string& stackTrace);

// Runs `body` with RecoverPanic installed as its outermost handler.
void RunGuarded(Execution* execution, PanicSlot* slot, const std::function<void()>& body);

// Makes RecoverPanic with `execution` the handler of every thread started by
// platform::StartThread, so a panic anywhere stops the execution as panicked.
void InstallPanicHandler(Execution* execution);

}  // namespace lifecycle
