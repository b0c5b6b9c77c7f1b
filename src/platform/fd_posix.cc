/*
 * Thin wrappers over POSIX descriptors. WriteAll and FdReader retry interrupted calls. MakePipe
 * uses AboveStdio to move both pipe ends above the standard streams. UniqueFd and FdWriter close
 * the descriptors they own. FdWriter sends every write through WriteAll under its mutex, so a
 * reader that has gone away shows up as an EPIPE error instead of a signal.
 */
#include "platform/fd_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace platform::posix {

base::Error SysError(std::string_view op, int err) {
  return base::Error(std::string(op) + ": " + std::strerror(err));
}

base::Status WriteAll(int fd, std::string_view data) {
  // Block SIGPIPE on this thread for the write; if the write raised it, take it back
  // before unblocking so it is never delivered.
  sigset_t pipe_set, old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  sigset_t pending;
  sigpending(&pending);
  // A SIGPIPE that was already pending before the write belongs to someone else; remembering it
  // keeps the cleanup below from swallowing it.
  const bool was_pending = sigismember(&pending, SIGPIPE);

  int err = 0;
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    off += static_cast<size_t>(n);
  }
  if (err == EPIPE && !was_pending) {
    // A zero timeout consumes the SIGPIPE this write raised without waiting, and the loop retries
    // only when the wait itself is interrupted.
    struct timespec zero = {0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  if (err != 0) return std::unexpected(SysError("write", err));
  return base::Ok();
}

base::Result<int> AboveStdio(int fd) {
  if (fd > 2) return fd;
  // For example, fd 0 becomes the lowest free descriptor from 3 up; the original is closed whether
  // or not the copy succeeded.
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int err = errno;
  ::close(fd);
  if (moved < 0) return std::unexpected(SysError("fcntl", err));
  return moved;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

base::Result<Pipe> MakePipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(SysError("pipe", errno));
  auto r = AboveStdio(fds[0]);
  if (!r) {
    ::close(fds[1]);
    return std::unexpected(r.error());
  }
  Pipe p;
  p.read_end.reset(*r);
  auto w = AboveStdio(fds[1]);
  if (!w) return std::unexpected(w.error());
  p.write_end.reset(*w);
  return p;
}

base::Result<size_t> FdReader::Read(char* buf, size_t n) {
  for (;;) {
    ssize_t r = ::read(fd_, buf, n);
    if (r >= 0) return static_cast<size_t>(r);
    if (errno != EINTR) return std::unexpected(SysError("read", errno));
  }
}

FdWriter::~FdWriter() {
  if (fd_ >= 0) ::close(fd_);
}

base::Status FdWriter::Write(std::string_view data) {
  std::lock_guard lock(mu_);
  if (fd_ < 0) return base::Err("write: file already closed");
  return WriteAll(fd_, data);
}

base::Status FdWriter::Close() {
  std::lock_guard lock(mu_);
  if (fd_ < 0) return base::Err("close: file already closed");
  int rc = ::close(fd_);
  // fd_ is cleared whatever close returned, so a failed close still leaves the writer closed;
  // EINTR is not reported as a failure.
  fd_ = -1;
  if (rc != 0 && errno != EINTR) return std::unexpected(SysError("close", errno));
  return base::Ok();
}

}  // namespace platform::posix
