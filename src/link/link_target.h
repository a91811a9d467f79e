// Where a sensor is reached, as a command line names it: "HOST[:PORT]" for TCP,
// "COMn" or a device path for a serial port, a baud rate in baud. Shared by the
// window's options and connection settings and the command-line tool; plain text
// rules, no I/O.
#pragma once

#include <string>

enum { DEFAULT_TCP_PORT = 10001, DEFAULT_BAUD_INDEX = 1 };

struct LinkTarget {
  bool serial = false;
  // TCP: host name or address, and the port as text: as the window's operator
  // typed it (the settings file keeps it so, "abc" included), or the digits of a
  // port named on a command line. The number is taken from it where the link opens.
  std::string host;
  std::string tcpPortText = std::to_string(DEFAULT_TCP_PORT);
  // Serial: the COM number (1..256) when named "COMn", else 0 and the device path.
  int comPort = 0;
  std::string device;
  int baudIndex = DEFAULT_BAUD_INDEX;
  // The operator's name for the sensor ("NAME = HOST" in a targets file); empty
  // when it has none.
  std::string name;

  // The TCP port to connect to: PortNumberFromText(tcpPortText).
  int TcpPort() const;
  // "127.0.0.1:10001", "COM3" or "/dev/ttyUSB0": where the sensor is reached.
  std::string Address() const;
  // How reports name the sensor: its name, else its address.
  std::string Name() const;
};

// Decimal value of a TCP port text: leading blanks and digits count, text that
// is not a number gives 0; values too large for a port saturate at 65536, which
// no connection accepts.
int PortNumberFromText(const char *text);

// "HOST" or "HOST:PORT"; an IPv6 address with a port is written "[ADDR]:PORT".
// False with a one-line reason when the text names no usable endpoint.
bool ParseTcpTarget(const std::string &text, LinkTarget *target, std::string *error);
// "COMn" (any letter case, n 1..256) or a device path beginning with '/'.
bool ParseSerialTarget(const std::string &text, LinkTarget *target, std::string *error);
// 9600, 19200, 38400, 57600 or 115200 into the baud index 0..4.
bool ParseBaudRate(const std::string &text, int *baudIndex, std::string *error);
// A whole decimal number within [low, high]; nothing else is accepted.
bool ParseWholeNumber(const std::string &text, long low, long high, long *value);
