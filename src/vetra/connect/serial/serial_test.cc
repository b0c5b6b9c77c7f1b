#include "vetra/connect/serial/serial.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace connectable::serial {
namespace {

base::log::Logger& Log() {
  static base::log::Logger logger("test", std::make_shared<base::log::MemorySink>(), base::log::Level::kDebug);
  return logger;
}


// A pseudo-terminal pair: the slave stands for the device's serial port, the test writes
// the device's output into the master.
class PtyPair {
 public:
  PtyPair() {
    char name[256] = {};
    EXPECT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    name_ = name;
  }
  ~PtyPair() {
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }
  const std::string& name() const { return name_; }
  void Write(const std::string& s) { ASSERT_EQ(write(master_, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  // Waits until the port side has at least `n` bytes to read: the line discipline hands
  // written bytes over asynchronously.
  void WaitReadable(int n) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int queued = 0;
    while (ioctl(slave_, FIONREAD, &queued) == 0 && queued < n && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(queued, n);
  }
  termios Attributes() const {
    termios t{};
    EXPECT_EQ(tcgetattr(slave_, &t), 0);
    return t;
  }

 private:
  int master_ = -1, slave_ = -1;
  std::string name_;
};

class NullPort : public platform::SerialPort {
 public:
  base::Result<size_t> Read(char*, size_t) override { return 0; }
  std::expected<void, platform::SerialCloseError> Close() override { return {}; }
};

device::Connectivity Uart(const std::string& port) {
  device::Connectivity c;
  c.Protocol = "uart";
  c.SerialPort = port;
  return c;
}

std::shared_ptr<SerialRunner> Runner(const device::Connectivity& c) {
  auto conn = NewConnectionCreator()->Connect(c);
  EXPECT_TRUE(conn) << conn.error().message();
  EXPECT_EQ((*conn)->AsShellRunner(), nullptr);
  return (*conn)->AsSerialRunner();
}

TEST(SerialTest, DefaultsOpenReadAndClose) {
  PtyPair pty;
  auto runner = Runner(Uart(pty.name()));
  ASSERT_TRUE(runner->Open(Log()));

  termios t = pty.Attributes();
  EXPECT_EQ(cfgetispeed(&t), B115200);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (CSTOPB | PARENB | CRTSCTS), 0u);
  EXPECT_EQ(t.c_cc[VMIN], 0);
  EXPECT_EQ(t.c_cc[VTIME], 10);  // one second between characters

  pty.Write("boot: ok\n");
  auto r = runner->Read(Log());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Bytes, "boot: ok\n");
  EXPECT_FALSE(r->Eof);

  // One read hands out at most 128 bytes; the rest waits for the next one.
  pty.Write(std::string(300, 'x'));
  pty.WaitReadable(128);
  auto first = runner->Read(Log());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Bytes->size(), 128u);

  EXPECT_TRUE(runner->Close(Log()));
}

TEST(SerialTest, SilenceEndsAReadWithEndOfData) {
  PtyPair pty;
  auto runner = Runner(Uart(pty.name()));
  ASSERT_TRUE(runner->Open(Log()));
  auto start = std::chrono::steady_clock::now();
  auto r = runner->Read(Log());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Bytes, "");  // bytes present, just none of them
  EXPECT_TRUE(r->Eof);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
}

TEST(SerialTest, SettingsFromTheDeviceEntry) {
  PtyPair pty;
  auto c = Uart(pty.name());
  c.BaudRate = 9600;
  c.DataBitsSize = 7;
  c.StopBits = 2;
  c.Parity = 'O';
  auto runner = Runner(c);
  ASSERT_TRUE(runner->Open(Log()));
  // A pseudo-terminal keeps speed and stop bits; its driver fixes 8 data bits, no parity.
  termios t = pty.Attributes();
  EXPECT_EQ(cfgetospeed(&t), B9600);
  EXPECT_NE(t.c_cflag & CSTOPB, 0u);

  // What reaches the port layer (a pseudo-terminal refuses 7 data bits with parity once its
  // driver has fixed them, so a stand-in port takes this one).
  platform::SerialPortSettings seen;
  auto creator = NewConnectionCreator(NewSerialListenerCreator([&](const platform::SerialPortSettings& s) {
    seen = s;
    return base::Result<std::unique_ptr<platform::SerialPort>>(std::make_unique<NullPort>());
  }));
  auto conn = creator->Connect(c);
  ASSERT_TRUE(conn);
  auto opened = (*conn)->AsSerialRunner()->Open(Log());
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(seen.name, pty.name());
  EXPECT_EQ(seen.baudRate, 9600u);
  EXPECT_EQ(seen.dataBits, 7u);
  EXPECT_EQ(seen.stopBits, 2u);
  EXPECT_EQ(seen.parity, 'O');
  EXPECT_EQ(seen.interCharacterTimeoutMs, 1000u);
  EXPECT_EQ(seen.minimumReadSize, 0u);
}

TEST(SerialTest, Failures) {
  PtyPair pty;
  auto bad = Uart(pty.name());
  bad.Parity = 'X';
  auto runner = Runner(bad);
  EXPECT_EQ(runner->Open(Log()).error().message(),
            "failed to open serial port '" + pty.name() + "': Unsupported Parity");
  // The connection stays usable; a read without an open port is an error reply.
  EXPECT_EQ(runner->Read(Log()).error().message(),
            "failed to read from serial port '" + pty.name() + "': the port is not open; send \"Open\" first");

  auto missing = Runner(Uart("/dev/vetra-no-such-port"));
  EXPECT_EQ(missing->Open(Log()).error().message(),
            "failed to open serial port '/dev/vetra-no-such-port': open /dev/vetra-no-such-port: No such file or "
            "directory");


  EXPECT_EQ(NewConnectionCreator()->Validate(Uart("")).error().message(),
            "failed to create serial listener: serial port cannot be an empty string");
  EXPECT_EQ(CheckSerialConfig(SerialConfig{"/dev/ttyS0", 115200, 1, 0, 'N'}).error().message(),
            "serial configuration member Size is required");
}

TEST(SerialTest, ClosingTwiceAndDisconnecting) {
  PtyPair pty;
  auto conn = NewConnectionCreator()->Connect(Uart(pty.name()));
  ASSERT_TRUE(conn);
  auto runner = (*conn)->AsSerialRunner();
  EXPECT_TRUE(runner->Close(Log()));  // before Open
  ASSERT_TRUE(runner->Open(Log()));
  EXPECT_TRUE(runner->Close(Log()));
  EXPECT_TRUE(runner->Close(Log()));
  EXPECT_TRUE((*conn)->Disconnect());
  // Disconnect closes a port the test case left open.
  ASSERT_TRUE(runner->Open(Log()));
  EXPECT_TRUE((*conn)->Disconnect());
  EXPECT_FALSE(runner->Read(Log()));
}

}  // namespace
}  // namespace connectable::serial
