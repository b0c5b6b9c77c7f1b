// Serial ports through termios: raw mode, no flow control, VMIN/VTIME for the read time-out.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/format.h"
#include "platform/serial_port.h"

namespace platform {

namespace {

// Builds messages of the form "<op> <name>: <strerror text>", such as "open <name>: No such file
// or directory", from an errno value the caller saved.
base::Error SysError(const std::string& op, const std::string& name, int err) {
  return base::Error(op + " " + name + ": " + std::strerror(err));
}

// Exact match against the termios speed constants by linear search; a rate not in the table, such
// as 14400, returns false and OpenSerialPort reports it as unsupported.
bool BaudConstant(unsigned baud, speed_t* out) {
  static const struct {
    unsigned rate;
    speed_t constant;
  } kRates[] = {{50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
                {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
                {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
                {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
                {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
                {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
                {3500000, B3500000}, {4000000, B4000000}};
  for (const auto& r : kRates) {
    if (r.rate == baud) {
      *out = r.constant;
      return true;
    }
  }
  return false;
}

// Owns the descriptor: fd_ of -1 means closed, and the destructor closes only a descriptor that
// Close has not already taken.
class PosixSerialPort : public SerialPort {
 public:
  PosixSerialPort(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  ~PosixSerialPort() override {
    if (fd_ >= 0) ::close(fd_);
  }

  // EINTR is retried rather than returned; a 0 result comes from the termios VMIN/VTIME timer
  // expiring with nothing received.
  base::Result<size_t> Read(char* buf, size_t n) override {
    if (fd_ < 0) return base::Err("read " + name_ + ": file already closed");
    for (;;) {
      ssize_t r = ::read(fd_, buf, n);
      if (r >= 0) return static_cast<size_t>(r);
      if (errno == EINTR) continue;
      return base::Err(SysError("read", name_, errno));
    }
  }

  std::expected<void, SerialCloseError> Close() override {
    if (fd_ < 0) {
      return std::unexpected(SerialCloseError{base::Error("close " + name_ + ": file already closed"), true});
    }
    // fd_ is cleared before ::close so that even a failing close leaves the object closed; a
    // second Close then reports alreadyClosed.
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
      int e = errno;
      // EBADF or EINVAL means the system no longer knows the descriptor, so the error is flagged
      // alreadyClosed.
      return std::unexpected(SerialCloseError{SysError("close", name_, e), e == EBADF || e == EINVAL});
    }
    return {};
  }

 private:
  int fd_;
  std::string name_;
};

}  // namespace

// Every setting is checked before the device is opened, so bad settings never touch the port.
base::Result<std::unique_ptr<SerialPort>> OpenSerialPort(const SerialPortSettings& s) {
  speed_t speed;
  if (!BaudConstant(s.baudRate, &speed)) return base::Err(base::Sprintf("unsupported baud rate %d", s.baudRate));
  tcflag_t size;
  switch (s.dataBits) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default: return base::Err(base::Sprintf("unsupported data bits %d", s.dataBits));
  }
  if (s.stopBits != 1 && s.stopBits != 2) return base::Err(base::Sprintf("unsupported stop bits %d", s.stopBits));
  if (s.parity != 'N' && s.parity != 'O' && s.parity != 'E') return base::Err("Unsupported Parity");
  // VTIME counts tenths of a second, rounded up: 1000 ms gives 10, 150 ms gives 2, 1 ms gives 1,
  // and 0 disables the timer.
  unsigned vtime = (s.interCharacterTimeoutMs + 99) / 100;
  // cc_t is one byte, so 25500 ms is the longest time-out; 25501 ms would need 256.
  if (vtime > 255 || s.minimumReadSize > 255) return base::Err("read time-out or minimum read size out of range");

  // Non-blocking open so that a modem line without carrier cannot hang us; reads block again
  // afterwards and are bounded by VTIME.
  int fd = ::open(s.name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return base::Err(SysError("open", s.name, errno));
  // Wrapped at once so that each early return below closes the descriptor through the destructor.
  auto port = std::make_unique<PosixSerialPort>(fd, s.name);

  termios t{};
  if (tcgetattr(fd, &t) != 0) return base::Err(SysError("tcgetattr", s.name, errno));
  // Raw mode: no echo, no line editing and no character translation.
  cfmakeraw(&t);
  // Clears size, stop-bit, parity and hardware flow-control bits before setting them from `s`.
  t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS);
  // CLOCAL ignores the modem control lines and CREAD turns the receiver on.
  t.c_cflag |= size | CLOCAL | CREAD;
  if (s.stopBits == 2) t.c_cflag |= CSTOPB;
  if (s.parity != 'N') {
    t.c_cflag |= PARENB;
    if (s.parity == 'O') t.c_cflag |= PARODD;
    t.c_iflag |= INPCK;
  }
  // Without software flow control, XON/XOFF bytes arrive as ordinary data.
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = static_cast<cc_t>(s.minimumReadSize);
  t.c_cc[VTIME] = static_cast<cc_t>(vtime);
  if (cfsetispeed(&t, speed) != 0 || cfsetospeed(&t, speed) != 0) {
    return base::Err(SysError("cfsetspeed", s.name, errno));
  }
  if (tcsetattr(fd, TCSANOW, &t) != 0) return base::Err(SysError("tcsetattr", s.name, errno));
  int flags = fcntl(fd, F_GETFL);
  // Clearing O_NONBLOCK makes reads wait again, bounded only by VMIN and VTIME.
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return base::Err(SysError("fcntl", s.name, errno));
  return std::unique_ptr<SerialPort>(std::move(port));
}

}  // namespace platform
