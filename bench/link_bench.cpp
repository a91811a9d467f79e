// Exchange rates of the tool's link against kld7q-sim, next to a bare loop of
// plain file-descriptor calls doing the same exchange, and the tool's CPU cost.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "com232.h"
#include "figures.h"
#include "rs232.h"
#include "tcpsupp.h"
#include "utility.h"

namespace {

constexpr int kRequestBytes = 8;
constexpr int kReplyBytes = 30;  // header and the 22-byte live record
constexpr int kComPort = 9;      // mapped to the simulator's terminal
constexpr double kWaitingSeconds = 1.5;

using Run = LoopRun;

// PushRUN's exchange, as often as fits in `seconds`.
Run ToolLoop(double seconds) {
  Run run;
  const double wall0 = WallSeconds(), cpu0 = OwnCpuSeconds();
  while (WallSeconds() - wall0 < seconds) {
    FillTxBuf(8, 0, 0);
    if (DataExchange(kRequestBytes) != 1) ++run.failures;
    ++run.count;
  }
  run.wall = WallSeconds() - wall0;
  run.cpu = OwnCpuSeconds() - cpu0;
  return run;
}

bool WriteAll(int fd, const unsigned char *bytes, size_t count) {
  while (count > 0) {
    const ssize_t n = write(fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, unsigned char *bytes, size_t count) {
  while (count > 0) {
    const ssize_t n = read(fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

// Asleep for most of the line time of `owed` bytes, as the tool's wait is (its
// quiet time) on a paced line.
void SleepAsTheTool(int owed, long baud) {
  constexpr double kLineTimeShare = 0.95, kShortestQuiet = 200e-6;
  const double quiet = kLineTimeShare * (owed - 1) * 10.0 / static_cast<double>(baud);
  if (quiet < kShortestQuiet) return;
  const timespec due{0, static_cast<long>(quiet * 1e9)};
  nanosleep(&due, nullptr);
}

// One exchange: the write, then blocking reads. With `quietBaud` (> 0) it first
// sleeps through most of each stage's bytes as the tool does, header and payload.
bool BareExchange(int fd, long quietBaud) {
  constexpr int kHeaderBytes = 8;
  unsigned char reply[kReplyBytes];
  if (!WriteAll(fd, szWriteBuf, kRequestBytes)) return false;
  if (quietBaud <= 0) return ReadAll(fd, reply, kReplyBytes);
  SleepAsTheTool(kHeaderBytes, quietBaud);
  if (!ReadAll(fd, reply, kHeaderBytes)) return false;
  int waiting = 0;
  if (ioctl(fd, FIONREAD, &waiting) == 0)
    SleepAsTheTool(kReplyBytes - kHeaderBytes - waiting, quietBaud);
  return ReadAll(fd, reply + kHeaderBytes, kReplyBytes - kHeaderBytes);
}

// The least any program can do per exchange: one write, blocking reads; or, with
// `quietBaud`, the same waited on as the tool waits, without event loop or screen.
Run BareLoopOn(int fd, double seconds, long quietBaud) {
  FillTxBuf(8, 0, 0);
  Run run;
  const double wall0 = WallSeconds(), cpu0 = OwnCpuSeconds();
  while (WallSeconds() - wall0 < seconds) {
    if (!BareExchange(fd, quietBaud)) {
      ++run.failures;
      break;
    }
    ++run.count;
  }
  run.wall = WallSeconds() - wall0;
  run.cpu = OwnCpuSeconds() - cpu0;
  return run;
}

void Add(Run &total, const Run &run) {
  total.count += run.count;
  total.failures += run.failures;
  total.wall += run.wall;
  total.cpu += run.cpu;
}

// Opens and closes the tool's channel and the bare descriptor on the same line.
struct Transport {
  virtual ~Transport() = default;
  virtual bool OpenTool(std::string &error) = 0;
  virtual void CloseTool() = 0;
  virtual int OpenBare() = 0;  // a descriptor, or -1
};

// Tool and bare loop take turns in short rounds, so a machine whose load changes
// during the run weighs on both sides alike.
LinkFigures Measure(SimProcess &sim, Transport &transport, double seconds) {
  constexpr int kRounds = 5;
  LinkFigures figures;
  Run tool, bare;
  for (int round = 0; round < kRounds; ++round) {
    if (!transport.OpenTool(figures.error)) return figures;
    if (round == 0) ToolLoop(0.2);  // warm-up
    Add(tool, ToolLoop(seconds / kRounds));
    if (round == kRounds - 1 && sim.command("delay 20")) {
      const Run waiting = ToolLoop(kWaitingSeconds);
      figures.waitingCpuShare = waiting.cpu / waiting.wall;
      figures.failures += waiting.failures;
      sim.command("delay 0");
    }
    transport.CloseTool();

    const int fd = transport.OpenBare();
    if (fd < 0) {
      figures.error = "the bare loop cannot open the line";
      return figures;
    }
    const Run run = BareLoopOn(fd, seconds / kRounds, 0);
    close(fd);
    if (run.failures) {
      figures.error = "the bare loop lost its line";
      return figures;
    }
    Add(bare, run);
  }
  figures.toolRate = tool.count / tool.wall;
  figures.cpuPerExchangeUs = tool.cpu / tool.count * 1e6;
  figures.failures += tool.failures;
  figures.bareRate = bare.count / bare.wall;
  figures.bareCpuPerExchangeUs = bare.cpu / bare.count * 1e6;
  figures.ok = true;
  return figures;
}

struct TcpTransport : Transport {
  explicit TcpTransport(int port) : port(port) {}
  bool OpenTool(std::string &error) override {
    ResetWindowState();
    LinkTarget &target = WindowTarget();
    target.serial = false;
    target.host = "127.0.0.1";
    target.tcpPortText = std::to_string(port);
    if (OpenLink(WindowLink(), target).Opened()) return true;
    error = std::string("the tool cannot connect: ") + szStatus;
    return false;
  }
  void CloseTool() override { CloseLink(); }
  // The simulator serves one client: this socket takes over from the tool.
  int OpenBare() override { return OpenBareTcp(port); }
  int port;
};

struct PtyTransport : Transport {
  explicit PtyTransport(const std::string &path) : path(path) {}
  bool OpenTool(std::string &error) override {
    const std::string mapPath = "/tmp/kld7q-bench-map-" + std::to_string(getpid()) + ".txt";
    WriteComPortMap(mapPath, kComPort, path);
    SetComPortMapFile(mapPath.c_str());
    ResetWindowState();
    WindowTarget().comPort = kComPort;  // serial at baud index 1 from the start-up values
    const bool opened = OpenLink(WindowLink(), WindowTarget()).Opened();
    unlink(mapPath.c_str());
    if (opened) return true;
    error = std::string("the tool cannot open the terminal: ") + szStatus;
    return false;
  }
  void CloseTool() override { CloseLink(); }  // one reader on the line at a time
  int OpenBare() override { return OpenBarePty(path, 1); }
  std::string path;
};

}  // namespace

LinkFigures MeasureTcpLink(SimProcess &sim, double seconds) {
  TcpTransport transport(sim.tcpPort());
  return Measure(sim, transport, seconds);
}

LinkFigures MeasurePtyLink(SimProcess &sim, double seconds) {
  PtyTransport transport(sim.ptyPath());
  return Measure(sim, transport, seconds);
}

LoopRun BareLoop(int fd, double seconds, long quietBaud) {
  return BareLoopOn(fd, seconds, quietBaud);
}

int OpenBareTcp(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

int OpenBarePty(const std::string &path, int baudIndex) {
  static const speed_t kSpeeds[] = {B9600, B19200, B38400, B57600, B115200};
  const speed_t speed = baudIndex >= 0 && baudIndex <= 4 ? kSpeeds[baudIndex] : B19200;
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  termios line{};
  tcgetattr(fd, &line);
  cfmakeraw(&line);
  cfsetispeed(&line, speed);
  cfsetospeed(&line, speed);
  tcsetattr(fd, TCSANOW, &line);
  tcflush(fd, TCIOFLUSH);
  return fd;
}
