// Console input: standard input rerouted through a pipe the runner can write into (so a
// prompt that gave up waiting can wake its reader), and one shared line reader for prompts.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "platform/stream.h"

namespace platform {

// On the first call, replaces the process's standard input by the read end of a pipe and
// starts a task that copies the real standard input into it line by line (each line ends
// with "\n"; lines over 64 KiB arrive in pieces). Every call returns the same write end,
// which lives until the process ends. When the real input ends the copying stops and the
// pipe stays open, so a waiting reader is released only by what is written into it.
base::Result<Writer*> GetPipeConnectedToStdin();

// The next line of the process's standard input without its line end, or nullopt when the
// input has ended or cannot be read. All callers share one buffer, so no line is lost
// between prompts; one caller reads at a time.
std::optional<std::string> ReadStdinLine();

}  // namespace platform
