/*
 * Reads an entry's mode with lstat and renders it as kind letters followed by nine permission
 * characters.
 */
#include "platform/file_info.h"

#include <string.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace platform {

bool FileInfo::IsDir() const { return S_ISDIR(mode); }
bool FileInfo::IsRegular() const { return S_ISREG(mode); }

std::string FileInfo::ModeString() const {
  std::string out;
  if (S_ISDIR(mode)) out += 'd';
  if (S_ISLNK(mode)) out += 'L';
  if (S_ISBLK(mode) || S_ISCHR(mode)) out += 'D';
  if (S_ISFIFO(mode)) out += 'p';
  if (S_ISSOCK(mode)) out += 'S';
  if (mode & S_ISUID) out += 'u';
  if (mode & S_ISGID) out += 'g';
  if (S_ISCHR(mode)) out += 'c';
  if (mode & S_ISVTX) out += 't';
  if (out.empty()) out.push_back('-');
  const char* rwx = "rwxrwxrwx";
  // Tests bit 8 down to bit 0: a directory with 0755 gives "drwxr-xr-x", and a character device
  // gets both 'D' and 'c'.
  for (int i = 0; i < 9; ++i) out += (mode & (1u << (8 - i))) ? rwx[i] : '-';
  return out;
}

base::Result<FileInfo> Lstat(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    // errno is saved before the message is built.
    int e = errno;
    return base::Err("lstat " + path + ": " + std::strerror(e));
  }
  return FileInfo{static_cast<unsigned>(st.st_mode)};
}

}  // namespace platform
