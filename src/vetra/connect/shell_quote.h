// Quoting of paths pasted into device shell command lines; shared with the test-case
// program, so it lives in base.
#pragma once

#include "base/shell_quote.h"

namespace connectable {

using base::ShellQuote;
using base::ShellQuotePath;

}  // namespace connectable
