// Threads of the runtime start here: an exception escaping a thread body is logged and the
// thread ends, instead of taking the whole runtime (and its components) down.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/log.h"
#include "platform/thread.h"

namespace standin {

inline std::thread StartGuardedThread(std::shared_ptr<base::log::Logger> log, std::string what,
                                      std::function<void()> body) {
  return platform::StartThread(what, [log = std::move(log), what, body = std::move(body)] {
    try {
      body();
    } catch (const std::exception& e) {
      log->Error("thread ended by an exception", {{"thread", what}, {"err", e.what()}});
    } catch (...) {
      log->Error("thread ended by an exception", {{"thread", what}});
    }
  });
}

}  // namespace standin
