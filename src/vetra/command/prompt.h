// Console prompts of run-suite: the timed yes/no prompt that defaults to "no", and the
// managed-policy prompt with its preset answer and three rounds.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/error.h"

namespace command {

// Prints the prompt and the time-out note, then waits for a non-empty line of standard
// input (lower-cased by callers) or the time-out, whose error is returned.
base::Result<std::string> PromptUserToRespondWithinTimeout(const std::string& prompt,
                                                           std::chrono::nanoseconds timeout);

inline constexpr std::chrono::seconds kPromptTimeout{20};

// A prompt as the update checks take it: question in, answer (or time-out error) out.
using Prompter = std::function<base::Result<std::string>(const std::string& prompt)>;
Prompter TimedConsolePrompter(std::chrono::nanoseconds timeout = kPromptTimeout);

// The managed-policy prompt for the installed product ("TKQ" or "FLQ"; others: no prompt).
// Returns true when the user chose to stop and update the policy.
bool ChooseToUpdateTemplate(const std::string& productName, const std::string& presetAnswer, const Prompter& prompt);

}  // namespace command
