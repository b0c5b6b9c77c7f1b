// The one way a thread starts: named, and with its body under the panic guard, so that no
// exception ever reaches std::terminate.
#pragma once

#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace platform {

// Names the calling thread and runs `body` under RunGuarded (platform/panic.h).
void RunThreadBody(const std::string& name, const std::function<void()>& body);

// Starts a thread that runs `fn` (any callable, also a move-only one) under RunGuarded.
// `name` shows in debuggers and sanitizer reports (cut to the system's limit). Throws
// std::system_error when no thread can be made, as std::thread does.
template <typename F>
std::thread StartThread(std::string name, F&& fn) {
  return std::thread([name = std::move(name), fn = std::forward<F>(fn)]() mutable {
    RunThreadBody(name, std::ref(fn));
  });
}

// The same, detached: for threads that end on their own.
template <typename F>
void StartDetachedThread(std::string name, F&& fn) {
  StartThread(std::move(name), std::forward<F>(fn)).detach();
}

}  // namespace platform
