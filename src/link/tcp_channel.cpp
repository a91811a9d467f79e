// The TCP channel: its conversation (the channel owns it), the bytes received
// for it (kept here until the reception takes them) and connecting.
#include <algorithm>
#include <cstring>
#include <string>

#include "channel.h"
#include "link_internal.h"
#include "tcp_conversation.h"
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
        conversation_.Connect(host_.c_str(), static_cast<unsigned>(port_),
                              2u * static_cast<unsigned>(session_.tcpTimeoutMs), ClientEvent, this);
    openFailure = conversation_.LastErrorWords();
    if (result >= 0) peerClosed_ = false;
    return result;
  }

  bool open() const { return conversation_.IsConnected(); }
  unsigned conversation() const { return conversation_.Id(); }

  void DiscardInput() override { receivedCount_ = readPosition_ = 0; }

  int Write(const unsigned char *bytes, int count) override {
    return conversation_.Write(bytes, static_cast<unsigned>(count));
  }

  int BytesWaiting() override { return receivedCount_ - readPosition_; }

  int Read(unsigned char *buffer, int count) override {
    count = std::clamp(count, 0, BytesWaiting());
    memcpy(buffer, received_ + readPosition_, static_cast<size_t>(count));
    readPosition_ += count;
    return count;
  }

  void Close() override { conversation_.Disconnect(); }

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
      int got = conversation_.Read(received_ + receivedCount_, static_cast<unsigned>(room),
                                   static_cast<unsigned>(session_.tcpTimeoutMs));
      if (got > 0) receivedCount_ += got;
      if (got < room) return;  // all there was fitted: nothing to drop
    }
    unsigned char overflow[512];
    while (conversation_.Read(overflow, sizeof overflow, 0) > 0) {
    }
  }

  // Only the conversation now held calls: a closed one hears nothing more.
  static void ClientEvent(void *context, int xType) {
    auto *channel = static_cast<TcpChannel *>(context);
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
  }

  LinkSession &session_;
  std::string host_;
  int port_;
  TcpConversation conversation_;
  bool peerClosed_ = false;  // the sensor closed the conversation; nothing reopened it
  // What arrived since the exchange began; at most one buffer's worth.
  unsigned char received_[LINK_BUFFER_SIZE];
  int receivedCount_ = 0;
  int readPosition_ = 0;
};

}  // namespace

void CloseForTcpOpen(LinkSession &session) {
  // An established conversation goes first.
  session.channel = ClosedSerialChannel(session);
  ForgetReplyEcho(session);
  session.replyOwed = false;
}

LinkOpening TakeTcpChannel(LinkSession &session, std::unique_ptr<LinkChannel> channel, int result) {
  LinkOpening opening;
  if (result >= 0) {
    opening.status = LINK_TCP_CONNECTED;
  } else {
    opening.status = LINK_TCP_CONNECT_FAILED;
    opening.detail = result;
    opening.failure = channel->openFailure;
  }
  session.channel = std::move(channel);
  SetLinkStatus(session, opening.status, opening.detail);
  ShowStatus(session);
  return opening;
}

LinkOpening OpenTcpConversation(LinkSession &session, const char *host, int port) {
  CloseForTcpOpen(session);
  auto channel = std::make_unique<TcpChannel>(session, host, port);
  const int result = channel->Connect();
  return TakeTcpChannel(session, std::move(channel), result);
}

int OpenTcpLink(LinkSession &session, const char *host, int port) {
  return OpenTcpConversation(session, host, port).Opened() ? 1 : 0;
}

unsigned LinkTcpConversation(const LinkSession &session) {
  const auto *tcp = dynamic_cast<const TcpChannel *>(session.channel.get());
  return tcp ? tcp->conversation() : 0;
}

bool TcpLinkOpen(const LinkSession &session) {
  const auto *tcp = dynamic_cast<const TcpChannel *>(session.channel.get());
  return tcp && tcp->open();
}
