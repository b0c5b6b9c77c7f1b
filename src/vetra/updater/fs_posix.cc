/*
 * POSIX versions of the updater's file-system helpers. Each is a thin wrapper over mkdtemp, chmod,
 * stat or lstat that turns a failing call into a base::Error naming the operation, the path and
 * strerror(errno). FileWriter opens with O_NOFOLLOW and owner-only creation bits, takes any number
 * of Write calls, and applies the requested mode with fchmod on Close. CopyFile reads the whole
 * source into memory, then runs Open, Write and Close in that order and stops at the first
 * failure.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/file.h"
#include "base/path.h"
#include "vetra/updater/fs.h"

namespace updater::fs {

namespace {
// Must be called right after the failing system call, before anything else can change errno.
base::Error SysErr(const std::string& op, const std::string& path) {
  return base::Error(op + " " + path + ": " + std::strerror(errno));
}
// Block and character devices, FIFOs and sockets all fall into kOther.
Kind KindOf(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return Kind::kRegular;
  if (S_ISDIR(st.st_mode)) return Kind::kDir;
  if (S_ISLNK(st.st_mode)) return Kind::kSymlink;
  return Kind::kOther;
}
}  // namespace

base::Result<std::string> MakeTempDir(const std::string& parent, const std::string& prefix) {
  std::string tmpl = base::path::Join(parent, prefix + "XXXXXX");
  // mkdtemp rewrites the trailing six X characters in place, so it needs a writable,
  // NUL-terminated copy instead of the string's own buffer.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) return base::Err(SysErr("mkdtemp", tmpl));
  return std::string(buf.data());
}

base::Status Chmod(const std::string& path, int mode) {
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) return base::Err(SysErr("chmod", path));
  return base::Ok();
}

base::Result<int> PermissionBits(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return base::Err(SysErr("stat", path));
  // 07777 keeps the set-id and sticky bits along with the nine rwx bits and drops the file-type
  // bits.
  return static_cast<int>(st.st_mode & 07777);
}

Kind LKind(const std::string& path) {
  struct stat st{};
  // Any lstat failure, not only a missing entry, is reported as kMissing.
  if (::lstat(path.c_str(), &st) != 0) return Kind::kMissing;
  return KindOf(st);
}

Kind StatKind(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return Kind::kMissing;
  return KindOf(st);
}

FileWriter::~FileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

base::Status FileWriter::Open(const std::string& path, int mode) {
  // A second Open on the same writer is refused, so the first descriptor is not lost.
  if (fd_ >= 0) return base::Err("open " + path + ": writer already open");
  // Owner-only until the content is complete; the final bits are set on Close.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) return base::Err(SysErr("open", path));
  path_ = path;
  mode_ = mode;
  return base::Ok();
}

base::Status FileWriter::Write(std::string_view data) {
  // write may accept fewer bytes than asked, so the loop resumes from off until every byte is
  // written. A call interrupted by a signal is retried.
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd_, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Err(SysErr("write", path_));
    }
    off += static_cast<size_t>(n);
  }
  return base::Ok();
}

base::Status FileWriter::Close() {
  if (fd_ < 0) return base::Ok();
  base::Status s = base::Ok();
  // fchmod acts on the open descriptor, so the bits land on the file that was written even if the
  // path was replaced meanwhile. Unlike the creation bits, they are not reduced by the umask.
  if (::fchmod(fd_, static_cast<mode_t>(mode_)) != 0) s = base::Err(SysErr("chmod", path_));
  // A close failure is reported only when fchmod succeeded, so the first error wins. The
  // descriptor is marked closed in either case.
  if (::close(fd_) != 0 && s) s = base::Err(SysErr("close", path_));
  fd_ = -1;
  return s;
}

base::Status CopyFile(const std::string& from, const std::string& to, int mode) {
  auto data = base::file::ReadFile(from);
  if (!data) return base::Err(data.error());
  FileWriter w;
  // When Open or Write fails, the writer's destructor closes the descriptor, and the partial file
  // keeps its owner-only creation bits.
  if (auto s = w.Open(to, mode); !s) return s;
  if (auto s = w.Write(*data); !s) return s;
  return w.Close();
}

}  // namespace updater::fs
