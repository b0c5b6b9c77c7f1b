/*
 * Builds test archives with libarchive. WriteTarGz writes each TarEntry, in the given order, as a
 * pax-restricted tar header through a gzip filter, followed by the content for files. TarGzBytes
 * writes through a temporary file and returns the file's bytes. Names and link targets are not
 * checked, so hostile entries reach the archive exactly as given.
 */
#include "vetra/updater/tar_fixture.h"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include "base/file.h"

namespace updater::testing {

base::Status WriteTarGz(const std::string& path, const std::vector<TarEntry>& entries) {
  struct archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  // Pax-restricted writes plain ustar headers and adds pax extensions only for entries that need
  // them, such as long names.
  archive_write_set_format_pax_restricted(a);
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) {
    std::string e = archive_error_string(a);
    archive_write_free(a);
    return base::Err(e);
  }
  base::Status status = base::Ok();
  for (const auto& t : entries) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, t.name.c_str());
    archive_entry_set_perm(e, static_cast<mode_t>(t.mode));
    switch (t.type) {
      case TarEntry::Type::kFile:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_size(e, static_cast<la_int64_t>(t.content.size()));
        break;
      case TarEntry::Type::kDir:
        archive_entry_set_filetype(e, AE_IFDIR);
        break;
      case TarEntry::Type::kSymlink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, t.link.c_str());
        break;
      case TarEntry::Type::kHardlink:
        // A hard link is written as a regular-file header with a link name and no data.
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_hardlink(e, t.link.c_str());
        archive_entry_set_size(e, 0);
        break;
    }
    // Once a header or data write fails, the loop stops. The archive is still closed and freed
    // below, so the gzip stream is finished.
    if (archive_write_header(a, e) != ARCHIVE_OK) status = base::Err(archive_error_string(a));
    // Empty content needs no data call.
    if (status && t.type == TarEntry::Type::kFile && !t.content.empty() &&
        archive_write_data(a, t.content.data(), t.content.size()) < 0)
      status = base::Err(archive_error_string(a));
    archive_entry_free(e);
    if (!status) break;
  }
  archive_write_close(a);
  archive_write_free(a);
  return status;
}

base::Result<std::string> TarGzBytes(const std::vector<TarEntry>& entries) {
  char tmpl[] = "/tmp/vetra-tar-XXXXXX";
  // mkstemp only reserves a unique name. The descriptor is closed, and WriteTarGz opens the path
  // again.
  int fd = mkstemp(tmpl);
  if (fd < 0) return base::Err("mkstemp failed");
  close(fd);
  std::string path = tmpl;
  auto s = WriteTarGz(path, entries);
  auto bytes = s ? base::file::ReadFile(path) : base::Result<std::string>(base::Err(s.error()));
  // The temporary file is removed whether writing or reading succeeded or failed.
  unlink(path.c_str());
  return bytes;
}

}  // namespace updater::testing
