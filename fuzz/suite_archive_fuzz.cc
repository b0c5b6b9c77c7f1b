// The suite archive unpacking (tar entries, links, modes), gzip-compressed or plain. After
// any input, nothing outside the destination folder exists or changed, and inside it there is
// no symbolic link, no set-id or sticky bit and no group- or world-writable entry.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "fuzz_util.h"
#include "vetra/updater/suite_archive.h"

namespace {

void Fail(const std::string& what, const std::filesystem::path& p) {
  std::fprintf(stderr, "%s: %s\n", what.c_str(), p.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace sfs = std::filesystem;
  const std::string& root = fuzz::ScratchDir();
  static const std::string dest = [&] {
    std::string d = root + "/dest";
    sfs::create_directory(d);
    return d;
  }();
  fuzz::EmptyDir(dest);
  std::string archive = fuzz::WriteScratchFile("suite.tar.gz", fuzz::Text(data, size));
  (void)updater::ExtractTarGz(archive, dest);

  for (const auto& e : sfs::directory_iterator(root)) {
    if (e.path() != archive && e.path() != dest) Fail("entry outside the destination", e.path());
  }
  std::error_code ec;
  for (auto it = sfs::recursive_directory_iterator(dest, ec); it != sfs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st;
    if (lstat(it->path().c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) Fail("symbolic link extracted", it->path());
    if (st.st_mode & (S_ISUID | S_ISGID | S_ISVTX | S_IWGRP | S_IWOTH)) Fail("unsafe mode", it->path());
  }
  return 0;
}
