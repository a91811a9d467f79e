// The serial channel: opening the port and the calls on it. The channel owns
// its port (the device, the number that names it, its rate and the port object
// itself); the port's fault callback comes back to the channel it belongs to.
#include <algorithm>
#include <string>

#include "channel.h"
#include "link_internal.h"
#include "rs232.h"
#include "serial_port.h"
#include "utility.h"

namespace {

enum { kQueueSize = 4096, kDataBits = 8, kStopBits = 1, kNoParity = 0, kDeviceSize = 4096 };
constexpr double kBitsPerByte = 10;  // start, 8 data, stop
// A sensor's clock may run a little fast; the last few bytes are waited on as
// they come.
constexpr double kLineTimeShare = 0.95;
// What may gather in the driver during a quiet time (its queue holds 4096).
constexpr int kMaxQuietBytes = 1024;
// Below this a quiet time saves no wake.
constexpr double kShortestQuiet = 200e-6;

class SerialChannel : public LinkChannel {
 public:
  SerialChannel(LinkSession &session, int port, int baudIndex, std::string device)
      : session_(session), port_(port), baudIndex_(baudIndex), device_(std::move(device)) {
    payloadBudget = 1.5;
    drainSeconds = 1.5;
    transferTimeout = LINK_SERIAL_TRANSFER_TIMEOUT;
    transferEndTimeout = LINK_SERIAL_TRANSFER_END_TIMEOUT;
  }
  ~SerialChannel() override { Close(); }

  int Open() {
    if (device_.empty()) {
      char device[kDeviceSize];
      if (DeviceOfPort(port_, device, sizeof device) != 0) {
        openFailure = "not a port number from 1 to 256";
        return RS232_INVALID_PORT_NUMBER;
      }
      device_ = device;
    }
    const int result = serial_.Open(device_.c_str(), BaudFromIndex(baudIndex_), kNoParity,
                                    kDataBits, kStopBits, kQueueSize);
    openFailure = serial_.LastErrorWords();
    if (result < 0) return result;
    open_ = true;
    serial_.SetTimeout(session_.replyTimeout);
    payloadBudget = session_.replyTimeout;
    drainSeconds = session_.replyTimeout;
    serial_.FlushInput();
    serial_.FlushOutput();
    serial_.SetCtsMode(0);
    serial_.SetFaultCallback(PortFault, this);
    return result;
  }

  int port() const { return port_; }
  const std::string &device() const { return device_; }
  bool open() const { return open_; }

  void DiscardInput() override {
    quietFrom_ = -1;
    serial_.FlushInput();
    serial_.FlushOutput();
  }

  int Write(const unsigned char *bytes, int count) override {
    return serial_.Write(reinterpret_cast<const char *>(bytes), count);
  }

  int BytesWaiting() override { return std::max(serial_.BytesWaiting(), 0); }

  int Read(unsigned char *buffer, int count) override {
    // Only what is there already: the port's read would block the event loop for
    // the rest.
    count = std::min(count, BytesWaiting());
    if (count <= 0) return 0;
    quietFrom_ = -1;  // the next owed bytes get a quiet time of their own
    return std::max(serial_.Read(reinterpret_cast<char *>(buffer), count), 0);
  }

  // At 115200 baud a reply trickles in a byte every 87 us, and a port heard by
  // the event loop wakes it for each. None of the owed bytes can be complete
  // before the line has carried them, so the port stays out of the wait for most
  // of that time (other events still run) and the bytes gather in the driver;
  // the last few are waited on as they come. One quiet time for each count of
  // bytes already in: a line slower than its rate is waited on byte by byte.
  void WaitForOwed(int owed, double deadline) override {
    const int waiting = BytesWaiting();
    if (open_ && owed > 1 && waiting != quietFrom_) {
      quietFrom_ = waiting;
      const double lineTime = (std::min(owed, kMaxQuietBytes) - 1) * kBitsPerByte /
                              static_cast<double>(BaudFromIndex(baudIndex_));
      const double quiet = std::min(kLineTimeShare * lineTime, deadline - Now());
      if (quiet >= kShortestQuiet) {
        serial_.SetQuietTime(quiet);
        OfferIdleTime(lineTime);
      }
    }
    WaitUntil(deadline);
  }

  int LineFault() override { return serial_.TakeStatus(); }

  void Close() override {
    if (!open_) return;
    open_ = false;
    serial_.Close();
  }

  // A late reply cannot be called back on a serial line: it is read and dropped
  // until the line has been quiet for the port's read time-out.
  void DropLateReplies() override {
    if (!open_ || drainSeconds <= 0) return;
    const double limit = Now() + 4 * drainSeconds;
    double quietEnd = Now() + drainSeconds;
    while (Now() <= quietEnd) {
      if (BytesWaiting() > 0) {
        serial_.FlushInput();
        quietEnd = std::min(Now() + drainSeconds, limit);
        continue;
      }
      WaitUntil(quietEnd + 0.001);
    }
  }

 private:
  // A port whose device went away is closed by the platform before this runs, so
  // it no longer wakes the event loop; the operator is told, the next command
  // times out as on a silent line, and Try to connect opens it again.
  static void PortFault(void *context, int status) {
    if (!(status & RS232_STATUS_DEVICE_GONE)) return;  // the reply wait reports the others
    auto *channel = static_cast<SerialChannel *>(context);
    channel->Close();
    SetLinkStatus(channel->session_, LINK_SERIAL_PORT_LOST);
    ShowStatus(channel->session_);
  }

  LinkSession &session_;
  int port_;
  int baudIndex_;
  std::string device_;  // "" until a port number names it
  bool open_ = false;
  int quietFrom_ = -1;  // bytes waiting when the last quiet time began
  SerialPort serial_;
};

}  // namespace

double LinkChannel::Now() { return Timer(); }

void LinkChannel::WaitUntil(double deadline) { WaitForSystemEvents(deadline); }

std::unique_ptr<LinkChannel> ClosedSerialChannel(LinkSession &session) {
  return std::make_unique<SerialChannel>(session, 0, DEFAULT_BAUD_INDEX, std::string());
}

long BaudFromIndex(int baudIndex) {
  switch (baudIndex) {
    case 0:
      return 9600;
    case 2:
      return 38400;
    case 3:
      return 57600;
    case 4:
      return 115200;
    default:
      return 19200;
  }
}

int OpenSerialPort(LinkSession &session, int port, int baudIndex, const std::string &device) {
  // The old channel goes first: it may hold this very port. What it still had
  // queued either way is dropped, not sent or read at the old rate.
  session.channel->DiscardInput();
  session.channel = ClosedSerialChannel(session);
  ForgetReplyEcho(session);
  session.replyOwed = false;
  auto channel = std::make_unique<SerialChannel>(session, port, baudIndex, device);
  const int result = channel->Open();
  session.channel = std::move(channel);
  return result;
}

LinkOpening OpenSerialLine(LinkSession &session, int port, int baudIndex,
                           const std::string &device) {
  const int result = OpenSerialPort(session, port, baudIndex, device);
  LinkOpening opening;
  if (result >= 0) {
    opening.status = LINK_SERIAL_OPENED;
  } else {
    opening.status = LINK_SERIAL_OPEN_FAILED;
    opening.detail = result;
    opening.failure = session.channel->openFailure;
  }
  SetLinkStatus(session, opening.status, opening.detail);
  ShowStatus(session);
  return opening;
}

int OpenSerialLink(LinkSession &session, int port, int baudIndex, const std::string &device) {
  const LinkOpening opening = OpenSerialLine(session, port, baudIndex, device);
  return opening.Opened() ? 1 : opening.detail;
}

int LinkSerialPort(const LinkSession &session) {
  const auto *serial = dynamic_cast<const SerialChannel *>(session.channel.get());
  return serial ? serial->port() : 0;
}

std::string LinkSerialDevice(const LinkSession &session) {
  const auto *serial = dynamic_cast<const SerialChannel *>(session.channel.get());
  return serial ? serial->device() : std::string();
}

bool SerialLinkOpen(const LinkSession &session) {
  const auto *serial = dynamic_cast<const SerialChannel *>(session.channel.get());
  return serial && serial->open();
}
