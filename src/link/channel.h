// The seam between the protocol and a transport. Each transport (serial port,
// TCP conversation, bytes in memory for tests) is one table of calls; the
// exchange and the reception use whichever table is in use without asking
// which one it is.
#pragma once

struct LinkChannel {
  // Drops what earlier replies left waiting, before a request goes out.
  void (*discardInput)(void);
  // Hands count bytes to the line; the count taken or negative. A failure shows
  // later as a reply time-out.
  int (*write)(const unsigned char *bytes, int count);
  // Bytes received and not yet read (0 when the channel is closed).
  int (*bytesWaiting)(void);
  // Takes up to count waiting bytes; never waits. The count taken.
  int (*read)(unsigned char *buffer, int count);
  // Above 0: the line reported a fault since the last call (nullptr: never).
  int (*lineFault)(void);
  void (*close)(void);

  // Budget of the payload stage, seconds.
  double payloadBudget;
  // After a stage ran out of time, how long the missing bytes may still come in
  // (a serial port's read time-out); they are taken from the line, the stage
  // still fails.
  double drainSeconds;
  // Texts of this transport: a transfer that timed out, and STOP after it.
  const char *transferTimeoutText;
  const char *transferEndTimeoutText;
};

// The transports of the tool.
const LinkChannel *SerialLinkChannel(void);
const LinkChannel *TcpLinkChannel(void);

// Every exchange uses this channel from now on (InitRS232 and InitTCP_IP choose
// theirs; tests choose others).
void UseLinkChannel(const LinkChannel *channel);
const LinkChannel *CurrentLinkChannel(void);

// The time the reception measures its budgets with, and how it waits for bytes.
// The default is the run time's clock and event loop; tests may put a virtual
// one in its place.
struct LinkClock {
  double (*now)(void);
  // Runs events (bytes arrive then) until something happened or the deadline.
  void (*waitUntil)(double deadline);
};
void UseLinkClock(const LinkClock *clock);  // nullptr: the run time's own
const LinkClock *CurrentLinkClock(void);
