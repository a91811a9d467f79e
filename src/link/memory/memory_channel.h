// A link channel over bytes in memory, with a virtual clock: what the sensor
// sends is queued (at once, or at a time of the virtual clock), what the tool
// writes is kept for reading back, and no wait takes real time. Each channel
// belongs to one session and keeps its own clock. For the reception's tests and
// fuzz targets; never part of the tool.
#pragma once

#include <deque>
#include <map>
#include <vector>

#include "channel.h"
#include "session.h"

using MemoryBytes = std::vector<unsigned char>;

// One piece of a reply: its bytes arrive `delay` seconds after the piece before
// (the first piece: after the write that it answers).
struct MemoryPiece {
  double delay;
  MemoryBytes bytes;
};

class MemoryChannel : public LinkChannel {
 public:
  // Budgets as over TCP: payload 3.0 s, no drain time.
  MemoryChannel();

  // The channel's budgets.
  void SetBudgets(double payload, double drain);
  // Bytes that have arrived already.
  void Received(const MemoryBytes &bytes);
  // Bytes that arrive `delay` seconds from now on the virtual clock.
  void ArriveLater(double delay, const MemoryBytes &bytes);
  // The answer to the next write (each write takes the next queued answer).
  void AnswerNextWrite(const std::vector<MemoryPiece> &pieces);
  // A line fault that the next fault query reports (serial port status).
  void SetLineFault(int status);

  // Everything written, and how many writes.
  const MemoryBytes &Written() const { return written_; }
  int Writes() const { return writes_; }
  // Bytes still on their way (scheduled, not yet arrived).
  int Pending() const { return static_cast<int>(pending_.size()); }

  void DiscardInput() override;
  int Write(const unsigned char *bytes, int count) override;
  int BytesWaiting() override;
  int Read(unsigned char *buffer, int count) override;
  int LineFault() override;
  void Close() override {}
  // As a new TCP conversation: whatever was still on its way never arrives.
  void DropLateReplies() override;
  double Now() override { return now_; }
  // One event: the next arrival up to the deadline, or else the deadline itself.
  void WaitUntil(double deadline) override;

 private:
  void Schedule(double start, const std::vector<MemoryPiece> &pieces);

  MemoryBytes waiting_;                         // arrived, not yet read
  std::multimap<double, MemoryBytes> pending_;  // arrival time -> bytes
  std::deque<std::vector<MemoryPiece>> answers_;
  MemoryBytes written_;
  int writes_ = 0;
  int fault_ = 0;
  double now_ = 0;
};

// Gives the session a fresh memory channel (nothing waiting, nothing queued,
// nothing written, the clock at 0) and returns it; the session owns it.
MemoryChannel &UseMemoryChannel(LinkSession &session);

// The same on the window's session, for tests written against the window's names.
void UseMemoryChannel(void);
// Puts a closed serial channel back into the window's session.
void StopUsingMemoryChannel(void);
void MemoryChannelSetBudgets(double payloadBudget, double drainSeconds);
void MemoryChannelReceived(const MemoryBytes &bytes);
void MemoryChannelArriveLater(double delay, const MemoryBytes &bytes);
void MemoryChannelAnswerNextWrite(const std::vector<MemoryPiece> &pieces);
void MemoryChannelLineFault(int status);
const MemoryBytes &MemoryChannelWritten(void);
int MemoryChannelWrites(void);
int MemoryChannelWaiting(void);
double MemoryChannelNow(void);
