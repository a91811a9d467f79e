// Connection settings panel CONN.
#pragma once

#include "T-VEN-KLD-7Q-VurudA200.h"

// Shows or hides the connection controls for the protocol (0 RS-232, else TCP/IP).
void ApplyProtocolLayout(unsigned short protocol);

CTRL_CALLBACK(CC_DROPComProtocol);
// Right-click help alone: CC_DROPBaudRate, CC_NUMrs232comport.
CTRL_CALLBACK(CC_ConnHelp);
inline constexpr CtrlCallbackPtr CC_DROPBaudRate = CC_ConnHelp;
inline constexpr CtrlCallbackPtr CC_NUMrs232comport = CC_ConnHelp;
CTRL_CALLBACK(CC_CBTNAcceptComSetting);
CTRL_CALLBACK(CC_CBTNChangeBaudRate);
CTRL_CALLBACK(CC_CBTNDiscardComSetting);
CTRL_CALLBACK(CC_CBTNTryToConnect);
CTRL_CALLBACK(CC_HelpText3);
CTRL_CALLBACK(CBF_StringPortNumber);
CTRL_CALLBACK(CC_STRINGipAddress);

// Decimal value of a TCP port text as typed on CONN: leading blanks and digits count,
// text that is not a number gives 0; values too large for a port saturate at 65536,
// which no connection accepts.
int PortNumberFromText(const char *text);
