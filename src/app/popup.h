// Connection settings panel CONN.
#pragma once

#include "T-VEN-KLD-7Q-VurudA200.h"

// Shows the connection controls of RS-232 (serial) or of TCP/IP, hides the others.
void ApplyProtocolLayout(bool serial);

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
