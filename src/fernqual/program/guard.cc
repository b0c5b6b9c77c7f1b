/*
 * Turns any exception that escapes a program body into a fatal report and exit code 1. RunGuarded
 * catches everything, Describe picks a message by the exception's type, and Halt writes it to
 * standard error, the log and standard output before ExitProcess ends the process. Guarded threads
 * go through the same path.
 */
#include "fernqual/program/guard.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <mutex>

#include "base/error.h"
#include "base/format.h"
#include "base/log.h"
#include "platform/thread.h"

namespace fernqual {

namespace {

// Must be called only inside a catch block, because the bare rethrow needs an exception in flight.
// A Panic of kind kOther gives the fixed text rather than its value.
std::string Describe() {
  try {
    throw;
  } catch (const base::Panic& p) {
    return p.kind == base::Panic::Kind::kOther ? "Unknown panic" : p.value;
  } catch (const base::Error& e) {
    return e.message();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown panic";
  }
}

[[noreturn]] void Halt(const std::string& what) {
  std::cerr << base::Sprintf("Test case halted unexpectedly: %v\n", what) << std::flush;
  base::log::Console()->Error(base::Sprintf("Execution failed due to error: %v", what));
  std::cout << base::Sprintf("Execution failed due to error: %v\n", what) << std::flush;
  ExitProcess(1);
}

}  // namespace

int RunGuarded(const std::function<int()>& body) {
  try {
    return body();
  } catch (...) {
    Halt(Describe());
  }
}

void StartGuardedThread(std::function<void()> body) {
  platform::StartDetachedThread("fernqual", [body = std::move(body)] {
    RunGuarded([&] {
      body();
      return 0;
    });
  });
}

void ExitProcess(int code) {
  // The first caller ends the process; a second one (another thread) waits for that.
  static std::mutex mu;
  mu.lock();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // _Exit skips static destructors and atexit handlers, so the streams are flushed by hand first.
  std::_Exit(code);
}

}  // namespace fernqual
