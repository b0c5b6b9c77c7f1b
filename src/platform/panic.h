// The panic guard below every thread: describing the exception being handled, the stack
// trace, the process-wide panic handler, and the one guarded way the process ends.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"

namespace platform {

// Describes the exception currently being handled as a panic payload (call from a catch block).
base::Panic CurrentPanic();

// A stack trace of the calling thread, as text.
std::string CurrentStackTrace();

// What a panic escaping a guarded body does. It is called inside the catch block (so
// CurrentPanic works) with the stack trace; the process ends with exit code 1 if it returns.
// The default logs "Unexpected runtime error: ..." on the console. The runner installs its
// RecoverPanic here at start, so a panic on any thread stops the execution as panicked.
using PanicHandler = std::function<void(const std::string& stackTrace)>;
void SetPanicHandler(PanicHandler handler);

// Runs `body`; anything escaping it goes to the panic handler and ends the process.
void RunGuarded(const std::function<void()>& body);

// Claims the tear-down of the process for the caller: the normal end and an early exit
// (interrupt, stop on first failure) both call it first, so only one of them ever stops the
// execution and exits. A later caller blocks until the process has ended.
void ClaimProcessEnd();

// How many callers of ClaimProcessEnd are waiting for the claimant to end the process.
int ProcessEndWaiters();

// Ends the process with `code` after flushing the standard streams. The first caller wins;
// any later caller blocks until the process is gone, so two tear-downs never overlap.
[[noreturn]] void ExitProcess(int code);

}  // namespace platform
