// Host operating-system and processor names as the runner reports them ("linux", "amd64"),
// and the short OS names used to pick a test case's command line.
#pragma once

#include <string>

namespace lifecycle {

std::string HostOs();       // "linux"
std::string HostOsShort();  // "linux" (the table maps darwin to mac and windows to win)
std::string ShortOsName(const std::string& os);
std::string HostArch();     // "amd64", "arm64", ...

}  // namespace lifecycle
