// The host serial-port layer: open a port with line settings, read with the inter-character
// time-out, close. One implementation file per operating system.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "base/error.h"

namespace platform {

struct SerialPortSettings {
  std::string name;
  unsigned baudRate = 115200;
  unsigned dataBits = 8;  // 5 to 8
  unsigned stopBits = 1;  // 1 or 2
  char parity = 'N';      // 'N', 'O' or 'E'
  // Read waits this long for the first byte; 0 bytes after it is the end of data.
  unsigned interCharacterTimeoutMs = 1000;
  unsigned minimumReadSize = 0;
};

struct SerialCloseError {
  base::Error error;
  bool alreadyClosed = false;  // the system no longer knows the port (closed before, or invalid)
};

class SerialPort {
 public:
  virtual ~SerialPort() = default;
  // Up to `n` bytes; 0 when nothing arrived within the time-out.
  virtual base::Result<size_t> Read(char* buf, size_t n) = 0;
  virtual std::expected<void, SerialCloseError> Close() = 0;
};

base::Result<std::unique_ptr<SerialPort>> OpenSerialPort(const SerialPortSettings& settings);

}  // namespace platform
