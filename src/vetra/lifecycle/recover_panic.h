// The last-resort handler for fatal errors ("panics") escaping a task, and the one guarded
// process exit path shared by the normal end, early exit and RecoverPanic.
#pragma once

#include <exception>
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

// Describes the exception currently being handled as a panic payload.
base::Panic CurrentPanic();

// Handles the exception being handled now (call from a catch block): logs it (stack trace in
// dev builds, "Unexpected runtime error" in release builds), stops `execution` as panicked
// with the stack trace, then stores it in `slot` or ends the process with exit code 1.
void RecoverPanic(Execution* execution, PanicSlot* slot, const std::string& stackTrace);

// Runs `body` with RecoverPanic installed as its outermost handler.
void RunGuarded(Execution* execution, PanicSlot* slot, const std::function<void()>& body);

// A stack trace of the calling thread, as text.
std::string CurrentStackTrace();

// Claims the tear-down of the process for the caller: the normal end and an early exit
// (interrupt, stop on first failure) both call it first, so only one of them ever stops the
// execution and exits. A later caller blocks until the process has ended.
void ClaimProcessEnd();

// Ends the process with `code` after flushing the standard streams. The first caller wins;
// any later caller blocks until the process is gone, so two tear-downs never overlap.
[[noreturn]] void ExitProcess(int code);

}  // namespace lifecycle
