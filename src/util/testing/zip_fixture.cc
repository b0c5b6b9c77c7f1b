/*
 * Test helpers built on libzip. One creates a unique temporary folder that is deleted with its
 * contents when the object goes out of scope; the other writes zip archives from in-memory
 * entries.
 */
#include "util/testing/zip_fixture.h"

#include <zip.h>

#include <cstdlib>
#include <cstring>

#include "base/file.h"
#include "base/path.h"

namespace util::testing {

TempDir::TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  // TMPDIR is used only when it is set and non-empty. mkdtemp replaces the trailing XXXXXX in
  // place, so it needs a writable, NUL-terminated buffer.
  std::string tmpl = base::path::Join(tmp && *tmp ? tmp : "/tmp", "vetra-util-XXXXXX");
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw base::Panic::Text("mkdtemp failed: " + std::string(std::strerror(errno)));
  path_ = buf.data();
}

// The removal result is ignored, because a destructor has no way to report it.
TempDir::~TempDir() { (void)base::file::RemoveAll(path_); }

std::string TempDir::File(const std::string& name) const { return base::path::Join(path_, name); }

base::Status WriteZip(const std::string& path, const std::vector<ZipEntry>& entries) {
  int code = 0;
  // ZIP_TRUNCATE replaces any existing archive at the path.
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!za) return base::Err("cannot create zip " + path);
  for (const auto& e : entries) {
    // The source copies nothing, so the content must stay alive until zip_close.
    zip_source_t* src = zip_source_buffer(za, e.content.data(), e.content.size(), 0);
    if (!src || zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
      // The source is owned by the archive only after zip_file_add succeeds, so a failed add must
      // free it here.
      if (src) zip_source_free(src);
      std::string why = zip_strerror(za);
      // zip_discard releases the archive handle without writing any changes.
      zip_discard(za);
      return base::Err("cannot add " + e.name + " to " + path + ": " + why);
    }
  }
  // The archive is actually written at zip_close. If that fails the handle is still open, so it is
  // discarded.
  if (zip_close(za) != 0) {
    std::string why = zip_strerror(za);
    zip_discard(za);
    return base::Err("cannot write zip " + path + ": " + why);
  }
  return base::Ok();
}

}  // namespace util::testing
