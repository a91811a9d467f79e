// The TCP channel: its conversation, the bytes received for it (kept here until
// the reception takes them) and connecting.
#include <algorithm>
#include <cstring>
#include <string>

#include "channel.h"
#include "link_internal.h"
#include "tcpsupp.h"
#include "utility.h"

namespace {

class TcpChannel : public LinkChannel {
 public:
  TcpChannel(LinkSession &session, const char *host, int port)
      : session_(session), host_(host), port_(port) {
    payloadBudget = 3.0;
    drainSeconds = 0.0;
    transferTimeout = LINK_TCP_TRANSFER_TIMEOUT;
    transferEndTimeout = LINK_TCP_TRANSFER_TIMEOUT;
  }
  ~TcpChannel() override { Close(); }

  // 0 when connected, else the run time's negative code and openFailure says why.
  int Connect() {
    Close();
    DiscardInput();
    const int result =
        ConnectToTCPServer(&conversation_, static_cast<unsigned>(port_), host_.c_str(), ClientEvent,
                           this, 2u * static_cast<unsigned>(session_.tcpTimeoutMs));
    openFailure = LastTCPConnectFailure();
    if (result < 0) {
      conversation_ = 0;
    } else {
      peerClosed_ = false;
    }
    return result;
  }

  bool open() const { return conversation_ != 0; }
  unsigned conversation() const { return conversation_; }

  void DiscardInput() override { receivedCount_ = readPosition_ = 0; }

  int Write(const unsigned char *bytes, int count) override {
    return ClientTCPWrite(conversation_, bytes, static_cast<unsigned>(count),
                          static_cast<unsigned>(session_.tcpTimeoutMs));
  }

  int BytesWaiting() override { return receivedCount_ - readPosition_; }

  int Read(unsigned char *buffer, int count) override {
    count = std::clamp(count, 0, BytesWaiting());
    memcpy(buffer, received_ + readPosition_, static_cast<size_t>(count));
    readPosition_ += count;
    return count;
  }

  void Close() override {
    if (conversation_ != 0) DisconnectFromTCPServer(conversation_);
    conversation_ = 0;
  }

  // A new conversation: what the sensor still sends on the old one never arrives.
  void DropLateReplies() override {
    if (open()) Connect();
  }

  bool PeerClosed() override { return peerClosed_; }
  int Reopen() override { return Connect(); }

 private:
  // Takes what has arrived behind the bytes already there; what does not fit is
  // read and dropped, so it cannot turn up in the next exchange.
  void Receive() {
    int room = LINK_BUFFER_SIZE - receivedCount_;
    if (room > 0) {
      int got = ClientTCPRead(conversation_, received_ + receivedCount_,
                              static_cast<unsigned>(room), session_.tcpTimeoutMs);
      if (got > 0) receivedCount_ += got;
      if (got < room) return;  // all there was fitted: nothing to drop
    }
    unsigned char overflow[512];
    while (ClientTCPRead(conversation_, overflow, sizeof overflow, 0) > 0) {
    }
  }

  static int ClientEvent(unsigned handle, int xType, int, void *data) {
    auto *channel = static_cast<TcpChannel *>(data);
    if (handle == 0 || handle != channel->conversation_) return 0;  // not this conversation
    switch (xType) {
      case TCP_DISCONNECT:
        SetLinkStatus(channel->session_, LINK_SERVER_CLOSED);
        channel->Close();  // the conversation is over: free it
        channel->peerClosed_ = true;
        break;
      case TCP_DATAREADY:
        channel->Receive();
        break;
      default:
        break;
    }
    return 0;
  }

  LinkSession &session_;
  std::string host_;
  int port_;
  unsigned conversation_ = 0;
  bool peerClosed_ = false;  // the sensor closed the conversation; nothing reopened it
  // What arrived since the exchange began; at most one buffer's worth.
  unsigned char received_[LINK_BUFFER_SIZE];
  int receivedCount_ = 0;
  int readPosition_ = 0;
};

}  // namespace

int OpenTcpLink(LinkSession &session, const char *host, int port) {
  // An established conversation goes first.
  session.channel = ClosedSerialChannel(session);
  ForgetReplyEcho(session);
  session.replyOwed = false;
  auto channel = std::make_unique<TcpChannel>(session, host, port);
  const int result = channel->Connect();
  session.channel = std::move(channel);
  if (result >= 0) {
    SetLinkStatus(session, LINK_TCP_CONNECTED);
  } else {
    SetLinkStatus(session, LINK_TCP_CONNECT_FAILED, result);
  }
  ShowStatus(session);
  return result >= 0 ? 1 : 0;
}

unsigned LinkTcpConversation(const LinkSession &session) {
  const auto *tcp = dynamic_cast<const TcpChannel *>(session.channel.get());
  return tcp ? tcp->conversation() : 0;
}

bool TcpLinkOpen(const LinkSession &session) {
  const auto *tcp = dynamic_cast<const TcpChannel *>(session.channel.get());
  return tcp && tcp->open();
}
