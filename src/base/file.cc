/*
 * Wraps POSIX calls into Status and Result values whose messages read "<op> <path>: <system
 * text>". Plain, appending and atomic writes share one loop that retries interrupted and partial
 * writes. The atomic write instead fills a temporary file, syncs it and renames it over the
 * target. Folder creation recurses to the parent first.
 */
#include "base/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/crypto.h"
#include "base/path.h"

namespace base::file {

namespace {
// Reads errno, so it must be called before any other system call can change it.
Error SysErr(const std::string& op, const std::string& path) {
  return Error(op + " " + path + ": " + std::strerror(errno));
}

Status WriteFd(int fd, std::string_view data, const std::string& path) {
  size_t off = 0;
  // write may accept fewer bytes than asked; the loop advances by what was written until all of
  // data is out.
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(SysErr("write", path));
    }
    off += static_cast<size_t>(n);
  }
  return Ok();
}

Status WriteWithFlags(const std::string& path, std::string_view data, int mode, int flags) {
  int fd = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, mode);
  if (fd < 0) return Err(SysErr("open", path));
  Status s = WriteFd(fd, data, path);
  // A close failure is reported only when the write succeeded, so the first error wins.
  if (::close(fd) != 0 && s) return Err(SysErr("close", path));
  return s;
}
}  // namespace

Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err(SysErr("open", path));
  struct stat st{};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return Err("read " + path + ": is a directory");
  }
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The error is built before close so that close cannot overwrite errno.
      Error e = SysErr("read", path);
      ::close(fd);
      return Err(e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Status WriteFile(const std::string& path, std::string_view data, int mode) {
  return WriteWithFlags(path, data, mode, O_CREAT | O_TRUNC);
}

Status AppendFile(const std::string& path, std::string_view data, int mode) {
  return WriteWithFlags(path, data, mode, O_CREAT | O_APPEND);
}

Status WriteFileAtomic(const std::string& path, std::string_view data, int mode) {
  std::string tmp = path + ".tmp-" + HexEncode(RandomBytes(4));
  // O_EXCL makes open fail rather than reuse an existing file that happens to have the same random
  // name.
  int fd = ::open(tmp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode);
  if (fd < 0) return Err(SysErr("open", tmp));
  Status s = WriteFd(fd, data, tmp);
  // The data is synced before the rename, so path is replaced only by a complete file; on any
  // failure the temporary file is unlinked and path is left as it was.
  if (s && ::fsync(fd) != 0) s = Err(SysErr("sync", tmp));
  ::close(fd);
  if (s && ::rename(tmp.c_str(), path.c_str()) != 0) s = Err(SysErr("rename", path));
  if (!s) ::unlink(tmp.c_str());
  return s;
}

bool Exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

bool IsDir(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegular(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Status MkdirAll(const std::string& p, int mode) {
  if (p.empty()) return Ok();
  if (IsDir(p)) return Ok();
  std::string parent = path::Dir(p);
  // Recursion stops when Dir returns its input or yields "." or "/", which need no creating.
  if (parent != p && parent != "." && parent != "/") {
    if (auto s = MkdirAll(parent, mode); !s) return s;
  }
  // EEXIST with a directory counts as success, covering another process creating it between the
  // IsDir check and mkdir.
  if (::mkdir(p.c_str(), mode) != 0 && !(errno == EEXIST && IsDir(p))) return Err(SysErr("mkdir", p));
  return Ok();
}

Status RemoveAll(const std::string& p) {
  std::error_code ec;
  std::filesystem::remove_all(p, ec);
  if (ec) return Err("unlinkat " + p + ": " + ec.message());
  return Ok();
}

Status Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Err("rename " + from + " " + to + ": " + std::strerror(errno));
  return Ok();
}

Result<std::vector<DirEntry>> ListDir(const std::string& p) {
  DIR* d = ::opendir(p.c_str());
  if (!d) return Err(SysErr("open", p));
  std::vector<DirEntry> out;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    // For unknown types and symlinks stat follows the link, so a link to a folder is listed as a
    // folder.
    if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) is_dir = IsDir(path::Join(p, name));
    out.push_back({name, is_dir});
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

}  // namespace base::file
