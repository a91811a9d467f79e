// The numeric addresses a host name or address stands for, so that one
// endpoint is known whatever its spelling.
#pragma once

#include <string>
#include <vector>

// The addresses host stands for, each in its numeric text ("127.0.0.1",
// "::1", "fe80::1%eth0"); an IPv4-mapped IPv6 address counts as its IPv4 one.
// A numeric form (127.1, 127.000.000.001, ::1) is read without the resolver; a
// name goes to the system's resolver on the calling thread and the call
// returns once it has answered (no look-up thread is left behind). False, with
// addresses empty, when the host does not resolve.
bool HostAddresses(const std::string &host, std::vector<std::string> *addresses);
