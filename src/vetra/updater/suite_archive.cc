/*
 * Unpacks a gzip-compressed tar of a suite in two passes over the same file. CheckEntries reads
 * only the headers and rejects any entry name, hard-link target or symbolic-link target that would
 * resolve outside the destination. Only when every entry passes does ExtractTarGz reopen the
 * archive and write. The second pass makes folders through MakeParents, which refuses to walk
 * through anything but real folders. It writes regular files through fs::FileWriter with masked
 * bits, copies hard links from files already written, and skips every other entry kind.
 */
#include "vetra/updater/suite_archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <vector>

#include "base/file.h"
#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "vetra/updater/fs.h"

namespace updater {

namespace {

// Example: an entry with bits 06777 becomes 06777 & 0755 = 0755, and 0666 becomes 0644.
constexpr int kFileModeMask = 0755;  // no set-id or sticky bits, no group or world write
constexpr int kDirMode = 0755;

struct ArchiveCloser {
  // archive_read_free also closes an open archive, so each early return through ArchivePtr
  // releases the reader.
  void operator()(struct archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<struct archive, ArchiveCloser>;

std::string ArchiveError(struct archive* a) {
  const char* e = archive_error_string(a);
  return e ? e : "unknown archive error";
}

// True when a cleaned relative path stays inside its root.
bool Inside(const std::string& cleaned) {
  // Expects a cleaned path without a leading slash. ".." and "../x" are outside, while "..x" stays
  // inside.
  return cleaned != ".." && !base::HasPrefix(cleaned, "../");
}

// The entry's name relative to the destination, or an error when it would leave it.
base::Result<std::string> SafeName(const std::string& name) {
  if (name.empty()) return base::Err("archive entry with an empty name");
  // Absolute names are refused outright rather than being re-rooted under the destination.
  if (base::path::IsAbs(name)) return base::Err(base::Sprintf("archive entry %q is an absolute path", name));
  // Clean folds "a/../b" to "b", so a ".." that stays below the root passes.
  // "S_1.1.0/suite/../../../x" cleans to "../x" and fails.
  std::string cleaned = base::path::Clean(name);
  if (!Inside(cleaned)) return base::Err(base::Sprintf("archive entry %q is outside the destination folder", name));
  return cleaned;
}

const char* EntryName(struct archive_entry* e) {
  const char* n = archive_entry_pathname(e);
  // Falls back to the UTF-8 form of the name. Both forms can be null, which callers must handle.
  return n ? n : archive_entry_pathname_utf8(e);
}

struct Planned {
  enum class Kind { kFile, kDir, kHardlink } kind;
  std::string rel;
  std::string linkTarget;  // hard links
  int mode = 0;
};

// Reads the archive's headers only and checks every name: nothing is written when any
// entry is unsafe, so a rejected archive leaves no trace.
base::Status CheckEntries(const std::string& archivePath) {
  ArchivePtr a(archive_read_new());
  // Only the gzip filter and the tar format are enabled, so any other input fails at open or at
  // the first header.
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_filename(a.get(), archivePath.c_str(), 64 * 1024) != ARCHIVE_OK)
    return base::Err(ArchiveError(a.get()));
  struct archive_entry* entry = nullptr;
  while (true) {
    int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // Warnings are tolerated. Only results below ARCHIVE_WARN, failed or fatal, stop the check.
    if (r < ARCHIVE_WARN) return base::Err(ArchiveError(a.get()));
    const char* n = EntryName(entry);
    if (!n) return base::Err("archive entry with an unreadable name");
    auto rel = SafeName(n);
    if (!rel) return base::Err(rel.error());
    const char* hard = archive_entry_hardlink(entry);
    if (hard) {
      // A hard-link target is a name relative to the archive root, so it gets the same check as an
      // entry name.
      auto target = SafeName(hard);
      if (!target) return base::Err(base::Sprintf("archive entry %q links outside the destination folder", n));
    } else if (archive_entry_filetype(entry) == AE_IFLNK) {
      // A symbolic-link target is resolved relative to the link's own folder. Example:
      // "S_1.1.0/up" pointing to "../../x" joins to "S_1.1.0/../../x", which cleans to "../x" and
      // is refused. An empty or absolute target is refused as well.
      const char* t = archive_entry_symlink(entry);
      std::string target = t ? t : "";
      if (target.empty() || base::path::IsAbs(target) ||
          !Inside(base::path::Clean(base::path::Join(base::path::Dir(*rel), target))))
        return base::Err(base::Sprintf("archive entry %q links outside the destination folder", n));
    }
    // Skipping the data moves on to the next header without copying file contents into a buffer.
    if (archive_read_data_skip(a.get()) < ARCHIVE_WARN) return base::Err(ArchiveError(a.get()));
  }
  return base::Ok();
}

// Makes the folders of `rel` below `dest`, refusing to pass through anything but a folder
// (a link planted by an earlier entry could otherwise lead outside).
base::Status MakeParents(const std::string& dest, const std::string& rel) {
  std::string dir = base::path::Dir(rel);
  // A top-level name has no folders to make.
  if (dir == "." || dir.empty()) return base::Ok();
  std::string cur = dest;
  for (const auto& part : base::Split(dir, "/")) {
    cur = base::path::Join(cur, part);
    // lstat rather than stat: a symbolic link to a folder is refused instead of followed.
    switch (fs::LKind(cur)) {
      case fs::Kind::kDir:
        break;
      case fs::Kind::kMissing:
        if (auto s = base::file::MkdirAll(cur, kDirMode); !s) return s;
        // Chmod afterwards makes the bits exactly 0755, whatever MkdirAll left.
        if (auto s = fs::Chmod(cur, kDirMode); !s) return s;
        break;
      default:
        return base::Err(base::Sprintf("%s is not a directory", cur));
    }
  }
  return base::Ok();
}

// Streams the current entry's data in 64 KiB blocks, so it must be called right after that entry's
// header was read.
base::Status WriteEntry(struct archive* a, const std::string& path, int mode) {
  fs::FileWriter w;
  if (auto s = w.Open(path, mode); !s) return s;
  std::vector<char> buf(64 * 1024);
  while (true) {
    la_ssize_t n = archive_read_data(a, buf.data(), buf.size());
    if (n < 0) return base::Err(ArchiveError(a));
    if (n == 0) break;
    if (auto s = w.Write(std::string_view(buf.data(), static_cast<size_t>(n))); !s) return s;
  }
  return w.Close();
}

}  // namespace

base::Status ExtractTarGz(const std::string& archivePath, const std::string& dest) {
  // Nothing is written unless the header-only pass accepts every entry.
  if (auto s = CheckEntries(archivePath); !s) return s;

  ArchivePtr a(archive_read_new());
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_filename(a.get(), archivePath.c_str(), 64 * 1024) != ARCHIVE_OK)
    return base::Err(ArchiveError(a.get()));
  struct archive_entry* entry = nullptr;
  while (true) {
    int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return base::Err(ArchiveError(a.get()));
    // Names are checked again on this second reading. A failure here stops extraction with the
    // earlier entries already written.
    auto rel = SafeName(EntryName(entry));
    if (!rel) return base::Err(rel.error());
    if (*rel == ".") continue;  // the archive's own root folder
    std::string target = base::path::Join(dest, *rel);

    if (const char* hard = archive_entry_hardlink(entry)) {
      auto from = SafeName(hard);
      if (!from) return base::Err(from.error());
      std::string source = base::path::Join(dest, *from);
      // A hard link may only name a regular file an earlier entry already wrote below `dest`.
      // lstat keeps the copy from going through a link.
      if (fs::LKind(source) != fs::Kind::kRegular)
        return base::Err(base::Sprintf("archive entry %q links to %q, which is not a file of the archive", *rel, hard));
      if (auto s = MakeParents(dest, *rel); !s) return s;
      // The copy takes the source file's bits, which were already masked when that file was
      // written.
      auto mode = fs::PermissionBits(source);
      if (!mode) return base::Err(mode.error());
      if (auto s = fs::CopyFile(source, target, *mode); !s) return s;
      continue;
    }
    switch (archive_entry_filetype(entry)) {
      case AE_IFDIR:
        // MakeParents makes only the folders above the last element, so a dummy "x" is joined to
        // create the folder itself. Example: "S_1.1.0/" is cleaned to "S_1.1.0" and becomes
        // "S_1.1.0/x", so S_1.1.0 is made with 0755 whatever bits the entry carries.
        if (auto s = MakeParents(dest, base::path::Join(*rel, "x")); !s) return s;
        break;
      case AE_IFREG: {
        if (auto s = MakeParents(dest, *rel); !s) return s;
        // The entry's own bits, masked as in the example at kFileModeMask.
        int mode = static_cast<int>(archive_entry_perm(entry)) & kFileModeMask;
        if (auto s = WriteEntry(a.get(), target, mode); !s) return s;
        break;
      }
      default:
        break;  // links and special files are not part of a suite
    }
  }
  return base::Ok();
}

}  // namespace updater
