// Opens the link to a kld7q-sim child over TCP on loopback or over its
// pseudo-terminal (through the port map), as the tool itself would.
#pragma once

#include <ostream>
#include <string>

#include "com232.h"
#include "rs232.h"
#include "sim_process.h"
#include "tcpsupp.h"
#include "utility.h"

enum class Channel { kTcp, kSerial };

inline const char *ChannelName(Channel channel) {
  return channel == Channel::kTcp ? "Tcp" : "Serial";
}
inline void PrintTo(Channel channel, std::ostream *os) { *os << ChannelName(channel); }

const int kSimComPort = 5;

// The window's state from start-up values, then the channel opened; true when it opened.
inline bool OpenLinkToSim(const SimProcess &sim, Channel channel) {
  ResetWindowState();
  LinkTarget &target = WindowTarget();
  if (channel == Channel::kTcp) {
    target.serial = false;
    target.host = "127.0.0.1";
    target.tcpPortText = std::to_string(sim.tcpPort());
    return InitTCP_IP() == 1;
  }
  target.serial = true;
  target.comPort = kSimComPort;
  MapComPortToPty(kSimComPort, sim.ptyPath());
  return InitRS232(kSimComPort, 1) == 1;
}

// One request without payload and its reply, as every sensor command runs it.
inline int Exchange(unsigned char code, unsigned short argument = 0) {
  orderN = code;
  FillTxBuf(orderN, argument, 0);
  return DataExchange(LINK_HEADER_SIZE);
}
