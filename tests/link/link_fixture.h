// Opens the link to a kld7q-sim child over TCP on loopback or over its
// pseudo-terminal (through the port map), as the tool itself would.
#pragma once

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

const int kSimComPort = 5;

// Link state from start-up values, then the channel opened; true when it opened.
inline bool OpenLinkToSim(const SimProcess &sim, Channel channel) {
  InitLinkVars();
  if (channel == Channel::kTcp) {
    comprotocol = 1;
    CopyText(szIPhostName, sizeof szIPhostName, "127.0.0.1");
    portnum = sim.tcpPort();
    return InitTCP_IP() == 1;
  }
  comprotocol = 0;
  rs232port = kSimComPort;
  MapComPortToPty(kSimComPort, sim.ptyPath());
  return InitRS232(kSimComPort, 1) == 1;
}

// One request without payload and its reply, as every sensor command runs it.
inline int Exchange(unsigned char code, unsigned short argument = 0) {
  orderN = code;
  FillTxBuf(orderN, argument, 0);
  return DataExchange(LINK_HEADER_SIZE);
}
