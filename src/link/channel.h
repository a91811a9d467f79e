// The seam between the protocol and a transport. Each transport (serial port,
// TCP conversation, bytes in memory for tests) is one class; a session owns one
// channel object, which keeps all of that transport's own state (its port and
// rate, its conversation and the bytes received; the port and the conversation
// are platform objects the channel owns). The exchange and the reception
// use the session's channel without asking which kind it is.
#pragma once

#include <string>

#include "link_status.h"

class LinkChannel {
 public:
  LinkChannel() = default;
  LinkChannel(const LinkChannel &) = delete;
  LinkChannel &operator=(const LinkChannel &) = delete;
  // Closes what is still open.
  virtual ~LinkChannel() = default;

  // Drops what earlier replies left waiting, before a request goes out.
  virtual void DiscardInput() = 0;
  // Hands count bytes to the line; the count taken or negative. A failure shows
  // later as a reply time-out.
  virtual int Write(const unsigned char *bytes, int count) = 0;
  // Bytes received and not yet read (0 when the channel is closed).
  virtual int BytesWaiting() = 0;
  // Takes up to count waiting bytes; never waits. The count taken.
  virtual int Read(unsigned char *buffer, int count) = 0;
  // Above 0: the line reported a fault since the last call.
  virtual int LineFault() { return 0; }
  virtual void Close() = 0;
  // After an exchange timed out: makes sure that nothing still on its way for it
  // can arrive in a later exchange (a TCP conversation is opened afresh; a serial
  // line is read until it falls quiet). Only ever runs after a failure.
  virtual void DropLateReplies() = 0;
  // True once the far end closed the link (a TCP peer): nothing more can arrive,
  // so a reply wait ends at once. Opening the channel afresh ends it.
  virtual bool PeerClosed() { return false; }
  // Opens a link the far end closed, as before: 0, or the run time's negative code
  // (openFailure then says why).
  virtual int Reopen() { return 0; }

  // The time the reception measures its budgets with, and how it waits for
  // bytes: the run time's clock and event loop of the calling thread, unless a
  // channel (the in-memory one) keeps a virtual clock of its own.
  virtual double Now();
  // Runs events (bytes arrive then) until something happened or the deadline.
  virtual void WaitUntil(double deadline);
  // The same, while the reception still waits for `owed` bytes: a channel whose
  // bytes come paced (a serial line) need not wake for each one of them.
  virtual void WaitForOwed(int /*owed*/, double deadline) { WaitUntil(deadline); }

  // Budget of the payload stage, seconds.
  double payloadBudget = 3.0;
  // After a stage ran out of time, how long the missing bytes may still come in
  // (a serial port's read time-out); they are taken from the line, the stage
  // still fails.
  double drainSeconds = 0.0;
  // Texts of this transport: a transfer that timed out, and STOP after it.
  LinkStatus transferTimeout = LINK_TCP_TRANSFER_TIMEOUT;
  LinkStatus transferEndTimeout = LINK_TCP_TRANSFER_TIMEOUT;
  // Why the channel did not open, in the system's words ("connection refused",
  // "not a serial port"); "" once it did.
  std::string openFailure;
};
