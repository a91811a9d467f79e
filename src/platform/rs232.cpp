// Serial ports on QSerialPort. Port numbers 1..256 name a device through the port
// map (see rs232.h); bytes are picked up by Qt's notifier while events are processed.
#include "rs232.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSerialPort>
#include <QString>
#include <QTextStream>
#include <map>
#include <string>

namespace {

enum { kFirstPort = 1, kLastPort = 256, kDefaultQueueSize = 4096 };

// Line faults reported by GetComStat (any value above 0 is a fault).
enum {
  kStatusReadFault = 0x0100,
  kStatusWriteFault = 0x0200,
  kStatusDeviceGone = 0x0400,
  kStatusOtherFault = 0x0800
};

struct SerialChannel {
  QSerialPort *port = nullptr;
  double timeoutSeconds = 1.0;
  qint64 queueSize = kDefaultQueueSize;
  int pendingStatus = 0;
};

std::map<int, SerialChannel> channels;
std::string mapFileOverride;
int rs232Error = 0;

QString MapFilePath() {
  if (!mapFileOverride.empty()) return QString::fromStdString(mapFileOverride);
  return QCoreApplication::applicationDirPath() + "/comports.map";
}

// "COMn = <device>" lines; '#' or ';' starts a comment. The last entry for a port wins;
// a bare name is a device in /dev.
QString DeviceForPort(int port) {
  QString device = QString("/dev/ttyS%1").arg(port - 1);
  QFile file(MapFilePath());
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return device;
  static const QRegularExpression entry(R"(^\s*COM(\d+)\s*=\s*(\S.*?)\s*$)",
                                        QRegularExpression::CaseInsensitiveOption);
  QTextStream in(&file);
  while (!in.atEnd()) {
    QString line = in.readLine();
    qsizetype comment = line.indexOf(QRegularExpression("[#;]"));
    if (comment >= 0) line.truncate(comment);
    QRegularExpressionMatch m = entry.match(line);
    if (m.hasMatch() && m.captured(1).toInt() == port) device = m.captured(2);
  }
  if (!device.startsWith('/')) device.prepend("/dev/");  // "COM3 = ttyUSB0"
  return device;
}

SerialChannel *OpenChannel(int port) {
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

void NoteLineFault(SerialChannel &channel, QSerialPort::SerialPortError error) {
  switch (error) {
    case QSerialPort::ReadError:
      channel.pendingStatus |= kStatusReadFault;
      break;
    case QSerialPort::WriteError:
      channel.pendingStatus |= kStatusWriteFault;
      break;
    case QSerialPort::ResourceError:
      channel.pendingStatus |= kStatusDeviceGone;
      break;
    case QSerialPort::UnknownError:
      channel.pendingStatus |= kStatusOtherFault;
      break;
    default:  // time-outs of ComRd and calls on a closed port are no line faults
      break;
  }
}

}  // namespace

void SetComPortMapFile(const char *path) { mapFileOverride = path ? path : ""; }

int *_GetRs232Err(void) { return &rs232Error; }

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
  SerialChannel &channel = channels[port];
  channel = SerialChannel{};
  channel.port = serial;
  if (inputQueueSize > 0) channel.queueSize = inputQueueSize;
  // A bounded queue, like the port's own: what does not fit waits in the driver.
  serial->setReadBufferSize(channel.queueSize);
  QObject::connect(serial, &QSerialPort::errorOccurred, serial,
                   [port](QSerialPort::SerialPortError error) {
                     auto it = channels.find(port);
                     if (it != channels.end()) NoteLineFault(it->second, error);
                   });
  return 0;
}

int CloseCom(int port) {
  auto it = channels.find(port);
  if (it == channels.end() || it->second.port == nullptr) return RS232_PORT_NOT_OPEN;
  QSerialPort *serial = it->second.port;
  channels.erase(it);
  serial->disconnect();
  serial->close();
  delete serial;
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
  channel->port->clear(QSerialPort::Input);
  // A full queue has paused reading from the driver; setting the size resumes it.
  channel->port->setReadBufferSize(channel->queueSize);
  return 0;
}

int FlushOutQ(int port) {
  SerialChannel *channel = OpenChannel(port);
  if (!channel) return RS232_PORT_NOT_OPEN;
  channel->port->clear(QSerialPort::Output);
  return 0;
}

int ComWrt(int port, const char *buffer, int count) {
  SerialChannel *channel = OpenChannel(port);
  if (!channel) return RS232_PORT_NOT_OPEN;
  if (buffer == nullptr || count < 0) return RS232_INVALID_PARAMETER;
  qint64 queued = channel->port->write(buffer, count);
  if (queued < 0) return RS232_UNKNOWN_IO_ERROR;
  channel->port->flush();  // hand the bytes to the driver now, without blocking
  return static_cast<int>(queued);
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

int GetComStat(int port) {
  SerialChannel *channel = OpenChannel(port);
  if (!channel) return RS232_PORT_NOT_OPEN;
  int status = channel->pendingStatus;
  channel->pendingStatus = 0;
  return status;
}
