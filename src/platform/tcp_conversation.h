// One TCP client conversation as an object: it connects, holds its socket and
// closes when it goes. Data and the peer's close reach its callback, with the
// context given, while events are processed on the thread that connected it,
// which alone uses it. Results are those of tcpsupp.h: >= 0 success, a negative
// kTCP_ code on failure; the last failure stays on the object with its words.
#pragma once

#include <memory>
#include <string>

class TcpConversation {
 public:
  TcpConversation();
  ~TcpConversation();  // disconnects
  TcpConversation(const TcpConversation &) = delete;
  TcpConversation &operator=(const TcpConversation &) = delete;

  // Runs with TCP_DATAREADY or TCP_DISCONNECT (tcpsupp.h). It may disconnect or
  // destroy the conversation; it never runs inside one of the conversation's
  // own blocking reads.
  typedef void (*Callback)(void *context, int eventType);

  // Blocks the caller until connected, refused or timed out, in place of the
  // conversation this object had: each of the host's addresses in turn within
  // the one time budget. 0, or a negative code.
  int Connect(const char *host, unsigned port, unsigned timeoutMs, Callback callback,
              void *context);
  // Our own close is no event for the callback.
  void Disconnect();
  bool IsConnected() const { return socket_ != nullptr; }
  // A number for the conversation now held, unique in this process (0: none):
  // a connect gives a new one.
  unsigned Id() const { return id_; }

  // The last failure as a code (0 after a connect that succeeded) and in words
  // as curl gives them: "connection refused", "host not found", "timed out",
  // "network unreachable", or the system's own text.
  int LastError() const { return lastError_; }
  const char *LastErrorWords() const { return lastErrorWords_.c_str(); }

  // What the system takes at once goes out now, the rest while events run.
  int Write(const void *buffer, unsigned count);
  // Reads at most size bytes that have arrived, waiting up to timeoutMs when
  // none has; the count or a negative code.
  int Read(void *buffer, unsigned size, unsigned timeoutMs);

 private:
  struct Socket;  // the connected socket on the run time
  int Fail(int code, std::string words);
  void Deliver(int eventType);
  void DeliverLater(int eventType);
  void NoticeLostConnection();

  std::shared_ptr<Socket> socket_;  // shared with deliveries still queued for it
  unsigned id_ = 0;
  Callback callback_ = nullptr;
  void *context_ = nullptr;
  int lastError_ = 0;
  std::string lastErrorWords_;
};
