// A link channel over bytes in memory, with a virtual clock: what the sensor
// sends is queued (at once, or at a time of the virtual clock), what the tool
// writes is kept for reading back, and no wait takes real time. For the
// reception's tests and fuzz targets; never part of the tool.
#pragma once

#include <vector>

using MemoryBytes = std::vector<unsigned char>;

// One piece of a reply: its bytes arrive `delay` seconds after the piece before
// (the first piece: after the write that it answers).
struct MemoryPiece {
  double delay;
  MemoryBytes bytes;
};

// Makes the memory channel and its clock the ones the link uses: nothing waiting,
// nothing queued, nothing written, the clock at 0.
void UseMemoryChannel(void);
// Puts the serial channel and the run time's clock back.
void StopUsingMemoryChannel(void);

// The channel's budgets (defaults: payload 3.0 s, no drain time, as over TCP).
void MemoryChannelSetBudgets(double payloadBudget, double drainSeconds);
// Bytes that have arrived already.
void MemoryChannelReceived(const MemoryBytes &bytes);
// Bytes that arrive `delay` seconds from now on the virtual clock.
void MemoryChannelArriveLater(double delay, const MemoryBytes &bytes);
// The answer to the next write (each write takes the next queued answer).
void MemoryChannelAnswerNextWrite(const std::vector<MemoryPiece> &pieces);
// A line fault that the next fault query reports (serial port status).
void MemoryChannelLineFault(int status);

// Everything written since UseMemoryChannel, and how many writes.
const MemoryBytes &MemoryChannelWritten(void);
int MemoryChannelWrites(void);
// Bytes waiting that nobody took yet, and the virtual time.
int MemoryChannelWaiting(void);
double MemoryChannelNow(void);
