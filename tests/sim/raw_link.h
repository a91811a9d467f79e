// A bare client of the simulated sensor: loopback TCP or the pseudo-terminal,
// plain file descriptors, requests built by the tool's own frame builder so the
// two CRC implementations check each other.
#pragma once

#include <termios.h>

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct Frame {
  Bytes header;
  Bytes payload;

  uint8_t order() const { return header[1]; }
  uint16_t argument() const { return header[2] | header[3] << 8; }
  uint16_t length() const { return header[4] | header[5] << 8; }
  bool headerSound() const;
  bool payloadSound() const;
  uint16_t Word(size_t index) const { return payload[2 * index] | payload[2 * index + 1] << 8; }
};

class RawLink {
 public:
  static constexpr int kPatienceMs = 5000;  // only a broken simulator waits this long

  static RawLink Tcp(int port);
  // Opens the terminal raw at `speed`, as a serial port would be.
  static RawLink Pty(const std::string &path, speed_t speed = B19200);
  RawLink(RawLink &&other) noexcept;
  ~RawLink();

  bool ok() const { return fd_ >= 0; }
  bool Send(const Bytes &bytes);
  // The request (code, argument, words as payload) as the tool builds it.
  bool SendRequest(uint8_t code, uint16_t argument = 0, const std::vector<uint16_t> &words = {});
  bool Read(size_t count, Bytes &bytes, int patienceMs = kPatienceMs);
  // A header and as many payload bytes as it announces (up to the tool's buffer).
  bool ReadFrame(Frame &frame);
  bool Exchange(uint8_t code, uint16_t argument, Frame &frame,
                const std::vector<uint16_t> &words = {});
  // True when the peer closed the connection.
  bool ReachesEnd();
  void SetSpeed(speed_t speed);

 private:
  explicit RawLink(int fd) : fd_(fd) {}
  int fd_ = -1;
};

Bytes RequestBytes(uint8_t code, uint16_t argument = 0, const std::vector<uint16_t> &words = {});
