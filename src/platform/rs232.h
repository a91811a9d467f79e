// Run-time serial-port API by port number, as the window has always called it.
// Ports are numbered 1 to 256; see below for how a number names a device on this
// system. Each call is a thin wrapper over a SerialPort object (serial_port.h)
// that these calls keep for the number; they are for the user-interface
// thread alone, and elsewhere fail with RS232_INTERNAL_ERROR. A link's channel
// holds a SerialPort of its own and is not reached by number.
#pragma once

#include <cstddef>

// Results: >= 0 success; negative codes as the open table of the link lists.
enum {
  RS232_UNKNOWN_SYSTEM_ERROR = -1,
  RS232_INVALID_PORT_NUMBER = -2,
  RS232_PORT_NOT_OPEN = -3,
  RS232_UNKNOWN_IO_ERROR = -4,
  RS232_INTERNAL_ERROR = -5,
  RS232_NO_PORT_FOUND = -6,
  RS232_CANNOT_OPEN_PORT = -7,
  RS232_INVALID_PARAMETER = -13,
  RS232_TIMEOUT = -99
};

// Opens port n's device, in place of what was open under that number.
int OpenComConfig(int port, const char *deviceName, long baudRate, int parity, int dataBits,
                  int stopBits, int inputQueueSize, int outputQueueSize);
int CloseCom(int port);
int SetComTime(int port, double timeoutSeconds);
int SetCTSMode(int port, int mode);
int FlushInQ(int port);
int FlushOutQ(int port);
int ComWrt(int port, const char *buffer, int count);  // bytes queued, or negative
int GetInQLen(int port);                              // bytes waiting, or negative
int ComRd(int port, char *buffer, int count);         // bytes read within the port time-out
int GetComStat(int port);                             // > 0: a line fault since the last call
// The event loop does not hear from the port for the next `seconds`: bytes that
// arrive meanwhile wait in the driver and are taken when the time is up. On a
// line whose bytes come paced, a wait that knows how long the owed ones need on
// the line then wakes once, not at every byte. A quiet time in force is not
// extended; 0 when set or where the system cannot (the port then stays heard).
int SetComQuietTime(int port, double seconds);

// Line faults that GetComStat reports, as bits.
enum {
  RS232_STATUS_READ_FAULT = 0x0100,
  RS232_STATUS_WRITE_FAULT = 0x0200,
  RS232_STATUS_DEVICE_GONE = 0x0400,  // hang-up or the device removed: the port is closed
  RS232_STATUS_OTHER_FAULT = 0x0800
};
// Called while events are processed when the port reports a fault (the bits as
// GetComStat will report them). A port whose device went away stops all its
// notifications and every call but GetComStat and CloseCom fails as on a closed
// port, before the callback runs. The callback may close the port.
typedef void (*ComFaultCallback)(int port, int status, void *callbackData);
int InstallComFaultCallback(int port, ComFaultCallback callback, void *callbackData);

// ---- Port numbers and devices (any thread) ----------------------------------------
// Where port n's device is named when the system has no COMn names: a map file
// beside the program ("COM3 = /dev/ttyUSB0" lines); without an entry /dev/ttyS<n-1>.
void SetComPortMapFile(const char *path);  // overrides the map file (tests, tools)

// Serial devices present on this system, with the port number that names each
// (through the map file or /dev/ttyS<n-1>; 0 when none does).
struct SerialPortEntry {
  char device[128];
  char description[128];
  int port;
};
int ListSerialPorts(SerialPortEntry *entries, int max);  // entries filled
int PortForDevice(const char *device);                   // 0 when no number names it
// The device port n opens, zero-terminated into device: 0, or -1 for a number
// outside 1..256 or a name longer than size allows (device then empty).
int DeviceOfPort(int port, char *device, size_t size);
// The first number from `from` to 256 that neither the map file nor a device of
// this system (/dev/ttyS<n-1>) takes; 0 when none is. Numbers a program gives
// devices for a run of its own are its to keep (the window's SessionPortNames).
int NextFreePortNumber(int from);
