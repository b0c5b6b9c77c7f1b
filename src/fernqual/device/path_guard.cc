/*
 * Vets a path before a recursive delete on the device, returning Ok or an error naming the path
 * and the reason. The rules run in a fixed order, so the first one that fails supplies the
 * message. The logs-glob exception is tested before the absolute-path and wildcard rules. The
 * system-folder test runs on the cleaned path.
 */
#include "fernqual/device/path_guard.h"

#include <algorithm>
#include <array>

#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"

namespace fernqual::device {

namespace {

// Matched only exactly, after cleaning: "/etc/" and "//home" hit, but "/etc/x" or "/home/dut" do
// not.
constexpr std::array<std::string_view, 25> kSystemFolders = {
    "/bin",  "/boot", "/dev", "/etc",  "/home", "/lib",   "/lib32", "/lib64", "/libx32",
    "/media", "/mnt", "/opt", "/proc", "/root", "/run",   "/sbin",  "/srv",   "/sys",
    "/tmp",  "/usr",  "/var", "/snap", "/lost+found", "/usr/local", "/var/lib"};

base::Status Refuse(std::string_view path, std::string_view why) {
  return base::Err(base::Sprintf("refusing to delete %q on the device: %s", std::string(path), std::string(why)));
}

}  // namespace

base::Status CheckDeletablePath(std::string_view path, bool allowLogsGlob) {
  // Whitespace-only paths count as empty. This check also guarantees that path.front() below has a
  // character to read.
  if (base::TrimSpace(path).empty()) return Refuse(path, "the path is empty");
  // Must come before the wildcard check, which would otherwise refuse the glob's "*".
  if (allowLogsGlob && path == kDeploymentLogsGlob) return base::Ok();
  if (path.front() != '/') return Refuse(path, "the path is not absolute");
  // Runs on the raw path before cleaning. Splitting on "/" means only a whole ".." component
  // counts, so "/a..b" passes.
  for (const auto& part : base::Split(path, "/"))
    if (part == "..") return Refuse(path, "the path has \"..\" components");
  if (path.find_first_of("*?[") != std::string_view::npos) return Refuse(path, "the path has shell wildcards");
  std::string clean = base::path::Clean(path);
  if (clean == "/") return Refuse(path, "it is the root folder");
  if (std::find(kSystemFolders.begin(), kSystemFolders.end(), clean) != kSystemFolders.end())
    return Refuse(path, "it is a system folder");
  return base::Ok();
}

}  // namespace fernqual::device
