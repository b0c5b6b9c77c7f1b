// The "uart" transport: a serial listener per connection that opens the host serial port on
// request, reads up to 128 bytes at a time and closes it; it offers a serial runner only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"
#include "platform/serial_port.h"
#include "vetra/connect/connection.h"

namespace connectable::serial {

struct SerialConfig {
  std::string SerialPort;
  uint64_t BaudRate = 0, StopBits = 0, Size = 0;
  uint8_t Parity = 0;
};

// Checks that every member is set; the message names the first one that is not.
base::Status CheckSerialConfig(const SerialConfig& config);

class SerialListener {
 public:
  virtual ~SerialListener() = default;
  virtual base::Status Close() = 0;
  virtual base::Status Open() = 0;
  virtual std::string Port() const = 0;
  virtual base::Result<ReadFromDeviceResponse> Read() = 0;
  // Closes the port if open; a port already closed or refused as invalid counts as closed.
  virtual base::Status CloseQuietly() = 0;
};

using PortOpener =
    std::function<base::Result<std::unique_ptr<platform::SerialPort>>(const platform::SerialPortSettings&)>;

// A listener over `config` (not opened yet); `opener` is the host port layer by default.
std::unique_ptr<SerialListener> NewSerialListener(SerialConfig config, PortOpener opener = platform::OpenSerialPort);

class SerialListenerCreator {
 public:
  virtual ~SerialListenerCreator() = default;
  // Applies the defaults (115200 baud, 1 stop bit, 8 data bits, parity 'N') to members that
  // are 0, then checks the configuration. The port is not opened.
  virtual base::Result<std::unique_ptr<SerialListener>> CreateSerialListener(const device::Connectivity& c) = 0;
};

std::shared_ptr<SerialListenerCreator> NewSerialListenerCreator(PortOpener opener = platform::OpenSerialPort);

std::shared_ptr<ConnectionCreator> NewConnectionCreator(
    std::shared_ptr<SerialListenerCreator> listenerCreator = NewSerialListenerCreator());

}  // namespace connectable::serial
