// POSIX signals through a self-pipe: the handler only writes the signal number into a pipe
// (async-signal-safe), and a dispatcher thread hands it to the subscribed queues. Unlike
// signalfd this needs no signal mask in every thread of the runner.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "platform/fd_posix.h"
#include "platform/signals.h"
#include "platform/thread.h"

namespace platform {

namespace {

volatile sig_atomic_t g_write_fd = -1;

void OnSignal(int sig) {
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  if (g_write_fd >= 0) (void)!::write(g_write_fd, &b, 1);
  errno = saved;
}

struct Registry {
  std::mutex mu;
  int read_fd = -1;
  std::map<int, std::vector<std::shared_ptr<SignalQueue>>> subscribers;
  std::map<int, struct sigaction> previous;  // disposition before the first subscription
};

Registry& Reg() {
  static Registry* r = new Registry;  // lives to the end of the process, like its thread
  return *r;
}

void Dispatch() {
  Registry& r = Reg();
  unsigned char buf[64];
  for (;;) {
    ssize_t n = ::read(r.read_fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    std::lock_guard lock(r.mu);
    for (ssize_t i = 0; i < n; ++i) {
      auto it = r.subscribers.find(buf[i]);
      if (it == r.subscribers.end()) continue;
      for (const auto& q : it->second) q->TryPut(buf[i]);
    }
  }
}

// Creates the self-pipe and the dispatcher once; called with the registry locked.
base::Status StartDispatcherLocked(Registry& r) {
  if (r.read_fd >= 0) return base::Ok();
  auto p = posix::MakePipe();
  if (!p) return std::unexpected(p.error());
  // A flood of signals must never block the handler.
  int flags = fcntl(p->write_end.get(), F_GETFL);
  fcntl(p->write_end.get(), F_SETFL, flags | O_NONBLOCK);
  r.read_fd = p->read_end.release();
  g_write_fd = p->write_end.release();
  StartDetachedThread("signals", Dispatch);
  return base::Ok();
}

}  // namespace

const std::vector<int>& InterruptSignals() {
  static const std::vector<int> kSignals = {SIGINT, SIGQUIT, SIGTERM, SIGTTIN, SIGALRM, SIGHUP};
  return kSignals;
}

base::Status Subscribe(const std::shared_ptr<SignalQueue>& queue, const std::vector<int>& signals) {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  for (int sig : signals) {
    if (sig <= 0 || sig >= NSIG || sig == SIGKILL || sig == SIGSTOP) {
      return base::Err(base::Sprintf("signal %d cannot be subscribed", sig));
    }
  }
  if (auto st = StartDispatcherLocked(r); !st) return st;
  for (int sig : signals) {
    auto& subs = r.subscribers[sig];
    if (std::find(subs.begin(), subs.end(), queue) != subs.end()) continue;
    if (subs.empty()) {
      struct sigaction sa{}, old{};
      sa.sa_handler = OnSignal;
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_RESTART;
      if (sigaction(sig, &sa, &old) != 0) {
        r.subscribers.erase(sig);
        return std::unexpected(posix::SysError("sigaction", errno));
      }
      r.previous[sig] = old;
    }
    subs.push_back(queue);
  }
  return base::Ok();
}

void Unsubscribe(const std::shared_ptr<SignalQueue>& queue) {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  for (auto it = r.subscribers.begin(); it != r.subscribers.end();) {
    auto& subs = it->second;
    subs.erase(std::remove(subs.begin(), subs.end(), queue), subs.end());
    if (!subs.empty()) {
      ++it;
      continue;
    }
    sigaction(it->first, &r.previous[it->first], nullptr);
    r.previous.erase(it->first);
    it = r.subscribers.erase(it);
  }
}

}  // namespace platform
