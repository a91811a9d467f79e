// Serial ports on QSerialPort. Port numbers 1..256 name a device through the port
// map (see rs232.h); bytes are picked up by Qt's notifier while events are processed.
#include "rs232.h"

#include <QtGlobal>
#ifdef Q_OS_UNIX
#include <poll.h>
#include <sys/ioctl.h>
#ifdef Q_OS_LINUX
#include <sys/timerfd.h>
#endif
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QSocketNotifier>
#include <QString>
#include <map>
#include <mutex>
#include <string>

#include "file_io.h"
#include "utility.h"

namespace {

enum { kFirstPort = 1, kLastPort = 256, kDefaultQueueSize = 4096 };
constexpr size_t kPortMapLimit = 64 * 1024;

struct SerialChannel {
  QSerialPort *port = nullptr;
  double timeoutSeconds = 1.0;
  qint64 queueSize = kDefaultQueueSize;
  int pendingStatus = 0;
  ComFaultCallback faultCallback = nullptr;
  void *faultCallbackData = nullptr;
  // A quiet time (SetComQuietTime): the port's own read notifier is off until
  // the timer ends it.
  int quietTimer = -1;
  QSocketNotifier *quietEnd = nullptr;
  QPointer<QSocketNotifier> portReads;  // Qt's own; it goes when the port closes
};

// Sessions on several threads share the port table and the session's picks, so
// both are locked (recursive: a close may run inside an open). A channel itself
// is used only by the thread that opened it; map nodes stay where they are.
std::map<int, SerialChannel> channels;
std::recursive_mutex tableLock;
using TableLock = std::lock_guard<std::recursive_mutex>;
std::string mapFileOverride;
thread_local int rs232Error = 0;  // as errno: each thread its own
thread_local std::string lastOpenFailure;

// Beside the program; where the settings go to the user's folder (an
// installation for every user, a folder the user cannot write), also there. A
// copy in a folder of its own never takes another copy's map from there.
QString MapFilePath() {
  if (!mapFileOverride.empty()) return QString::fromStdString(mapFileOverride);
  char program[4096];
  GetProjectDir(program, sizeof program);
  QString beside = QFile::decodeName(program) + "/comports.map";
  if (QFileInfo::exists(beside)) return beside;
  char config[1024];
  if (OwnFilesInUserFolder(program) && GetUserConfigDir(config, sizeof config, 0) == 0) {
    QString own = QString::fromLocal8Bit(config) + "/comports.map";
    if (QFileInfo::exists(own)) return own;
  }
  return beside;
}

// "COMn = <device>" lines; '#' or ';' starts a comment. The last entry for a port wins;
// a bare name is a device in /dev.
std::map<int, QString> ReadPortMap() {
  std::map<int, QString> map;
  // A few lines; a FIFO or a huge file of that name is no map.
  std::string bytes;
  if (!ReadWholeFile(QFile::encodeName(MapFilePath()).constData(), &bytes, kPortMapLimit))
    return map;
  static const QRegularExpression entry(R"(^\s*COM(\d+)\s*=\s*(\S.*?)\s*$)",
                                        QRegularExpression::CaseInsensitiveOption);
  QString text = QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
  if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);  // a byte-order mark an editor put
  for (QString line : text.split(QLatin1Char('\n'))) {
    qsizetype comment = line.indexOf(QRegularExpression("[#;]"));
    if (comment >= 0) line.truncate(comment);
    QRegularExpressionMatch m = entry.match(line);
    if (!m.hasMatch()) continue;
    QString device = m.captured(2);
    if (!device.startsWith('/')) device.prepend("/dev/");  // "COM3 = ttyUSB0"
    map[m.captured(1).toInt()] = device;
  }
  return map;
}

// Devices the operator picked from the list of present ports, for this session.
std::map<int, QString> sessionPorts;

QString DeviceForPort(int port) {
  TableLock hold(tableLock);
  auto session = sessionPorts.find(port);
  if (session != sessionPorts.end()) return session->second;
  std::map<int, QString> map = ReadPortMap();
  auto it = map.find(port);
  return it != map.end() ? it->second : QString("/dev/ttyS%1").arg(port - 1);
}

int PortNaming(const QString &device, const std::map<int, QString> &map) {
  TableLock hold(tableLock);
  for (const auto &[port, named] : sessionPorts)
    if (named == device) return port;
  for (const auto &[port, named] : map)
    if (named == device && port >= kFirstPort && port <= kLastPort) return port;
  static const QRegularExpression builtIn(R"(^/dev/ttyS(\d+)$)");
  QRegularExpressionMatch m = builtIn.match(device);
  if (m.hasMatch()) {
    int port = m.captured(1).toInt() + 1;
    // Only when the map does not send that number elsewhere.
    if (port <= kLastPort && map.find(port) == map.end() &&
        sessionPorts.find(port) == sessionPorts.end())
      return port;
  }
  return 0;
}

SerialChannel *OpenChannel(int port) {
  TableLock hold(tableLock);
  auto it = channels.find(port);
  if (it == channels.end() || it->second.port == nullptr || !it->second.port->isOpen())
    return nullptr;
  return &it->second;
}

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

// Qt's error of a failed open in words. Qt takes a lock file (and the system an
// exclusive claim) before it opens; both say "permission" as a refused access
// does, so the access rights tell them apart.
std::string OpenFailureWords(const QSerialPort &serial, const QString &device) {
  switch (serial.error()) {
    case QSerialPort::DeviceNotFoundError:
      return "no such file or directory";
    case QSerialPort::PermissionError:
#ifdef Q_OS_UNIX
      if (::access(device.toLocal8Bit().constData(), R_OK | W_OK) != 0 && errno == EACCES)
        return "permission denied";
#else
      Q_UNUSED(device);
#endif
      return "held by another program";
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
    default:  // time-outs of ComRd and calls on a closed port are no line faults
      return 0;
  }
}

void NoteLineFault(int port, QSerialPort::SerialPortError error) {
  std::unique_lock<std::recursive_mutex> hold(tableLock);
  auto it = channels.find(port);
  if (it == channels.end() || it->second.port == nullptr) return;
  SerialChannel &channel = it->second;
  int bits = FaultBits(error);
  if (bits == 0) return;
  QSerialPort *serial = channel.port;
  if (serial->isOpen() && (bits & (RS232_STATUS_READ_FAULT | RS232_STATUS_WRITE_FAULT)) &&
      DeviceHungUp(*serial))
    bits |= RS232_STATUS_DEVICE_GONE;
  channel.pendingStatus |= bits;
  // A device that is gone would wake the event loop again and again: closed here,
  // so an idle program stays idle.
  if ((bits & RS232_STATUS_DEVICE_GONE) && serial->isOpen()) serial->close();
  const ComFaultCallback callback = channel.faultCallback;
  void *const callbackData = channel.faultCallbackData;
  const int status = channel.pendingStatus;
  hold.unlock();  // other threads' ports go on while the callback runs
  if (callback) callback(port, status, callbackData);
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

// The timer's notifier goes before its descriptor, so no wait polls a closed one.
void EndQuietTimer(SerialChannel &channel) {
  delete channel.quietEnd;
  channel.quietEnd = nullptr;
#ifdef Q_OS_UNIX
  if (channel.quietTimer >= 0) ::close(channel.quietTimer);
#endif
  channel.quietTimer = -1;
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

void SetComPortMapFile(const char *path) { mapFileOverride = path ? path : ""; }

int *_GetRs232Err(void) { return &rs232Error; }

const char *LastComOpenFailure(void) { return lastOpenFailure.c_str(); }

int ListSerialPorts(SerialPortEntry *entries, int max) {
  if (entries == nullptr || max <= 0) return 0;
  const std::map<int, QString> map = ReadPortMap();
  int count = 0;
  for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
    if (count == max) break;
    SerialPortEntry &e = entries[count++];
    const QString device = info.systemLocation();
    QString description = info.description();
    if (description.isEmpty()) description = info.manufacturer();
    qstrncpy(e.device, device.toLocal8Bit().constData(), sizeof e.device);
    qstrncpy(e.description, description.toUtf8().constData(), sizeof e.description);
    e.port = PortNaming(device, map);
  }
  return count;
}

int PortForDevice(const char *device) {
  if (device == nullptr || device[0] == '\0') return 0;
  return PortNaming(QString::fromLocal8Bit(device), ReadPortMap());
}

int DeviceOfPort(int port, char *device, size_t size) {
  if (device == nullptr || size == 0) return -1;
  device[0] = '\0';
  if (port < kFirstPort || port > kLastPort) return -1;
  const QByteArray name = DeviceForPort(port).toLocal8Bit();
  if (static_cast<size_t>(name.size()) >= size) return -1;
  memcpy(device, name.constData(), static_cast<size_t>(name.size()) + 1);
  return 0;
}

int NamePortForSession(const char *device) {
  if (device == nullptr || device[0] != '/') return 0;
  if (int port = PortForDevice(device); port > 0) return port;
  // The first number neither the map, the session nor a built-in device of this
  // system uses.
  const std::map<int, QString> map = ReadPortMap();
  TableLock hold(tableLock);
  for (int port = kFirstPort; port <= kLastPort; ++port) {
    if (map.count(port) || sessionPorts.count(port)) continue;
    if (QFileInfo::exists(QString("/dev/ttyS%1").arg(port - 1))) continue;
    sessionPorts[port] = QString::fromLocal8Bit(device);
    return port;
  }
  return 0;
}

void ForgetSessionPorts(void) {
  TableLock hold(tableLock);
  sessionPorts.clear();
}

int OpenComConfig(int port, const char * /*deviceName*/, long baudRate, int parity, int dataBits,
                  int stopBits, int inputQueueSize, int /*outputQueueSize*/) {
  if (port < kFirstPort || port > kLastPort) {
    lastOpenFailure = "not a port number from 1 to 256";
    return RS232_INVALID_PORT_NUMBER;
  }
  CloseCom(port);  // reopening an open port starts it afresh

  QString device = DeviceForPort(port);
  if (!QFileInfo::exists(device)) {
    lastOpenFailure = "no such file or directory";
    return RS232_NO_PORT_FOUND;
  }

  auto *serial = new QSerialPort(device);
  if (!serial->open(QIODevice::ReadWrite)) {
    lastOpenFailure = OpenFailureWords(*serial, device);
    delete serial;
    return RS232_CANNOT_OPEN_PORT;
  }
  if (!SetLineSettings(serial, baudRate, parity, dataBits, stopBits)) {
    lastOpenFailure = "the port does not take these line settings";
    serial->close();
    delete serial;
    return RS232_INVALID_PARAMETER;
  }
  lastOpenFailure.clear();
  TableLock hold(tableLock);
  SerialChannel &channel = channels[port];
  channel = SerialChannel{};
  channel.port = serial;
  if (inputQueueSize > 0) channel.queueSize = inputQueueSize;
  // A bounded queue, like the port's own: what does not fit waits in the driver.
  serial->setReadBufferSize(channel.queueSize);
  QObject::connect(serial, &QSerialPort::errorOccurred, serial,
                   [port](QSerialPort::SerialPortError error) { NoteLineFault(port, error); });
  return 0;
}

int CloseCom(int port) {
  TableLock hold(tableLock);
  auto it = channels.find(port);
  if (it == channels.end() || it->second.port == nullptr) return RS232_PORT_NOT_OPEN;
  QSerialPort *serial = it->second.port;
  EndQuietTimer(it->second);
  channels.erase(it);
  serial->disconnect();
  serial->close();
  serial->deleteLater();  // we may be inside one of its signals
  return 0;
}

int InstallComFaultCallback(int port, ComFaultCallback callback, void *callbackData) {
  SerialChannel *channel = OpenChannel(port);
  if (!channel) return RS232_PORT_NOT_OPEN;
  channel->faultCallback = callback;
  channel->faultCallbackData = callbackData;
  return 0;
}

int SetComTime(int port, double timeoutSeconds) {
  SerialChannel *channel = OpenChannel(port);
  if (!channel) return RS232_PORT_NOT_OPEN;
  if (timeoutSeconds < 0) return RS232_INVALID_PARAMETER;
  channel->timeoutSeconds = timeoutSeconds;
  return 0;
}

int SetCTSMode(int port, int mode) {
  SerialChannel *channel = OpenChannel(port);
  if (!channel) return RS232_PORT_NOT_OPEN;
  bool ok = channel->port->setFlowControl(mode ? QSerialPort::HardwareControl
                                               : QSerialPort::NoFlowControl);
  return ok ? 0 : RS232_INVALID_PARAMETER;
}

int FlushInQ(int port) {
  SerialChannel *channel = OpenChannel(port);
  if (!channel) return RS232_PORT_NOT_OPEN;
  if (channel->port->bytesAvailable() > 0 || DriverHolds(*channel->port, kInputQueue))
    channel->port->clear(QSerialPort::Input);
  // A full queue has paused reading from the driver; setting the size resumes it.
  channel->port->setReadBufferSize(channel->queueSize);
  return 0;
}

int FlushOutQ(int port) {
  SerialChannel *channel = OpenChannel(port);
  if (!channel) return RS232_PORT_NOT_OPEN;
  if (channel->port->bytesToWrite() > 0 || DriverHolds(*channel->port, kOutputQueue))
    channel->port->clear(QSerialPort::Output);
  return 0;
}

int ComWrt(int port, const char *buffer, int count) {
  SerialChannel *channel = OpenChannel(port);
  if (!channel) return RS232_PORT_NOT_OPEN;
  if (buffer == nullptr || count < 0) return RS232_INVALID_PARAMETER;
  QSerialPort *serial = channel->port;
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
  if (queued < 0) return direct > 0 ? direct : RS232_UNKNOWN_IO_ERROR;
  serial->flush();  // hand the bytes to the driver now, without blocking
  return direct + static_cast<int>(queued);
}

int GetInQLen(int port) {
  SerialChannel *channel = OpenChannel(port);
  if (!channel) return RS232_PORT_NOT_OPEN;
  return static_cast<int>(channel->port->bytesAvailable());
}

int ComRd(int port, char *buffer, int count) {
  SerialChannel *channel = OpenChannel(port);
  if (!channel) return RS232_PORT_NOT_OPEN;
  if (buffer == nullptr || count < 0) return RS232_INVALID_PARAMETER;
  QSerialPort *serial = channel->port;
  QDeadlineTimer deadline(static_cast<qint64>(channel->timeoutSeconds * 1000.0));
  qint64 got = serial->read(buffer, count);
  if (got < 0) return RS232_UNKNOWN_IO_ERROR;
  // Blocks on the port (no events run) until the rest arrives or the time-out ends.
  while (got < count && !deadline.hasExpired()) {
    if (!serial->waitForReadyRead(static_cast<int>(deadline.remainingTime()))) break;
    qint64 more = serial->read(buffer + got, count - got);
    if (more < 0) break;
    got += more;
  }
  return static_cast<int>(got);
}

int SetComQuietTime(int port, double seconds) {
  SerialChannel *channel = OpenChannel(port);
  if (!channel) return RS232_PORT_NOT_OPEN;
  if (!(seconds > 0) || seconds > 3600) return RS232_INVALID_PARAMETER;
#ifdef Q_OS_LINUX
  QSerialPort *serial = channel->port;
  if (channel->portReads == nullptr) channel->portReads = PortReadNotifier(*serial);
  QPointer<QSocketNotifier> reads = channel->portReads;
  // Not reading now (its queue is full) or already quiet: nothing to hold back.
  if (reads == nullptr || !reads->isEnabled()) return 0;
  if (channel->quietTimer < 0) {
    channel->quietTimer = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (channel->quietTimer < 0) return RS232_UNKNOWN_IO_ERROR;
    channel->quietEnd = new QSocketNotifier(channel->quietTimer, QSocketNotifier::Read, serial);
    const int timer = channel->quietTimer;
    QObject::connect(
        channel->quietEnd, &QSocketNotifier::activated, serial, [serial, reads, timer] {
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
  if (::timerfd_settime(channel->quietTimer, 0, &due, nullptr) != 0) return RS232_UNKNOWN_IO_ERROR;
  reads->setEnabled(false);
#else
  Q_UNUSED(seconds);
#endif
  return 0;
}

// Also on a port that closed itself when its device went away.
int GetComStat(int port) {
  TableLock hold(tableLock);
  auto it = channels.find(port);
  if (it == channels.end() || it->second.port == nullptr) return RS232_PORT_NOT_OPEN;
  int status = it->second.pendingStatus;
  it->second.pendingStatus = 0;
  return status;
}
