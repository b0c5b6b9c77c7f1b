// The suite states that run groups and write reports: RunTask, Report, SelectGroup and
// LogMessage, and the subscriber that writes the workflow's Log events to the runner log.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vetra/workflow/event.h"
#include "vetra/workflow/state.h"

namespace states {

// Builders of "RunTask", "Report", "SelectGroup" and "LogMessage".
workflow::StateBuilders Builders();

// Writes Log events to the console logger at their level.
std::shared_ptr<workflow::Subscriber> NewLogSubscriber();

}  // namespace states
