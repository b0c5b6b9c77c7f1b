/*
 * Implements the "uart" transport. Connect builds a listener from the device connectivity, filling
 * defaults, and wraps it in a connection that is itself the serial runner; Validate builds one the
 * same way and discards it. The port opens only on the runner's Open and is read up to 128 bytes
 * at a time. Close closes it, and Disconnect closes it quietly. A mutex in each listener
 * serializes Open, Read and Close on the one port.
 */
#include "vetra/connect/serial/serial.h"

#include "base/format.h"

namespace connectable::serial {

namespace {

// Upper bound of bytes returned by one Read.
constexpr size_t kReadBufferSize = 128;

class listener : public SerialListener {
 public:
  listener(SerialConfig config, PortOpener opener) : config_(std::move(config)), opener_(std::move(opener)) {}

  std::string Port() const override { return config_.SerialPort; }

  // Opens the port with the configured settings; on failure the port stays unset and Read reports
  // it is not open.
  base::Status Open() override {
    std::lock_guard lock(mu_);
    if (port_) {
      // A second Open starts afresh rather than leaking the first descriptor.
      (void)port_->Close();
      port_.reset();
    }
    auto p = opener_(Settings());
    if (!p) return base::Err(base::Sprintf("failed to open serial port '%s': %s", config_.SerialPort, p.error()));
    port_ = std::move(*p);
    return base::Ok();
  }

  // Fails unless Open succeeded. Otherwise returns up to 128 bytes; a zero-byte read sets Eof and
  // leaves Bytes as an empty string rather than unset.
  base::Result<ReadFromDeviceResponse> Read() override {
    std::lock_guard lock(mu_);
    if (!port_) {
      return base::Err(base::Sprintf("failed to read from serial port '%s': %s", config_.SerialPort,
                                     "the port is not open; send \"Open\" first"));
    }
    char buf[kReadBufferSize];
    auto n = port_->Read(buf, sizeof buf);
    if (!n) return base::Err(base::Sprintf("failed to read from serial port '%s': %s", config_.SerialPort, n.error()));
    ReadFromDeviceResponse r;
    r.Bytes = std::string(buf, *n);
    r.Eof = *n == 0;
    return r;
  }

  base::Status Close() override { return DoClose(false); }
  base::Status CloseQuietly() override { return DoClose(true); }

 private:
  // Nothing to do when no port is open. The port is dropped even if closing fails, so a second
  // close returns Ok. Quiet mode ignores only errors flagged alreadyClosed.
  base::Status DoClose(bool quiet) {
    std::lock_guard lock(mu_);
    if (!port_) return base::Ok();
    auto r = port_->Close();
    port_.reset();
    if (!r && !(quiet && r.error().alreadyClosed)) {
      return base::Err(base::Sprintf("failed to close serial port '%s': %s", config_.SerialPort, r.error().error));
    }
    return base::Ok();
  }

  // Maps the configuration to the port layer's settings; the time-out and minimum read size are
  // fixed here and not taken from the connectivity.
  platform::SerialPortSettings Settings() const {
    platform::SerialPortSettings s;
    s.name = config_.SerialPort;
    s.baudRate = static_cast<unsigned>(config_.BaudRate);
    s.dataBits = static_cast<unsigned>(config_.Size);
    s.stopBits = static_cast<unsigned>(config_.StopBits);
    s.parity = static_cast<char>(config_.Parity);
    s.interCharacterTimeoutMs = 1000;
    s.minimumReadSize = 0;
    return s;
  }

  const SerialConfig config_;
  const PortOpener opener_;
  std::mutex mu_;  // requests of one test run may overlap
  std::unique_ptr<platform::SerialPort> port_;
};

class listenerCreator : public SerialListenerCreator {
 public:
  explicit listenerCreator(PortOpener opener) : opener_(std::move(opener)) {}

  // Rejects an empty port first, then fills zero members with defaults: BaudRate 0 becomes 115200,
  // StopBits 1, data bits 8, parity 'N'.
  base::Result<std::unique_ptr<SerialListener>> CreateSerialListener(const device::Connectivity& c) override {
    if (c.SerialPort.empty()) return base::Err("serial port cannot be an empty string");
    SerialConfig config;
    config.SerialPort = c.SerialPort;
    config.BaudRate = c.BaudRate ? c.BaudRate : 115200;
    config.StopBits = c.StopBits ? c.StopBits : 1;
    config.Size = c.DataBitsSize ? c.DataBitsSize : 8;
    // A value that is no byte at all can never be a parity letter; 1 keeps it unset-proof
    // and makes Open report it.
    config.Parity = c.Parity == 0 ? 'N' : (c.Parity > 255 ? 1 : static_cast<uint8_t>(c.Parity));
    if (auto s = CheckSerialConfig(config); !s) return std::unexpected(s.error());
    return NewSerialListener(std::move(config), opener_);
  }

 private:
  PortOpener opener_;
};

// The connection is its own serial runner; AsSerialRunner shares ownership through
// shared_from_this, which needs the make_shared creation in Connect.
class connection : public Connection, public SerialRunner, public std::enable_shared_from_this<connection> {
 public:
  explicit connection(std::unique_ptr<SerialListener> l) : listener_(std::move(l)) {}

  std::shared_ptr<SerialRunner> AsSerialRunner() override { return shared_from_this(); }
  std::shared_ptr<ShellRunner> AsShellRunner() override { return nullptr; }

  // Disconnect closes quietly, so a port already gone at system level does not fail the
  // disconnect.
  base::Status Disconnect() override { return listener_->CloseQuietly(); }

  base::Status Open(base::log::Logger&) override { return listener_->Open(); }
  base::Status Close(base::log::Logger&) override { return listener_->Close(); }
  base::Result<ReadFromDeviceResponse> Read(base::log::Logger&) override { return listener_->Read(); }

 private:
  std::unique_ptr<SerialListener> listener_;
};

class creator : public ConnectionCreator {
 public:
  explicit creator(std::shared_ptr<SerialListenerCreator> lc) : listenerCreator_(std::move(lc)) {}

  // Builds and discards a listener; no port is opened, so only the configuration is checked.
  base::Status Validate(const device::Connectivity& c) override {
    auto l = listenerCreator_->CreateSerialListener(c);
    if (!l) return base::Err(base::Sprintf("failed to create serial listener: %s", l.error()));
    return base::Ok();
  }

  base::Result<std::shared_ptr<Connection>> Connect(const device::Connectivity& c) override {
    auto l = listenerCreator_->CreateSerialListener(c);
    if (!l) return base::Err(base::Sprintf("failed to create serial listener: %s", l.error()));
    return std::shared_ptr<Connection>(std::make_shared<connection>(std::move(*l)));
  }

 private:
  std::shared_ptr<SerialListenerCreator> listenerCreator_;
};

}  // namespace

// Checks members in a fixed order and names only the first that is zero or empty.
base::Status CheckSerialConfig(const SerialConfig& c) {
  const char* missing = nullptr;
  if (c.SerialPort.empty()) {
    missing = "SerialPort";
  } else if (c.BaudRate == 0) {
    missing = "BaudRate";
  } else if (c.StopBits == 0) {
    missing = "StopBits";
  } else if (c.Size == 0) {
    missing = "Size";
  } else if (c.Parity == 0) {
    missing = "Parity";
  }
  if (missing) return base::Err(base::Sprintf("serial configuration member %s is required", missing));
  return base::Ok();
}

std::unique_ptr<SerialListener> NewSerialListener(SerialConfig config, PortOpener opener) {
  return std::make_unique<listener>(std::move(config), std::move(opener));
}

std::shared_ptr<SerialListenerCreator> NewSerialListenerCreator(PortOpener opener) {
  return std::make_shared<listenerCreator>(std::move(opener));
}

std::shared_ptr<ConnectionCreator> NewConnectionCreator(std::shared_ptr<SerialListenerCreator> listenerCreator) {
  return std::make_shared<creator>(std::move(listenerCreator));
}

}  // namespace connectable::serial
