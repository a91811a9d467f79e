// Loopback ports for tests and benchmarks (127.0.0.1 only, no name look-ups).
#pragma once

// A port nothing listens on just now: bound once and released, so a private
// server can take it, or a connection to it is refused.
int FreeLoopbackPort();
// Whether something accepts connections on the port.
bool LoopbackPortOpen(int port);
