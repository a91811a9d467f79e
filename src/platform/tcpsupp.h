// Run-time TCP client API by handle, as the window has always called it. Each
// call is a thin wrapper over a TcpConversation object (tcp_conversation.h) that
// these calls keep for the handle; they are for the user-interface thread alone
// (elsewhere they fail). Data and disconnects arrive through the callback, which
// runs on that thread while events are processed. A link's channel holds a
// TcpConversation of its own and has no handle.
#pragma once

typedef int (*tcpFuncPtr)(unsigned handle, int xType, int errCode, void *callbackData);

enum { TCP_DISCONNECT = 2, TCP_DATAREADY = 3 };

// Error results, -1 to -20 as the link's status table names them.
enum {
  kTCP_UnableToRegisterService = -1,
  kTCP_UnableToEstablishConnection = -2,
  kTCP_ExistingServer = -3,
  kTCP_FailedToConnect = -4,
  kTCP_ServerNotRegistered = -5,
  kTCP_TooManyConversations = -6,
  kTCP_ReadFailed = -7,
  kTCP_WriteFailed = -8,
  kTCP_InvalidParameter = -9,
  kTCP_OutOfMemory = -10,
  kTCP_TimeOutErr = -11,
  kTCP_NoConnectionEstablished = -12,
  kTCP_GeneralIOErr = -13,
  kTCP_ConnectionClosed = -14
};

// Blocks the caller (busy cursor is the caller's) until connected, refused or
// timed out. Returns 0 and a handle > 0, or a negative code.
int ConnectToTCPServer(unsigned *handle, unsigned port, const char *host, tcpFuncPtr callback,
                       void *callbackData, unsigned timeoutMs);
int DisconnectFromTCPServer(unsigned handle);
int ClientTCPWrite(unsigned handle, const void *buffer, unsigned count, unsigned timeoutMs);
// Reads at most size bytes that have arrived; returns the count or a negative code.
int ClientTCPRead(unsigned handle, void *buffer, unsigned size, unsigned timeoutMs);
