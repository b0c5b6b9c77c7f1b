// Host operating-system and processor names as the runner reports them ("linux", "amd64"),
// and the short OS names used to pick a test case's command line.
#pragma once

#include <string>

namespace platform {

std::string HostOs();       // "linux", "darwin" or "windows"
std::string HostOsShort();  // "linux", "mac" or "win"
// "linux" -> "linux", "darwin" -> "mac", "windows" -> "win", anything else "".
std::string ShortOsName(const std::string& os);
std::string HostArch();     // "amd64", "arm64", ...

}  // namespace platform
