/*
 * Creates temporary directories and private temporary files under a root taken from TMPDIR when it
 * names an existing directory, else /tmp. PrivateTempFile::Create makes the file with mkstemp,
 * writes the content and returns an owner whose Remove or destructor unlinks the path at most
 * once.
 */
#include "platform/temp_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/format.h"

namespace platform {

namespace {

// The message is built from errno, so it must run before any other call that could change errno;
// Create calls it before close for that reason.
base::Error SysErr(const char* op, const std::string& path) {
  return base::Error(base::Sprintf("%s %s: %s", op, path, std::string(std::strerror(errno))));
}

}  // namespace

std::string TempRoot() {
  const char* env = ::getenv("TMPDIR");
  struct stat st{};
  if (env && *env && ::stat(env, &st) == 0 && S_ISDIR(st.st_mode)) {
    // Trailing slashes are trimmed so the joined template has a single separator, e.g.
    // "/var/tmp//" becomes "/var/tmp"; a lone "/" is kept.
    std::string root = env;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
  }
  return "/tmp";
}

base::Result<std::string> MakeTempDir(const std::string& prefix) {
  std::string tmpl = TempRoot() + "/" + prefix + "XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) return base::Err(SysErr("mkdtemp", tmpl));
  return tmpl;
}

base::Result<std::unique_ptr<PrivateTempFile>> PrivateTempFile::Create(const std::string& prefix,
                                                                       std::string_view content) {
  std::string name = TempRoot() + "/" + prefix + "XXXXXX";
  int fd = ::mkstemp(name.data());  // 0600 from the start
  if (fd < 0) return base::Err(SysErr("open", name));
  // Owning the path before writing means every later error return unlinks the partly written file
  // through the destructor.
  std::unique_ptr<PrivateTempFile> file(new PrivateTempFile(name));
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      base::Error e = SysErr("write", name);
      ::close(fd);
      return base::Err(e);  // the file goes with `file`
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return base::Err(SysErr("close", name));
  return file;
}

PrivateTempFile::~PrivateTempFile() { (void)Remove(); }

base::Status PrivateTempFile::Remove() {
  if (removed_) return base::Ok();
  // Set before unlink so the destructor does not retry a failed removal; a path that is already
  // gone counts as removed.
  removed_ = true;
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) return base::Err(SysErr("remove", path_));
  return base::Ok();
}

}  // namespace platform
