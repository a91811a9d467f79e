// A serial port on QSerialPort; bytes are picked up by Qt's notifier while
// events are processed.
#include "serial_port.h"

#include <QtGlobal>
#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#ifdef Q_OS_LINUX
#include <sys/timerfd.h>
#endif
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#endif

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QPointer>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QString>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "rs232.h"

struct SerialPort::Line {
  QSerialPort *serial = nullptr;
  qint64 queueSize = 4096;
  // A quiet time (SetQuietTime): the port's own read notifier is off until the
  // timer ends it.
  int quietTimer = -1;
  QSocketNotifier *quietEnd = nullptr;
  QPointer<QSocketNotifier> portReads;  // Qt's own; it goes when the port closes

  // The timer's notifier goes before its descriptor, so no wait polls a closed one.
  void EndQuietTimer() {
    delete quietEnd;
    quietEnd = nullptr;
#ifdef Q_OS_UNIX
    if (quietTimer >= 0) ::close(quietTimer);
#endif
    quietTimer = -1;
  }
};

namespace {

// Set before any port opens (tests, tools); read on any thread after.
std::string lockDirectoryOverride;

bool SetLineSettings(QSerialPort *serial, long baudRate, int parity, int dataBits, int stopBits) {
  static const QSerialPort::Parity parities[] = {QSerialPort::NoParity, QSerialPort::OddParity,
                                                 QSerialPort::EvenParity, QSerialPort::MarkParity,
                                                 QSerialPort::SpaceParity};
  if (baudRate <= 0 || baudRate > 4000000 || parity < 0 || parity > 4 || dataBits < 5 ||
      dataBits > 8 || (stopBits != 1 && stopBits != 2))
    return false;
  return serial->setBaudRate(static_cast<qint32>(baudRate)) &&
         serial->setParity(parities[parity]) &&
         serial->setDataBits(static_cast<QSerialPort::DataBits>(dataBits)) &&
         serial->setStopBits(stopBits == 1 ? QSerialPort::OneStop : QSerialPort::TwoStop) &&
         serial->setFlowControl(QSerialPort::NoFlowControl);
}

// The far side hung up (pseudo-terminal closed, adapter pulled): reading would
// report the same fault again at once, for ever.
bool DeviceHungUp(const QSerialPort &serial) {
#ifdef Q_OS_UNIX
  pollfd watch{static_cast<int>(serial.handle()), POLLIN, 0};
  return ::poll(&watch, 1, 0) == 1 && (watch.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
#else
  Q_UNUSED(serial);
  return false;
#endif
}

#ifdef Q_OS_UNIX
// The process id a UUCP lock file holds: ASCII digits, blanks before them (the
// "%10d\n" of HDB UUCP; Qt's own lock file has the name and host on the lines
// after), or the old binary form, a 4-byte int. 0 when it holds none.
long LockFileProcess(const char *bytes, size_t count) {
  // Four bytes that are not all text are the binary form: pid 8247 is "7 \0\0".
  const auto text = [](char c) { return (c >= '0' && c <= '9') || c == ' ' || c == '\n'; };
  if (count == sizeof(int32_t) && !std::all_of(bytes, bytes + count, text)) {
    int32_t binary = 0;
    memcpy(&binary, bytes, sizeof binary);
    return binary > 0 ? binary : 0;
  }
  size_t i = 0;
  while (i < count && (bytes[i] == ' ' || bytes[i] == '\t')) ++i;
  const size_t digits = i;
  long pid = 0;
  while (i < count && bytes[i] >= '0' && bytes[i] <= '9' && pid <= INT_MAX / 10)
    pid = pid * 10 + (bytes[i++] - '0');
  const bool ends = i == count || bytes[i] == '\n' || bytes[i] == '\r' || bytes[i] == ' ';
  return i > digits && ends && pid <= INT_MAX ? pid : 0;
}

// Reads a small regular file only: a lock folder is writable by everyone, so a
// name there may be a link to a FIFO or a device.
bool ReadLockFile(const std::string &path, char *buffer, size_t size, size_t *count) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  ssize_t n = -1;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    do {
      n = ::read(fd, buffer, size);
    } while (n < 0 && errno == EINTR);
  }
  ::close(fd);
  if (n < 0) return false;
  *count = static_cast<size_t>(n);
  return true;
}

// The live process, other than this one, that a lock file names for the device:
// UUCP's name (LCK..ttyUSB0) or Qt's (LCK..pts_3 for /dev/pts/3), in the
// system's lock folders and those Qt falls back on. 0 when none does.
long LockHolder(const QString &device) {
  std::vector<std::string> names;
  for (const QString &path : {device, QFileInfo(device).canonicalFilePath()}) {
    if (path.isEmpty()) continue;
    QString underDev = path.startsWith("/dev/") ? path.mid(5) : QFileInfo(path).fileName();
    underDev.replace('/', '_');
    names.push_back("LCK.." + underDev.toStdString());
    names.push_back("LCK.." + QFileInfo(path).fileName().toStdString());
  }
  const std::vector<std::string> folders =
      lockDirectoryOverride.empty()
          ? std::vector<std::string>{"/var/lock",       "/run/lock", "/var/spool/locks",
                                     "/var/spool/uucp", "/tmp",      "/var/tmp"}
          : std::vector<std::string>{lockDirectoryOverride};
  for (const std::string &folder : folders) {
    for (const std::string &name : names) {
      char bytes[128];
      size_t count = 0;
      if (!ReadLockFile(folder + "/" + name, bytes, sizeof bytes, &count)) continue;
      const long pid = LockFileProcess(bytes, count);
      // A stale lock names a process that is gone; our own names no other program.
      if (pid <= 0 || pid == ::getpid()) continue;
      if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) return pid;
    }
  }
  return 0;
}
#endif

// Taken by another program: the process when a lock file names one.
std::string InUseWords(const QString &device) {
#ifdef Q_OS_UNIX
  if (const long pid = LockHolder(device); pid > 0)
    return "in use by another program (process " + std::to_string(pid) + ")";
#else
  Q_UNUSED(device);
#endif
  return "in use by another program";
}

// Qt's error of a failed open in words. Qt takes a lock file (and the system an
// exclusive claim, EBUSY) before it opens; both say "permission" as a refused
// access does, so the access rights tell them apart.
std::string OpenFailureWords(const QSerialPort &serial, const QString &device) {
  switch (serial.error()) {
    case QSerialPort::DeviceNotFoundError:
      return "no such file or directory";
    case QSerialPort::PermissionError:
#ifdef Q_OS_UNIX
      if (::access(device.toLocal8Bit().constData(), R_OK | W_OK) != 0 && errno == EACCES)
        return "permission denied";
#endif
      return InUseWords(device);
    case QSerialPort::UnsupportedOperationError:
      return "not a serial port";
    default:
      return serial.errorString().toLower().toStdString();
  }
}

int FaultBits(QSerialPort::SerialPortError error) {
  switch (error) {
    case QSerialPort::ReadError:
      return RS232_STATUS_READ_FAULT;
    case QSerialPort::WriteError:
      return RS232_STATUS_WRITE_FAULT;
    case QSerialPort::ResourceError:
      return RS232_STATUS_DEVICE_GONE;
    case QSerialPort::UnknownError:
      return RS232_STATUS_OTHER_FAULT;
    default:  // time-outs of Read and calls on a closed port are no line faults
      return 0;
  }
}

enum QueueSide { kInputQueue, kOutputQueue };

// Whether the driver's queue holds bytes. Asking is cheaper than a flush,
// which on a terminal takes the line's locks even when there is nothing to drop.
bool DriverHolds(const QSerialPort &serial, QueueSide side) {
#ifdef Q_OS_UNIX
  int count = 0;
  if (::ioctl(serial.handle(), side == kInputQueue ? TIOCINQ : TIOCOUTQ, &count) == 0)
    return count > 0;
#else
  Q_UNUSED(serial);
  Q_UNUSED(side);
#endif
  return true;  // unknown: flush
}

// The notifier by which Qt reads the port as bytes arrive: a child of the port.
QSocketNotifier *PortReadNotifier(QSerialPort &serial) {
  for (QSocketNotifier *notifier :
       serial.findChildren<QSocketNotifier *>(Qt::FindDirectChildrenOnly))
    if (notifier->type() == QSocketNotifier::Read && notifier->socket() == serial.handle())
      return notifier;
  return nullptr;
}

}  // namespace

void SetSerialLockDirectory(const char *path) { lockDirectoryOverride = path ? path : ""; }

SerialPort::SerialPort() = default;

SerialPort::~SerialPort() { Close(); }

int SerialPort::Fail(int code, std::string words) {
  lastError_ = code;
  lastErrorWords_ = std::move(words);
  return code;
}

int SerialPort::Open(const char *device, long baudRate, int parity, int dataBits, int stopBits,
                     int inputQueueSize) {
  Close();  // reopening starts the port afresh
  const QString name = QString::fromLocal8Bit(device ? device : "");
  if (name.isEmpty() || !QFileInfo::exists(name))
    return Fail(RS232_NO_PORT_FOUND, "no such file or directory");

  auto *serial = new QSerialPort(name);
  if (!serial->open(QIODevice::ReadWrite)) {
    std::string words = OpenFailureWords(*serial, name);
    delete serial;
    return Fail(RS232_CANNOT_OPEN_PORT, std::move(words));
  }
  if (!SetLineSettings(serial, baudRate, parity, dataBits, stopBits)) {
    serial->close();
    delete serial;
    return Fail(RS232_INVALID_PARAMETER, "the port does not take these line settings");
  }
  lastError_ = 0;
  lastErrorWords_.clear();
  timeoutSeconds_ = 1.0;
  pendingStatus_ = 0;
  line_ = std::make_unique<Line>();
  line_->serial = serial;
  if (inputQueueSize > 0) line_->queueSize = inputQueueSize;
  // A bounded queue, like the port's own: what does not fit waits in the driver.
  serial->setReadBufferSize(line_->queueSize);
  QObject::connect(serial, &QSerialPort::errorOccurred, serial,
                   [this](QSerialPort::SerialPortError error) {
                     if (const int bits = FaultBits(error); bits != 0) NoteFault(bits);
                   });
  return 0;
}

void SerialPort::NoteFault(int bits) {
  QSerialPort *serial = line_->serial;
  if (serial->isOpen() && (bits & (RS232_STATUS_READ_FAULT | RS232_STATUS_WRITE_FAULT)) &&
      DeviceHungUp(*serial))
    bits |= RS232_STATUS_DEVICE_GONE;
  pendingStatus_ |= bits;
  // A device that is gone would wake the event loop again and again: closed here,
  // so an idle program stays idle.
  if ((bits & RS232_STATUS_DEVICE_GONE) && serial->isOpen()) serial->close();
  // Last: the callback may close or destroy this port.
  if (faultCallback_) faultCallback_(faultContext_, pendingStatus_);
}

void SerialPort::Close() {
  if (!line_) return;
  std::unique_ptr<Line> line = std::move(line_);
  line->EndQuietTimer();
  line->serial->disconnect();
  line->serial->close();
  line->serial->deleteLater();  // we may be inside one of its signals
  pendingStatus_ = 0;
}

bool SerialPort::IsOpen() const { return line_ && line_->serial->isOpen(); }

void SerialPort::SetFaultCallback(FaultCallback callback, void *context) {
  faultCallback_ = callback;
  faultContext_ = context;
}

int SerialPort::SetTimeout(double seconds) {
  if (!IsOpen()) return Fail(RS232_PORT_NOT_OPEN, "the port is not open");
  if (seconds < 0) return Fail(RS232_INVALID_PARAMETER, "no time-out below 0");
  timeoutSeconds_ = seconds;
  return 0;
}

int SerialPort::SetCtsMode(int mode) {
  if (!IsOpen()) return Fail(RS232_PORT_NOT_OPEN, "the port is not open");
  const bool ok = line_->serial->setFlowControl(mode ? QSerialPort::HardwareControl
                                                     : QSerialPort::NoFlowControl);
  return ok ? 0 : Fail(RS232_INVALID_PARAMETER, "the port does not take this handshake");
}

int SerialPort::FlushInput() {
  if (!IsOpen()) return Fail(RS232_PORT_NOT_OPEN, "the port is not open");
  QSerialPort *serial = line_->serial;
  if (serial->bytesAvailable() > 0 || DriverHolds(*serial, kInputQueue))
    serial->clear(QSerialPort::Input);
  // A full queue has paused reading from the driver; setting the size resumes it.
  serial->setReadBufferSize(line_->queueSize);
  return 0;
}

int SerialPort::FlushOutput() {
  if (!IsOpen()) return Fail(RS232_PORT_NOT_OPEN, "the port is not open");
  QSerialPort *serial = line_->serial;
  if (serial->bytesToWrite() > 0 || DriverHolds(*serial, kOutputQueue))
    serial->clear(QSerialPort::Output);
  return 0;
}

int SerialPort::Write(const char *buffer, int count) {
  if (!IsOpen()) return Fail(RS232_PORT_NOT_OPEN, "the port is not open");
  if (buffer == nullptr || count < 0) return Fail(RS232_INVALID_PARAMETER, "no bytes to write");
  QSerialPort *serial = line_->serial;
  int direct = 0;
#ifdef Q_OS_UNIX
  // Nothing queued ahead: the driver takes the bytes at once, with no write
  // notifier to arm and no extra pass of the event loop to end the write.
  if (serial->bytesToWrite() == 0) {
    ssize_t n;
    do {
      n = ::write(serial->handle(), buffer, static_cast<size_t>(count));
    } while (n < 0 && errno == EINTR);
    if (n > 0) direct = static_cast<int>(n);
    // On a full driver queue or a fault Qt takes the rest and reports the fault.
  }
#endif
  if (direct == count) return count;
  qint64 queued = serial->write(buffer + direct, count - direct);
  if (queued < 0)
    return direct > 0 ? direct : Fail(RS232_UNKNOWN_IO_ERROR, "the port took no bytes");
  serial->flush();  // hand the bytes to the driver now, without blocking
  return direct + static_cast<int>(queued);
}

int SerialPort::BytesWaiting() {
  if (!IsOpen()) return Fail(RS232_PORT_NOT_OPEN, "the port is not open");
  return static_cast<int>(line_->serial->bytesAvailable());
}

int SerialPort::Read(char *buffer, int count) {
  if (!IsOpen()) return Fail(RS232_PORT_NOT_OPEN, "the port is not open");
  if (buffer == nullptr || count < 0) return Fail(RS232_INVALID_PARAMETER, "no room to read into");
  QSerialPort *serial = line_->serial;
  QDeadlineTimer deadline(static_cast<qint64>(timeoutSeconds_ * 1000.0));
  qint64 got = serial->read(buffer, count);
  if (got < 0) return Fail(RS232_UNKNOWN_IO_ERROR, "the port could not be read");
  // Blocks on the port (no events run) until the rest arrives or the time-out ends.
  while (got < count && !deadline.hasExpired()) {
    if (!serial->waitForReadyRead(static_cast<int>(deadline.remainingTime()))) break;
    qint64 more = serial->read(buffer + got, count - got);
    if (more < 0) break;
    got += more;
  }
  return static_cast<int>(got);
}

int SerialPort::SetQuietTime(double seconds) {
  if (!IsOpen()) return Fail(RS232_PORT_NOT_OPEN, "the port is not open");
  if (!(seconds > 0) || seconds > 3600)
    return Fail(RS232_INVALID_PARAMETER, "no quiet time outside 0 to 3600 seconds");
#ifdef Q_OS_LINUX
  Line &line = *line_;
  QSerialPort *serial = line.serial;
  if (line.portReads == nullptr) line.portReads = PortReadNotifier(*serial);
  QPointer<QSocketNotifier> reads = line.portReads;
  // Not reading now (its queue is full) or already quiet: nothing to hold back.
  if (reads == nullptr || !reads->isEnabled()) return 0;
  if (line.quietTimer < 0) {
    line.quietTimer = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (line.quietTimer < 0) return Fail(RS232_UNKNOWN_IO_ERROR, "no timer for a quiet time");
    line.quietEnd = new QSocketNotifier(line.quietTimer, QSocketNotifier::Read, serial);
    const int timer = line.quietTimer;
    QObject::connect(line.quietEnd, &QSocketNotifier::activated, serial, [serial, reads, timer] {
      // Drained whatever it reports: the port must be heard again.
      uint64_t expirations = 0;
      [[maybe_unused]] const ssize_t n = ::read(timer, &expirations, sizeof expirations);
      if (reads == nullptr || !serial->isOpen()) return;
      reads->setEnabled(true);
      // What came meanwhile is taken now, so the waiter sees it in this pass.
      serial->waitForReadyRead(0);
    });
  }
  const auto nanoseconds = static_cast<long long>(seconds * 1e9);
  itimerspec due{};
  due.it_value.tv_sec = static_cast<time_t>(nanoseconds / 1000000000);
  due.it_value.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
  if (due.it_value.tv_sec == 0 && due.it_value.tv_nsec == 0) due.it_value.tv_nsec = 1;
  if (::timerfd_settime(line.quietTimer, 0, &due, nullptr) != 0)
    return Fail(RS232_UNKNOWN_IO_ERROR, "the quiet time could not be set");
  reads->setEnabled(false);
#else
  Q_UNUSED(seconds);
#endif
  return 0;
}

int SerialPort::TakeStatus() {
  if (!line_) return Fail(RS232_PORT_NOT_OPEN, "the port is not open");
  const int status = pendingStatus_;
  pendingStatus_ = 0;
  return status;
}
