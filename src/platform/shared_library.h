// Shared libraries loaded when first needed rather than at process start: a symbol looked
// up by name in a library loaded on demand.
#pragma once

namespace platform {

// The address of `symbol` in the shared library `soname`, which is loaded on the first call.
// A missing library or symbol ends the process with a message: the caller cannot go on
// without it, just as the loader would have refused to start the program.
void* RequireSharedSymbol(const char* soname, const char* symbol);

}  // namespace platform
