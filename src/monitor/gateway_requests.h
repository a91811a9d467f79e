// What a gateway client sends, read as the sensor reads its line: bytes come in
// pieces and whole requests go out. A candidate header that is not sound (its
// CRC, the sync byte, a payload beyond the link's maximum) is line noise, as it
// is to the sensor: one byte is skipped and the next sync byte looked for. A
// half request that stays half is dropped after kStaleSeconds, so a broken
// request cannot swallow the next good one. Pure code: no sockets, no clock.
#pragma once

#include <cstddef>
#include <vector>

class RequestReader {
 public:
  // Since the first byte of a half request; a request is at most 46 bytes, so
  // even a slow serial-to-TCP bridge delivers one whole far sooner.
  static constexpr double kStaleSeconds = 3.0;
  // Bytes waiting (whole requests behind the one in flight, and a half one).
  // Room for two requests of the link's largest payload.
  static constexpr size_t kWaitingLimit = 8192;

  // Takes bytes as they came at time now (seconds, any steady clock). False,
  // taking nothing, when more than kWaitingLimit bytes would wait: the client
  // floods.
  bool Feed(const unsigned char *bytes, size_t length, double now);
  // The next whole request (header and payload as sent, CRCs unchecked beyond
  // the header's: the sensor answers a bad payload CRC itself). False: none yet.
  bool Next(std::vector<unsigned char> *request);
  // Drops a half request begun before now - kStaleSeconds; true when it did.
  // Only after Next found no whole request: whole ones wait while the client's
  // request in flight is served, however long that takes.
  bool DropStale(double now);
  // When the half request waiting goes stale, or a negative value when none.
  double StaleDeadline() const;

  // Noise skipped since the last request taken (or since the start).
  size_t NoiseBytes() const { return noise_; }
  // Every noise byte and stale byte dropped so far.
  size_t DroppedBytes() const { return dropped_; }
  size_t Waiting() const { return buffer_.size() - start_; }

 private:
  void Skip(size_t count, bool noise);

  std::vector<unsigned char> buffer_;
  size_t start_ = 0;       // bytes before it are taken
  double halfSince_ = -1;  // when the first byte waiting came
  double lastFeed_ = -1;
  size_t noise_ = 0;
  size_t dropped_ = 0;
};
