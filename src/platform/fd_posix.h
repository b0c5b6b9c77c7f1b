// POSIX descriptor helpers shared by the platform's POSIX files: plain readers and writers
// over a descriptor, and writes that turn a vanished reader into an error, not SIGPIPE.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/stream.h"

namespace platform::posix {

// "<op>: <strerror(err)>".
base::Error SysError(std::string_view op, int err);

// Writes all of `data`; EPIPE is returned as an error while SIGPIPE stays off this thread.
base::Status WriteAll(int fd, std::string_view data);

// Returns a close-on-exec copy of `fd` numbered 3 or higher and closes `fd`, so that it can
// never be mistaken for a standard stream.
base::Result<int> AboveStdio(int fd);

// Owns one descriptor and closes it on destruction.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_;
};

// A close-on-exec pipe whose ends are both numbered 3 or higher.
struct Pipe {
  UniqueFd read_end, write_end;
};
base::Result<Pipe> MakePipe();

// Blocking reads from a descriptor it does not own.
class FdReader : public Reader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  base::Result<size_t> Read(char* buf, size_t n) override;

 private:
  int fd_;
};

// Owns the descriptor; writes are serialised, and a closed writer refuses to write.
class FdWriter : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  ~FdWriter() override;
  base::Status Write(std::string_view data) override;
  base::Status Close() override;

 private:
  std::mutex mu_;
  int fd_;
};

}  // namespace platform::posix
