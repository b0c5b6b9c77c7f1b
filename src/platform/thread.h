// The one way a thread starts: named, and with its body under the panic guard, so that no
// exception ever reaches std::terminate.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace platform {

// Starts a thread that runs `fn` under RunGuarded (platform/panic.h). `name` shows in
// debuggers and sanitizer reports (cut to the system's limit). Throws std::system_error
// when no thread can be made, as std::thread does.
std::thread StartThread(std::string name, std::function<void()> fn);

// The same, detached: for threads that end on their own.
void StartDetachedThread(std::string name, std::function<void()> fn);

}  // namespace platform
