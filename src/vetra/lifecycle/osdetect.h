// OS detection lives in platform/osdetect.h; this header keeps older includes working until
// they name that one.
#pragma once

#include "platform/osdetect.h"

namespace lifecycle {

using platform::HostArch;
using platform::HostOs;
using platform::HostOsShort;
using platform::ShortOsName;

}  // namespace lifecycle
