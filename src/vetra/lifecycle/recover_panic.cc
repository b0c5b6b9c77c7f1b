#include "vetra/lifecycle/recover_panic.h"

#include <cxxabi.h>
#include <unistd.h>

#include <boost/stacktrace.hpp>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <atomic>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/format.h"
#include "base/log.h"
#include "vetra/config/build_settings.h"
#include "vetra/lifecycle/execution.h"

namespace lifecycle {

std::string CurrentStackTrace() {
  std::ostringstream out;
  out << boost::stacktrace::stacktrace();
  return out.str();
}

base::Panic CurrentPanic() {
  try {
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
      type = status == 0 && name ? name : t->name();
      std::free(name);
    }
    return base::Panic::Other(type);
  }
}

void RecoverPanic(Execution* execution, PanicSlot* slot, const std::string& stackTrace) {
  base::Panic p = CurrentPanic();
  std::string description, shortText;
  switch (p.kind) {
    case base::Panic::Kind::kText:
      description = base::Sprintf("Panic string recovered: \"%v\"", p.value);
      shortText = p.value;
      break;
    case base::Panic::Kind::kError:
      description = base::Sprintf("Panic error recovered: \"%v\"", p.value);
      shortText = p.value;
      break;
    case base::Panic::Kind::kOther:
      description = base::Sprintf("Unexpected panic type (%v)", p.type_name);
      shortText = "Unexpected panic type";
      break;
  }
  auto log = base::log::Console();
  if (config::IsDevBuild())
    log->Error(base::Sprintf("%v\n\nStack trace:\n\n%s", description, stackTrace));
  else
    log->Error(base::Sprintf("Unexpected runtime error: %v\n", shortText));
  if (execution) {
    try {
      execution->Stop(kStatePanicked, stackTrace);
    } catch (...) {
      // A failed guard release while stopping must not recurse into another recovery.
    }
  }
  if (slot) {
    slot->value = std::move(p);
    return;
  }
  ExitProcess(1);
}

void RunGuarded(Execution* execution, PanicSlot* slot, const std::function<void()>& body) {
  try {
    body();
  } catch (...) {
    RecoverPanic(execution, slot, CurrentStackTrace());
  }
}

void ClaimProcessEnd() {
  static std::atomic<bool> claimed{false};
  if (!claimed.exchange(true)) return;
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));  // the claimant ends the process
}

void ExitProcess(int code) {
  static std::mutex exit_mu;
  exit_mu.lock();  // never released: the process ends while it is held
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace lifecycle
