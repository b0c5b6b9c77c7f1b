#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "platform/console.h"
#include "platform/fd_posix.h"
#include "platform/line_reader.h"
#include "platform/thread.h"

namespace platform {

namespace {

void CopyLines(int from, posix::FdWriter* to) {
  try {
    posix::FdReader reader(from);
    LineReader lines(&reader);
    while (auto line = lines.ReadLine()) {
      line->push_back('\n');
      if (!to->Write(*line)) break;
    }
  } catch (...) {
    // A copier that dies quietly only ends console input; it must not end the runner.
  }
  ::close(from);
}

base::Result<Writer*> ConnectStdin() {
  int real = fcntl(0, F_DUPFD_CLOEXEC, 3);
  if (real < 0) return std::unexpected(posix::SysError("dup stdin", errno));
  posix::UniqueFd real_fd(real);
  auto p = posix::MakePipe();
  if (!p) return std::unexpected(p.error());
  // dup2 leaves descriptor 0 inheritable, as standard input should be.
  if (dup2(p->read_end.get(), 0) < 0) return std::unexpected(posix::SysError("dup2 stdin", errno));
  p->read_end.reset();
  auto* writer = new posix::FdWriter(p->write_end.release());  // lives as long as the process
  StartDetachedThread("stdin-copier", [from = real_fd.release(), writer] { CopyLines(from, writer); });
  return writer;
}

}  // namespace

base::Result<Writer*> GetPipeConnectedToStdin() {
  static std::mutex mu;
  static base::Result<Writer*> result = base::Err("not connected");
  static bool done = false;
  std::lock_guard lock(mu);
  if (!done) {
    result = ConnectStdin();
    done = result.has_value();
  }
  return result;
}

std::optional<std::string> ReadStdinLine() {
  static std::mutex mu;
  static posix::FdReader reader(0);
  static LineReader lines(&reader);
  std::lock_guard lock(mu);
  return lines.ReadLine();
}

}  // namespace platform
