// The requests of the control channel and their replies (JSON), on the runtime's side.
// Request: {"op": ..., members}; reply: {"ok": true, members} or {"ok": false, "error": text}.
#pragma once

#include <string>

namespace standin {

class Kernel;

// Never throws: a malformed request gets an error reply.
std::string HandleControlRequest(Kernel& kernel, const std::string& request_line);

}  // namespace standin
