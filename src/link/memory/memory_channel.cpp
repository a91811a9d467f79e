// The in-memory channel and its virtual clock.
#include "memory_channel.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <utility>

#include "channel.h"

namespace {

struct State {
  MemoryBytes waiting;                         // arrived, not yet read
  std::multimap<double, MemoryBytes> pending;  // arrival time -> bytes
  std::deque<std::vector<MemoryPiece>> answers;
  MemoryBytes written;
  int writes = 0;
  int fault = 0;
  double now = 0;
};
State state;

void Schedule(double start, const std::vector<MemoryPiece> &pieces) {
  double at = start;
  for (const MemoryPiece &piece : pieces) {
    at += piece.delay;
    state.pending.emplace(at, piece.bytes);
  }
}

void DiscardInput(void) { state.waiting.clear(); }

int Write(const unsigned char *bytes, int count) {
  state.written.insert(state.written.end(), bytes, bytes + count);
  ++state.writes;
  if (!state.answers.empty()) {
    Schedule(state.now, state.answers.front());
    state.answers.pop_front();
  }
  return count;
}

int BytesWaiting(void) { return static_cast<int>(state.waiting.size()); }

int Read(unsigned char *buffer, int count) {
  count = std::clamp(count, 0, BytesWaiting());
  std::copy_n(state.waiting.begin(), count, buffer);
  state.waiting.erase(state.waiting.begin(), state.waiting.begin() + count);
  return count;
}

int LineFault(void) { return std::exchange(state.fault, 0); }

void Close(void) {}

LinkChannel memoryChannel = {DiscardInput,
                             Write,
                             BytesWaiting,
                             Read,
                             LineFault,
                             Close,
                             3.0,
                             0.0,
                             "Timeout TCP-Server-error!",
                             "Timeout TCP-Server-error!"};

double Now(void) { return state.now; }

// One event: the next arrival up to the deadline, or else the deadline itself.
void WaitUntil(double deadline) {
  auto next = state.pending.begin();
  if (next != state.pending.end() && next->first <= deadline) {
    state.now = std::max(state.now, next->first);
    state.waiting.insert(state.waiting.end(), next->second.begin(), next->second.end());
    state.pending.erase(next);
    return;
  }
  state.now = std::max(state.now, deadline);
}

const LinkClock virtualClock = {Now, WaitUntil};

}  // namespace

void UseMemoryChannel(void) {
  state = State{};
  memoryChannel.payloadBudget = 3.0;
  memoryChannel.drainSeconds = 0.0;
  UseLinkChannel(&memoryChannel);
  UseLinkClock(&virtualClock);
}

void StopUsingMemoryChannel(void) {
  UseLinkChannel(SerialLinkChannel());
  UseLinkClock(nullptr);
}

void MemoryChannelSetBudgets(double payloadBudget, double drainSeconds) {
  memoryChannel.payloadBudget = payloadBudget;
  memoryChannel.drainSeconds = drainSeconds;
}

void MemoryChannelReceived(const MemoryBytes &bytes) {
  state.waiting.insert(state.waiting.end(), bytes.begin(), bytes.end());
}

void MemoryChannelArriveLater(double delay, const MemoryBytes &bytes) {
  state.pending.emplace(state.now + delay, bytes);
}

void MemoryChannelAnswerNextWrite(const std::vector<MemoryPiece> &pieces) {
  state.answers.push_back(pieces);
}

void MemoryChannelLineFault(int status) { state.fault = status; }

const MemoryBytes &MemoryChannelWritten(void) { return state.written; }

int MemoryChannelWrites(void) { return state.writes; }

int MemoryChannelWaiting(void) { return BytesWaiting(); }

double MemoryChannelNow(void) { return state.now; }
