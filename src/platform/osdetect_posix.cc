/*
 * Reports the host OS from the compile target and the processor from uname, mapped to the runner's
 * names.
 */
#include "platform/osdetect.h"

#include <sys/utsname.h>

namespace platform {

std::string HostOs() {
#if defined(__APPLE__)
  return "darwin";
#else
  return "linux";
#endif
}

std::string ShortOsName(const std::string& os) {
  if (os == "linux") return "linux";
  if (os == "darwin") return "mac";
  if (os == "windows") return "win";
  return "";
}

std::string HostOsShort() { return ShortOsName(HostOs()); }

std::string HostArch() {
  struct utsname u{};
  if (uname(&u) != 0) return "unknown";
  std::string m = u.machine;
  if (m == "x86_64") return "amd64";
  if (m == "aarch64") return "arm64";
  if (m == "i386" || m == "i686") return "386";
  // Prefix test: "armv7l" becomes "arm"; unlisted names pass through unchanged.
  if (m.rfind("arm", 0) == 0) return "arm";
  return m;
}

}  // namespace platform
