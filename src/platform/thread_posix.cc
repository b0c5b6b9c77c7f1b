#include <pthread.h>

#include "platform/panic.h"
#include "platform/thread.h"

namespace platform {

std::thread StartThread(std::string name, std::function<void()> fn) {
  return std::thread([name = std::move(name), fn = std::move(fn)] {
    // Linux keeps 15 bytes of a thread's name.
    (void)pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    RunGuarded(fn);
  });
}

void StartDetachedThread(std::string name, std::function<void()> fn) {
  StartThread(std::move(name), std::move(fn)).detach();
}

}  // namespace platform
