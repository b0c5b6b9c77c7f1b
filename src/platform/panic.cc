/*
 * Every guarded thread ends in RunGuarded. It classifies the escaping exception through
 * CurrentPanic and hands it, with a stack trace, to the installed handler or the default one. Then
 * it calls ExitProcess. ClaimProcessEnd and ExitProcess each let one caller through and park every
 * later one.
 */
#include "platform/panic.h"

#include <cxxabi.h>

#include <atomic>
#include <boost/stacktrace.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>
#include <typeinfo>

#include "base/format.h"
#include "base/log.h"

namespace platform {

namespace {

std::mutex& HandlerMu() {
  // Allocated and never freed, so threads still running during static destruction can use it.
  static std::mutex* mu = new std::mutex;
  return *mu;
}

PanicHandler& Handler() {
  static PanicHandler* h = new PanicHandler;  // lives as long as the threads that use it
  return *h;
}

void DefaultHandler(const std::string&) {
  base::Panic p = CurrentPanic();
  const std::string& text = p.kind == base::Panic::Kind::kOther ? "Unexpected panic type" : p.value;
  base::log::Console()->Error(base::Sprintf("Unexpected runtime error: %v\n", text));
}

}  // namespace

base::Panic CurrentPanic() {
  try {
    // Rethrows the exception being handled in order to sort it, so this must run inside a catch
    // block.
    throw;
  } catch (const base::Panic& p) {
    return p;
  } catch (const std::exception& e) {
    return base::Panic{base::Panic::Kind::kError, e.what(), "error"};
  } catch (...) {
    std::string type = "unknown";
    if (std::type_info* t = abi::__cxa_current_exception_type()) {
      int status = 0;
      char* name = abi::__cxa_demangle(t->name(), nullptr, nullptr, &status);
      // Uses the demangled name when demangling succeeded, else the raw one.
      type = status == 0 && name ? name : t->name();
      std::free(name);
    }
    return base::Panic::Other(type);
  }
}

std::string CurrentStackTrace() {
  std::ostringstream out;
  out << boost::stacktrace::stacktrace();
  return out.str();
}

void SetPanicHandler(PanicHandler handler) {
  std::lock_guard l(HandlerMu());
  Handler() = std::move(handler);
}

void RunGuarded(const std::function<void()>& body) {
  try {
    body();
  } catch (...) {
    std::string trace = CurrentStackTrace();
    PanicHandler handler;
    {
      std::lock_guard l(HandlerMu());
      // Copied under the lock and called outside it, so a handler may call SetPanicHandler without
      // deadlocking.
      handler = Handler();
    }
    try {
      if (handler) {
        handler(trace);
      } else {
        DefaultHandler(trace);
      }
    } catch (...) {
      // A handler that fails itself must not escape the thread either.
    }
    ExitProcess(1);
  }
}

std::atomic<int> g_end_waiters{0};

void ClaimProcessEnd() {
  static std::atomic<bool> claimed{false};
  // exchange returns the old value, so the first caller sees false and proceeds.
  if (!claimed.exchange(true)) return;
  ++g_end_waiters;
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));  // the claimant ends the process
}

int ProcessEndWaiters() { return g_end_waiters.load(); }

void ExitProcess(int code) {
  static std::mutex* exit_mu = new std::mutex;
  // A second caller blocks here forever.
  exit_mu->lock();  // never released: the process ends while it is held
  std::cout.flush();
  std::cerr.flush();
  // _Exit runs no exit handlers or destructors, so buffered output is flushed here.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace platform
