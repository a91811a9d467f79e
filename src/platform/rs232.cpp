// The serial calls by port number: the names a number gives a device (the map
// file, the system's own devices), and the SerialPort objects the calls keep for
// the numbers they opened.
#include "rs232.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSerialPortInfo>
#include <QString>
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "file_io.h"
#include "serial_port.h"
#include "utility.h"

namespace {

enum { kFirstPort = 1, kLastPort = 256 };
constexpr size_t kPortMapLimit = 64 * 1024;

// Set before any session opens (tests, tools); read on any thread after.
std::string mapFileOverride;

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

QString BuiltInDevice(int port) { return QString("/dev/ttyS%1").arg(port - 1); }

QString DeviceForPort(int port) {
  std::map<int, QString> map = ReadPortMap();
  auto it = map.find(port);
  return it != map.end() ? it->second : BuiltInDevice(port);
}

int PortNaming(const QString &device, const std::map<int, QString> &map) {
  for (const auto &[port, named] : map)
    if (named == device && port >= kFirstPort && port <= kLastPort) return port;
  static const QRegularExpression builtIn(R"(^/dev/ttyS(\d+)$)");
  QRegularExpressionMatch m = builtIn.match(device);
  if (m.hasMatch()) {
    int port = m.captured(1).toInt() + 1;
    // Only when the map does not send that number elsewhere.
    if (port <= kLastPort && map.find(port) == map.end()) return port;
  }
  return 0;
}

// The ports opened by number, each with the fault callback installed for it:
// the window's own calls by number, never a channel's port. The user-interface
// thread's alone: no other thread reaches them, so no lock.
struct NumberedPort {
  SerialPort port;
  int number = 0;
  ComFaultCallback callback = nullptr;
  void *callbackData = nullptr;
};
std::map<int, std::unique_ptr<NumberedPort>> numberedPorts;

// The port opened under this number (also one whose device went away), or null.
SerialPort *Numbered(int port) {
  auto it = numberedPorts.find(port);
  return it == numberedPorts.end() ? nullptr : &it->second->port;
}

void NumberedFault(void *context, int status) {
  const auto *entry = static_cast<const NumberedPort *>(context);
  // Copied first: the callback may close the port, and its entry with it.
  const ComFaultCallback callback = entry->callback;
  void *const data = entry->callbackData;
  const int number = entry->number;
  if (callback) callback(number, status, data);
}

// A call on a number that names no port opened here fails as on a closed port.
template <typename Call>
int OnNumbered(int port, Call call) {
  if (!OnUserInterfaceThread()) return RS232_INTERNAL_ERROR;
  SerialPort *serial = Numbered(port);
  return serial ? call(*serial) : RS232_PORT_NOT_OPEN;
}

}  // namespace

void SetComPortMapFile(const char *path) { mapFileOverride = path ? path : ""; }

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

int NextFreePortNumber(int from) {
  const std::map<int, QString> map = ReadPortMap();
  for (int port = std::max(from, static_cast<int>(kFirstPort)); port <= kLastPort; ++port)
    if (map.count(port) == 0 && !QFileInfo::exists(BuiltInDevice(port))) return port;
  return 0;
}

int OpenComConfig(int port, const char * /*deviceName*/, long baudRate, int parity, int dataBits,
                  int stopBits, int inputQueueSize, int /*outputQueueSize*/) {
  if (!OnUserInterfaceThread()) return RS232_INTERNAL_ERROR;
  if (port < kFirstPort || port > kLastPort) return RS232_INVALID_PORT_NUMBER;
  CloseCom(port);  // reopening an open port starts it afresh
  auto entry = std::make_unique<NumberedPort>();
  entry->number = port;
  const QByteArray device = DeviceForPort(port).toLocal8Bit();
  const int result =
      entry->port.Open(device.constData(), baudRate, parity, dataBits, stopBits, inputQueueSize);
  if (result < 0) return result;
  entry->port.SetFaultCallback(NumberedFault, entry.get());
  numberedPorts[port] = std::move(entry);
  return 0;
}

int CloseCom(int port) {
  if (!OnUserInterfaceThread()) return RS232_INTERNAL_ERROR;
  if (Numbered(port) == nullptr) return RS232_PORT_NOT_OPEN;
  numberedPorts.erase(port);  // the port closes as it goes
  return 0;
}

int InstallComFaultCallback(int port, ComFaultCallback callback, void *callbackData) {
  if (!OnUserInterfaceThread()) return RS232_INTERNAL_ERROR;
  SerialPort *serial = Numbered(port);
  if (serial == nullptr || !serial->IsOpen()) return RS232_PORT_NOT_OPEN;
  NumberedPort &entry = *numberedPorts[port];
  entry.callback = callback;
  entry.callbackData = callbackData;
  return 0;
}

int SetComTime(int port, double timeoutSeconds) {
  return OnNumbered(port, [&](SerialPort &serial) { return serial.SetTimeout(timeoutSeconds); });
}

int SetCTSMode(int port, int mode) {
  return OnNumbered(port, [&](SerialPort &serial) { return serial.SetCtsMode(mode); });
}

int FlushInQ(int port) {
  return OnNumbered(port, [](SerialPort &serial) { return serial.FlushInput(); });
}

int FlushOutQ(int port) {
  return OnNumbered(port, [](SerialPort &serial) { return serial.FlushOutput(); });
}

int ComWrt(int port, const char *buffer, int count) {
  return OnNumbered(port, [&](SerialPort &serial) { return serial.Write(buffer, count); });
}

int GetInQLen(int port) {
  return OnNumbered(port, [](SerialPort &serial) { return serial.BytesWaiting(); });
}

int ComRd(int port, char *buffer, int count) {
  return OnNumbered(port, [&](SerialPort &serial) { return serial.Read(buffer, count); });
}

int SetComQuietTime(int port, double seconds) {
  return OnNumbered(port, [&](SerialPort &serial) { return serial.SetQuietTime(seconds); });
}

// Also on a port that closed itself when its device went away.
int GetComStat(int port) {
  return OnNumbered(port, [](SerialPort &serial) { return serial.TakeStatus(); });
}
