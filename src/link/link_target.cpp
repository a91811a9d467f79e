// Text rules for naming a sensor's link on a command line.
#include "link_target.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace {

// Reads a sensor's endpoint or baud rate from text and writes an endpoint back as an address. The
// parsers build their result locally and store it only on success, so a refused text leaves the
// caller's value as it was and sets the error text. They check numbers strictly through
// ParseWholeNumber, while TcpPort reads the stored port text leniently through PortNumberFromText.
const long kBaudRates[] = {9600, 19200, 38400, 57600, 115200};

// The unsigned char matters: isspace and iscntrl are undefined for negative values, which bytes
// above 127 can be in a plain char.
bool HasBlank(const std::string &text) {
  for (unsigned char c : text)
    if (std::isspace(c) || std::iscntrl(c)) return true;
  return false;
}

// Into the port's plain digits ("010001" gives "10001").
bool ParsePort(const std::string &text, std::string *port, std::string *error) {
  long value = 0;
  if (!ParseWholeNumber(text, 1, 65535, &value)) {
    *error = "TCP port '" + text + "' is not a number from 1 to 65535";
    return false;
  }
  *port = std::to_string(value);
  return true;
}

}  // namespace

// Reading stops at the first character that is no digit: " +80x" gives 80, while "abc", "-5" and
// null give 0.
int PortNumberFromText(const char *text) {
  if (!text) return 0;
  while (*text == ' ' || *text == '\t') ++text;
  if (*text == '+') ++text;
  int value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    // Checked after each digit, so value never exceeds 655359 and cannot overflow, however long
    // the text is.
    if (value > 65535) return 65536;
  }
  return value;
}

int LinkTarget::TcpPort() const { return PortNumberFromText(tcpPortText.c_str()); }

std::string LinkTarget::Name() const { return name.empty() ? Address() : name; }

std::string LinkTarget::Address() const {
  if (serial) return comPort > 0 ? "COM" + std::to_string(comPort) : device;
  // A colon in the host marks an IPv6 address, which needs brackets to keep the port apart: "::1"
  // with port 10001 becomes "[::1]:10001".
  bool ipv6 = host.find(':') != std::string::npos;
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(TcpPort());
}

bool ParseWholeNumber(const std::string &text, long low, long high, long *value) {
  if (text.empty() || text.size() > 18) return false;
  // Refuses the signs and leading blanks that strtol would accept.
  for (unsigned char c : text)
    if (!std::isdigit(c)) return false;
  // strtol sets errno on overflow but never clears it, so an older error would otherwise refuse a
  // good number. Overflow is possible within 18 digits where long has 32 bits.
  errno = 0;
  long parsed = std::strtol(text.c_str(), nullptr, 10);
  if (errno != 0 || parsed < low || parsed > high) return false;
  *value = parsed;
  return true;
}

bool ParseTcpTarget(const std::string &text, LinkTarget *target, std::string *error) {
  LinkTarget parsed;
  std::string host = text, port;
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    if (close == std::string::npos) {
      *error = "'" + text + "' lacks the closing ']' of its address";
      return false;
    }
    host = text.substr(1, close - 1);
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') {
        *error = "'" + text + "' is not HOST[:PORT]";
        return false;
      }
      port = text.substr(close + 2);
      if (port.empty()) {
        *error = "'" + text + "' names no port after ':'";
        return false;
      }
    }
  } else {
    // Exactly one colon separates host and port, as in "sensor:80". With two or more, as in "::1",
    // the whole text is an IPv6 address without a port.
    size_t colon = text.find(':');
    if (colon != std::string::npos && text.find(':', colon + 1) == std::string::npos) {
      host = text.substr(0, colon);
      port = text.substr(colon + 1);
      if (port.empty()) {
        *error = "'" + text + "' names no port after ':'";
        return false;
      }
    }
  }
  if (host.empty() || HasBlank(host)) {
    *error = "'" + text + "' names no host";
    return false;
  }
  // Without a port, parsed keeps the default text "10001" that LinkTarget starts with. ParsePort
  // sets the error itself.
  if (!port.empty() && !ParsePort(port, &parsed.tcpPortText, error)) return false;
  parsed.host = host;
  *target = parsed;
  return true;
}

bool ParseSerialTarget(const std::string &text, LinkTarget *target, std::string *error) {
  LinkTarget parsed;
  parsed.serial = true;
  // Of the caller's target only the baud index is carried over, so a rate set earlier survives;
  // the other fields, the name included, start from their defaults.
  parsed.baudIndex = target->baudIndex;
  // Needs a character after the prefix, so a bare "COM" ends in the last branch and is refused.
  if (text.size() > 3 && std::toupper(static_cast<unsigned char>(text[0])) == 'C' &&
      std::toupper(static_cast<unsigned char>(text[1])) == 'O' &&
      std::toupper(static_cast<unsigned char>(text[2])) == 'M') {
    long number = 0;
    if (!ParseWholeNumber(text.substr(3), 1, 256, &number)) {
      *error = "serial port '" + text + "' is not COM1 to COM256";
      return false;
    }
    parsed.comPort = static_cast<int>(number);
  } else if (!text.empty() && text[0] == '/' && !HasBlank(text)) {
    parsed.device = text;
  } else {
    *error = "serial port '" + text + "' is neither COMn nor a device path such as /dev/ttyUSB0";
    return false;
  }
  *target = parsed;
  return true;
}

bool ParseBaudRate(const std::string &text, int *baudIndex, std::string *error) {
  long rate = 0;
  if (ParseWholeNumber(text, 1, 10000000, &rate)) {
    // The position in kBaudRates is the baud index, so 38400 gives 2. The bound must match the
    // table's length.
    for (int i = 0; i < 5; ++i) {
      if (kBaudRates[i] == rate) {
        *baudIndex = i;
        return true;
      }
    }
  }
  *error = "baud rate '" + text + "' is not 9600, 19200, 38400, 57600 or 115200";
  return false;
}
