// The in-memory channel and its virtual clock.
#include "memory_channel.h"

#include <algorithm>
#include <utility>

#include "com232.h"
#include "link_internal.h"

// Plays the sensor's side of a link in memory. Write moves a queued answer into pending_,
// WaitUntil moves due bytes from there into waiting_, and Read takes them out. The clock advances
// only in WaitUntil, so scheduled bytes stay invisible until someone waits. The free functions at
// the end do the same on the window session's channel.
MemoryChannel::MemoryChannel() {
  payloadBudget = 3.0;
  drainSeconds = 0.0;
  transferTimeout = LINK_TCP_TRANSFER_TIMEOUT;
  transferEndTimeout = LINK_TCP_TRANSFER_TIMEOUT;
}

void MemoryChannel::SetBudgets(double payload, double drain) {
  payloadBudget = payload;
  drainSeconds = drain;
}

void MemoryChannel::Schedule(double start, const std::vector<MemoryPiece> &pieces) {
  double at = start;
  for (const MemoryPiece &piece : pieces) {
    // Delays add up: from 2.0, pieces with delays 0.5 and 0.25 arrive at 2.5 and 2.75.
    at += piece.delay;
    pending_.emplace(at, piece.bytes);
  }
}

void MemoryChannel::Received(const MemoryBytes &bytes) {
  waiting_.insert(waiting_.end(), bytes.begin(), bytes.end());
}

void MemoryChannel::ArriveLater(double delay, const MemoryBytes &bytes) {
  pending_.emplace(now_ + delay, bytes);
}

void MemoryChannel::AnswerNextWrite(const std::vector<MemoryPiece> &pieces) {
  answers_.push_back(pieces);
}

void MemoryChannel::SetLineFault(int status) { fault_ = status; }

// Scheduled arrivals and queued answers stay; only bytes already arrived are dropped.
void MemoryChannel::DiscardInput() { waiting_.clear(); }

int MemoryChannel::Write(const unsigned char *bytes, int count) {
  written_.insert(written_.end(), bytes, bytes + count);
  ++writes_;
  // Without a queued answer the write is recorded and nothing comes back, which lets a test
  // provoke a time-out.
  if (!answers_.empty()) {
    Schedule(now_, answers_.front());
    answers_.pop_front();
  }
  return count;
}

int MemoryChannel::BytesWaiting() { return static_cast<int>(waiting_.size()); }

int MemoryChannel::Read(unsigned char *buffer, int count) {
  count = std::clamp(count, 0, BytesWaiting());
  std::copy_n(waiting_.begin(), count, buffer);
  waiting_.erase(waiting_.begin(), waiting_.begin() + count);
  return count;
}

// Reading the fault clears it, so one fault affects one query.
int MemoryChannel::LineFault() { return std::exchange(fault_, 0); }

void MemoryChannel::DropLateReplies() {
  waiting_.clear();
  // answers_ is kept, because those replies belong to writes still to come.
  pending_.clear();
}

void MemoryChannel::WaitUntil(double deadline) {
  auto next = pending_.begin();
  if (next != pending_.end() && next->first <= deadline) {
    // An arrival scheduled in the past, say at 4 when the clock shows 5, is delivered without
    // turning the clock back.
    now_ = std::max(now_, next->first);
    waiting_.insert(waiting_.end(), next->second.begin(), next->second.end());
    pending_.erase(next);
    return;
  }
  now_ = std::max(now_, deadline);
}

MemoryChannel &UseMemoryChannel(LinkSession &session) {
  auto channel = std::make_unique<MemoryChannel>();
  // Taken before the move; the object stays where it is, so the reference holds until the
  // session's channel is replaced.
  MemoryChannel &memory = *channel;
  session.channel = std::move(channel);
  return memory;
}

namespace {

// The window session's memory channel; tests call these only after UseMemoryChannel.
MemoryChannel &WindowMemory() { return dynamic_cast<MemoryChannel &>(*WindowLink().channel); }

}  // namespace

void UseMemoryChannel(void) { UseMemoryChannel(WindowLink()); }

// Replacing the channel destroys the memory channel, and with it the bytes that
// MemoryChannelWritten refers to.
void StopUsingMemoryChannel(void) { WindowLink().channel = ClosedSerialChannel(WindowLink()); }

void MemoryChannelSetBudgets(double payloadBudget, double drainSeconds) {
  WindowMemory().SetBudgets(payloadBudget, drainSeconds);
}

void MemoryChannelReceived(const MemoryBytes &bytes) { WindowMemory().Received(bytes); }

void MemoryChannelArriveLater(double delay, const MemoryBytes &bytes) {
  WindowMemory().ArriveLater(delay, bytes);
}

void MemoryChannelAnswerNextWrite(const std::vector<MemoryPiece> &pieces) {
  WindowMemory().AnswerNextWrite(pieces);
}

void MemoryChannelLineFault(int status) { WindowMemory().SetLineFault(status); }

const MemoryBytes &MemoryChannelWritten(void) { return WindowMemory().Written(); }

int MemoryChannelWrites(void) { return WindowMemory().Writes(); }

int MemoryChannelWaiting(void) { return WindowMemory().BytesWaiting(); }

double MemoryChannelNow(void) { return WindowMemory().Now(); }
