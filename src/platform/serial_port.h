// One serial port as an object: it opens a device, holds the port's state (its
// read time-out, queue size, line faults, quiet time) and closes when it goes.
// Bytes are picked up while events are processed on the thread that opened it,
// which alone uses it. Results are those of rs232.h: >= 0 success, a negative
// RS232_ code on failure; the last failure stays on the object with its words.
#pragma once

#include <memory>
#include <string>

// Where a port's lock files are looked for when another program holds it: this
// folder alone instead of the system's (tests, tools; null: the system's).
void SetSerialLockDirectory(const char *path);

class SerialPort {
 public:
  SerialPort();
  ~SerialPort();  // closes the port
  SerialPort(const SerialPort &) = delete;
  SerialPort &operator=(const SerialPort &) = delete;

  // Opens the device with the line settings (parity 0 none, 1 odd, 2 even,
  // 3 mark, 4 space), in place of what this object had open. 0, or
  // RS232_NO_PORT_FOUND, RS232_CANNOT_OPEN_PORT, RS232_INVALID_PARAMETER.
  int Open(const char *device, long baudRate, int parity, int dataBits, int stopBits,
           int inputQueueSize);
  // Closes it; a port that is not open stays so. Safe inside the fault callback.
  void Close();
  bool IsOpen() const;

  // The last failure as a code (0 after a success) and in words. An open says
  // why: "no such file or directory", "permission denied", "in use by another
  // program" (a lock file or exclusive use; "(process 1234)" after it when a
  // lock file names a live process), "not a serial port", or the system's own
  // text. The device is not opened again to find out.
  int LastError() const { return lastError_; }
  const char *LastErrorWords() const { return lastErrorWords_.c_str(); }

  int SetTimeout(double seconds);  // of blocking reads (Read)
  int SetCtsMode(int mode);        // 0: no hardware handshake
  int FlushInput();
  int FlushOutput();
  int Write(const char *buffer, int count);  // bytes queued, or negative
  int BytesWaiting();                        // bytes waiting, or negative
  int Read(char *buffer, int count);         // bytes read within the time-out
  // Line faults (RS232_STATUS_ bits) since the last call; also on a port that
  // closed itself when its device went away.
  int TakeStatus();
  // The event loop does not hear from the port for the next `seconds`: bytes
  // that arrive meanwhile wait in the driver and are taken when the time is up.
  // A quiet time in force is not extended; 0 when set or where the system
  // cannot (the port then stays heard).
  int SetQuietTime(double seconds);

  // Runs while events are processed when the port reports a fault, with the
  // bits TakeStatus will report. A port whose device went away is closed before
  // the callback runs. The callback may close or destroy the port.
  typedef void (*FaultCallback)(void *context, int status);
  void SetFaultCallback(FaultCallback callback, void *context);

 private:
  struct Line;  // the open port on the run time
  int Fail(int code, std::string words);
  void NoteFault(int bits);

  std::unique_ptr<Line> line_;
  double timeoutSeconds_ = 1.0;
  int pendingStatus_ = 0;
  FaultCallback faultCallback_ = nullptr;
  void *faultContext_ = nullptr;
  int lastError_ = 0;
  std::string lastErrorWords_;
};
