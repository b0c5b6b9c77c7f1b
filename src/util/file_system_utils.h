// Host file utilities shared by the test-case program and the version reader: existence
// checks with their messages, whole-file and zip-entry reads, and YAML mappings.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <yaml-cpp/yaml.h>

#include "base/error.h"
#include "base/log.h"

namespace util {

// A YAML document's top-level mapping: key text to value node.
using YamlMapping = std::map<std::string, YAML::Node>;

class FileSystemUtilsI {
 public:
  virtual ~FileSystemUtilsI() = default;
  // The whole content of a file that passes FilePresent.
  virtual base::Result<std::string> ConvertJarToBytes(const std::string& path) = 0;
  // The path (links resolved) must exist and be a directory.
  virtual base::Status DirPresent(const std::string& path) = 0;
  // The path (links resolved) must exist and be a file.
  virtual base::Status FilePresent(const std::string& path) = 0;
  // The last part of `path` split at `separator`.
  virtual std::string GetFileNameFromPath(const std::string& path, const std::string& separator) = 0;
  // The bytes of the first entry named exactly `entry_name`.
  virtual base::Result<std::string> ReadFileFromZip(const std::string& zip_path, const std::string& entry_name) = 0;
  // The bytes as a YAML mapping; empty when they are not one.
  virtual YamlMapping ReadFromYamlFile(std::string_view bytes) = 0;
};

class FileSystemUtils : public FileSystemUtilsI {
 public:
  // Link-resolution failures are logged on `logger`; null means the console logger.
  explicit FileSystemUtils(std::shared_ptr<base::log::Logger> logger = nullptr);

  base::Result<std::string> ConvertJarToBytes(const std::string& path) override;
  base::Status DirPresent(const std::string& path) override;
  base::Status FilePresent(const std::string& path) override;
  std::string GetFileNameFromPath(const std::string& path, const std::string& separator) override;
  base::Result<std::string> ReadFileFromZip(const std::string& zip_path, const std::string& entry_name) override;
  YamlMapping ReadFromYamlFile(std::string_view bytes) override;

 private:
  base::Status CheckPath(const std::string& path, bool want_dir);

  std::shared_ptr<base::log::Logger> logger_;
};

}  // namespace util
