#include <pthread.h>

#include "platform/panic.h"
#include "platform/thread.h"

namespace platform {

void RunThreadBody(const std::string& name, const std::function<void()>& body) {
  // Linux keeps 15 bytes of a thread's name.
  (void)pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
  RunGuarded(body);
}

}  // namespace platform
