/*
 * Implements the host file utilities on top of stat, link resolution, libzip and yaml-cpp.
 * Existence checks resolve links first and then compare the file type with what the caller wants;
 * ConvertJarToBytes and ReadFileFromZip run that check before reading. ReadFileFromZip opens the
 * archive read-only, scans entry names in order and hands the first exact match to ReadEntry,
 * while ZipArchive discards the handle on each return. ReadFromYamlFile turns any parse failure or
 * non-map document into an empty mapping.
 */
#include "util/file_system_utils.h"

#include <sys/stat.h>
#include <zip.h>

#include <cerrno>
#include <cstring>

#include "base/file.h"
#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"

namespace util {

namespace {

// Turns a libzip error code (from zip_open or zip_fclose) into its text; the error struct is
// finalised before the text is returned.
std::string ZipErrorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// Closes the archive on every way out; nothing was written, so discarding is enough.
struct ZipArchive {
  zip_t* za = nullptr;
  ~ZipArchive() {
    if (za) zip_discard(za);
  }
};

// Reads one entry fully in 64 KiB chunks: a negative count closes the file and reports the
// failure, and zero means the end of the data.
base::Result<std::string> ReadEntry(zip_t* za, zip_uint64_t index, const std::string& entry_name,
                                    const std::string& zip_path) {
  zip_file_t* file = zip_fopen_index(za, index, 0);
  if (!file) {
    return base::Err(base::Sprintf("failed to open %s in %s file: %s", entry_name, zip_path, zip_strerror(za)));
  }
  std::string data;
  char buf[65536];
  while (true) {
    zip_int64_t n = zip_fread(file, buf, sizeof buf);
    if (n < 0) {
      std::string why = zip_file_strerror(file);
      zip_fclose(file);
      return base::Err(base::Sprintf("failed to read %s in %s file: %s", entry_name, zip_path, why));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  // A checksum mismatch may only surface when the entry is closed.
  if (int code = zip_fclose(file); code != 0) {
    return base::Err(base::Sprintf("failed to read %s in %s file: %s", entry_name, zip_path, ZipErrorText(code)));
  }
  return data;
}

}  // namespace

FileSystemUtils::FileSystemUtils(std::shared_ptr<base::log::Logger> logger) : logger_(std::move(logger)) {}

base::Status FileSystemUtils::CheckPath(const std::string& path, bool want_dir) {
  auto resolved = base::path::EvalSymlinks(path);
  // Only resolution failures are logged, on the console logger when none was given; stat failures
  // and type mismatches are just returned.
  if (!resolved) {
    (logger_ ? logger_ : base::log::Console())->Error(resolved.error().message());
    return base::Err(resolved.error());
  }
  struct stat st{};
  if (::stat(resolved->c_str(), &st) != 0) {
    return base::Err("stat " + *resolved + ": " + std::strerror(errno));
  }
  bool is_dir = S_ISDIR(st.st_mode);
  // The messages name the resolved path, so for a link they show its target.
  if (want_dir && !is_dir) return base::Err(base::Sprintf("path is not a directory %v", *resolved));
  if (!want_dir && is_dir) return base::Err(base::Sprintf("path is not a file %v", *resolved));
  return base::Ok();
}

base::Status FileSystemUtils::DirPresent(const std::string& path) { return CheckPath(path, true); }

base::Status FileSystemUtils::FilePresent(const std::string& path) { return CheckPath(path, false); }

base::Result<std::string> FileSystemUtils::ConvertJarToBytes(const std::string& path) {
  if (auto st = FilePresent(path); !st) return base::Err(st.error());
  return base::file::ReadFile(path);
}

std::string FileSystemUtils::GetFileNameFromPath(const std::string& path, const std::string& separator) {
  if (path.empty()) return "";
  // With no separator the last character is returned: start steps back over UTF-8 continuation
  // bytes (10xxxxxx), so "ab\xc3\xa9" yields "\xc3\xa9".
  if (separator.empty()) {
    // Split into characters: the last UTF-8 sequence.
    size_t start = path.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(path[start]) & 0xC0) == 0x80) --start;
    return path.substr(start);
  }
  size_t pos = path.rfind(separator);
  // When no separator is found the whole path is returned; a trailing separator gives "", e.g.
  // "/a/b/" with "/" yields "".
  return pos == std::string::npos ? path : path.substr(pos + separator.size());
}

base::Result<std::string> FileSystemUtils::ReadFileFromZip(const std::string& zip_path,
                                                           const std::string& entry_name) {
  // Any existence failure, a directory included, is replaced by one message naming the path as
  // given.
  if (!FilePresent(zip_path)) {
    return base::Err(base::Sprintf("file name could not parsed from the path provided %v", zip_path));
  }
  int code = 0;
  ZipArchive archive;
  archive.za = zip_open(zip_path.c_str(), ZIP_RDONLY, &code);
  if (!archive.za) {
    return base::Err(base::Sprintf("failed to open zip file %s: %s", zip_path, ZipErrorText(code)));
  }
  zip_int64_t count = zip_get_num_entries(archive.za, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    // Raw names: compared byte for byte, never re-encoded.
    const char* name = zip_get_name(archive.za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (name && entry_name == name) {
      return ReadEntry(archive.za, static_cast<zip_uint64_t>(i), entry_name, zip_path);
    }
  }
  return base::Err(base::Sprintf("%s file does not exist in %s file", entry_name, zip_path));
}

YamlMapping FileSystemUtils::ReadFromYamlFile(std::string_view bytes) {
  YamlMapping mapping;
  try {
    YAML::Node doc = YAML::Load(std::string(bytes));
    // A scalar or sequence at the top, or a non-scalar key such as {[a]: b}, gives an empty
    // mapping rather than a partial one.
    if (!doc.IsMap()) return {};
    for (const auto& item : doc) {
      if (!item.first.IsScalar()) return {};
      mapping[item.first.Scalar()] = item.second;
    }
  } catch (const std::exception&) {
    return {};
  }
  return mapping;
}

}  // namespace util
