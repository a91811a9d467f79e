// Serial ports on QSerialPort. Port numbers 1..256 name a device through the port
// map (see rs232.h); bytes are picked up by Qt's notifier while events are processed.
#include "rs232.h"

#include <QtGlobal>
#ifdef Q_OS_UNIX
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QString>
#include <QTextStream>
#include <map>
#include <mutex>
#include <string>

#include "utility.h"

namespace {

enum { kFirstPort = 1, kLastPort = 256, kDefaultQueueSize = 4096 };

struct SerialChannel {
  QSerialPort *port = nullptr;
  double timeoutSeconds = 1.0;
  qint64 queueSize = kDefaultQueueSize;
  int pendingStatus = 0;
  ComFaultCallback faultCallback = nullptr;
  void *faultCallbackData = nullptr;
};

// The tables are shared by every thread; a port's channel itself is used only by
// the thread that opened it, so the lock covers the tables alone.
std::recursive_mutex tablesMutex;
std::map<int, SerialChannel> channels;
std::string mapFileOverride;
thread_local int rs232Error = 0;  // like errno: each thread its own

SerialChannel *FindChannel(int port) {
  std::lock_guard<std::recursive_mutex> lock(tablesMutex);
  auto it = channels.find(port);
  return it == channels.end() || it->second.port == nullptr ? nullptr : &it->second;
}

// Beside the program; an installed program, whose folder the user cannot
// change, also looks in the user's configuration folder.
QString MapFilePath() {
  if (!mapFileOverride.empty()) return QString::fromStdString(mapFileOverride);
  QString beside = QCoreApplication::applicationDirPath() + "/comports.map";
  if (QFileInfo::exists(beside)) return beside;
  char config[1024];
  if (GetUserConfigDir(config, sizeof config, 0) == 0) {
    QString own = QString::fromLocal8Bit(config) + "/comports.map";
    if (QFileInfo::exists(own)) return own;
  }
  return beside;
}

// "COMn = <device>" lines; '#' or ';' starts a comment. The last entry for a port wins;
// a bare name is a device in /dev.
std::map<int, QString> ReadPortMap() {
  std::map<int, QString> map;
  QFile file(MapFilePath());
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return map;
  static const QRegularExpression entry(R"(^\s*COM(\d+)\s*=\s*(\S.*?)\s*$)",
                                        QRegularExpression::CaseInsensitiveOption);
  QTextStream in(&file);
  while (!in.atEnd()) {
    QString line = in.readLine();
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
  std::lock_guard<std::recursive_mutex> lock(tablesMutex);
  auto session = sessionPorts.find(port);
  if (session != sessionPorts.end()) return session->second;
  std::map<int, QString> map = ReadPortMap();
  auto it = map.find(port);
  return it != map.end() ? it->second : QString("/dev/ttyS%1").arg(port - 1);
}

int PortNaming(const QString &device, const std::map<int, QString> &map) {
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
  SerialChannel *channel = FindChannel(port);
  return channel != nullptr && channel->port->isOpen() ? channel : nullptr;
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
  SerialChannel *found = FindChannel(port);
  if (found == nullptr) return;
  SerialChannel &channel = *found;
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
  if (channel.faultCallback)
    channel.faultCallback(port, channel.pendingStatus, channel.faultCallbackData);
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

}  // namespace

void SetComPortMapFile(const char *path) { mapFileOverride = path ? path : ""; }

int *_GetRs232Err(void) { return &rs232Error; }

int ListSerialPorts(SerialPortEntry *entries, int max) {
  if (entries == nullptr || max <= 0) return 0;
  std::lock_guard<std::recursive_mutex> lock(tablesMutex);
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
  std::lock_guard<std::recursive_mutex> lock(tablesMutex);
  return PortNaming(QString::fromLocal8Bit(device), ReadPortMap());
}

int NamePortForSession(const char *device) {
  if (device == nullptr || device[0] != '/') return 0;
  std::lock_guard<std::recursive_mutex> lock(tablesMutex);
  if (int port = PortForDevice(device); port > 0) return port;
  // The first number neither the map, the session nor a built-in device of this
  // system uses.
  const std::map<int, QString> map = ReadPortMap();
  for (int port = kFirstPort; port <= kLastPort; ++port) {
    if (map.count(port) || sessionPorts.count(port)) continue;
    if (QFileInfo::exists(QString("/dev/ttyS%1").arg(port - 1))) continue;
    sessionPorts[port] = QString::fromLocal8Bit(device);
    return port;
  }
  return 0;
}

void ForgetSessionPorts(void) {
  std::lock_guard<std::recursive_mutex> lock(tablesMutex);
  sessionPorts.clear();
}

int OpenComConfig(int port, const char * /*deviceName*/, long baudRate, int parity, int dataBits,
                  int stopBits, int inputQueueSize, int /*outputQueueSize*/) {
  if (port < kFirstPort || port > kLastPort) return RS232_INVALID_PORT_NUMBER;
  CloseCom(port);  // reopening an open port starts it afresh

  QString device = DeviceForPort(port);
  if (!QFileInfo::exists(device)) return RS232_NO_PORT_FOUND;

  auto *serial = new QSerialPort(device);
  if (!serial->open(QIODevice::ReadWrite)) {
    delete serial;
    return RS232_CANNOT_OPEN_PORT;
  }
  if (!SetLineSettings(serial, baudRate, parity, dataBits, stopBits)) {
    serial->close();
    delete serial;
    return RS232_INVALID_PARAMETER;
  }
  SerialChannel *added = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(tablesMutex);
    added = &channels[port];
  }
  SerialChannel &channel = *added;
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
  QSerialPort *serial = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(tablesMutex);
    auto it = channels.find(port);
    if (it == channels.end() || it->second.port == nullptr) return RS232_PORT_NOT_OPEN;
    serial = it->second.port;
    channels.erase(it);
  }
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

// Also on a port that closed itself when its device went away.
int GetComStat(int port) {
  SerialChannel *channel = FindChannel(port);
  if (channel == nullptr) return RS232_PORT_NOT_OPEN;
  int status = channel->pendingStatus;
  channel->pendingStatus = 0;
  return status;
}
