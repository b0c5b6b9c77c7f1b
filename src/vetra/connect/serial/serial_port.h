// The host serial-port layer: open a port with line settings, read with the inter-character
// time-out, close. One implementation file per operating system.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "base/error.h"

namespace connectable::serial {

struct PortSettings {
  std::string name;
  unsigned baudRate = 115200;
  unsigned dataBits = 8;  // 5 to 8
  unsigned stopBits = 1;  // 1 or 2
  char parity = 'N';      // 'N', 'O' or 'E'
  // Read waits this long for the first byte; 0 bytes after it is the end of data.
  unsigned interCharacterTimeoutMs = 1000;
  unsigned minimumReadSize = 0;
};

struct CloseError {
  base::Error error;
  bool alreadyClosed = false;  // the system no longer knows the port (closed before, or invalid)
};

class Port {
 public:
  virtual ~Port() = default;
  // Up to `n` bytes; 0 when nothing arrived within the time-out.
  virtual base::Result<size_t> Read(char* buf, size_t n) = 0;
  virtual std::expected<void, CloseError> Close() = 0;
};

base::Result<std::unique_ptr<Port>> OpenPort(const PortSettings& settings);

}  // namespace connectable::serial
