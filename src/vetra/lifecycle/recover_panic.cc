/*
 * Turns the exception being handled into a panic record and logs it in its dev or release form. It
 * then marks the execution as panicked and either stores the record for the caller or ends the
 * process with code 1.
 */
#include "vetra/lifecycle/recover_panic.h"

#include "base/format.h"
#include "base/log.h"
#include "platform/panic.h"
#include "vetra/config/build_settings.h"
#include "vetra/lifecycle/execution.h"

namespace lifecycle {

void RecoverPanic(Execution* execution, PanicSlot* slot, const std::string& stackTrace) {
  base::Panic p = platform::CurrentPanic();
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
  // With a slot the function returns, so RunGuarded returns normally and the caller reads the
  // panic from the slot.
  if (slot) {
    slot->value = std::move(p);
    return;
  }
  platform::ExitProcess(1);
}

void RunGuarded(Execution* execution, PanicSlot* slot, const std::function<void()>& body) {
  try {
    body();
  } catch (...) {
    RecoverPanic(execution, slot, platform::CurrentStackTrace());
  }
}

void InstallPanicHandler(Execution* execution) {
  // The lambda keeps the raw pointer, so the Execution must outlive every thread that can still
  // panic.
  platform::SetPanicHandler([execution](const std::string& stackTrace) { RecoverPanic(execution, nullptr, stackTrace); });
}

}  // namespace lifecycle
