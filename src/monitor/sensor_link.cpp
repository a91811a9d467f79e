// The monitor's sensor on kld7q's link calls.
#include "sensor_link.h"

#include <cstring>

#include "options.h"
#include "socket_link.h"
#include "utility.h"

namespace {

// Serves the monitor's sensor calls from one link session the object owns, on a plain socket or
// through the run time, as chosen at construction. Open connects in one call; on a socket,
// StartOpen may instead leave a connect pending for FinishOpen. The socket paths end in Opened,
// which records the result and words a failure. The requests that follow share the session and its
// buffers, so they must not overlap. Close runs before a new connect and in the destructor.
class SessionLink : public SensorLink {
 public:
  SessionLink(const LinkTarget &target, bool socket) : target_(target), socket_(socket) {}
  // Closing has to happen here, while link_ still exists; the base destructor could not reach this
  // class's Close.
  ~SessionLink() override { Close(); }

  bool Open(std::string *reason) override {
    Close();
    if (socket_) {
      // A conversation the sensor closes opens again for the next request.
      link_.reopenClosedLink = true;
      return Opened(OpenSocketConversation(link_, target_.host.c_str(), target_.TcpPort()), reason);
    }
    // The session's waits run this thread's events: it needs its own dispatcher.
    if (!InitThreadEvents()) {
      *reason = "the run time cannot wait on this thread";
      return false;
    }
    // On this path OpenSensorLink fills in the reason itself, so Opened is not used.
    open_ = OpenSensorLink(link_, target_, reason);
    return open_;
  }
  OpenStep StartOpen(double *until, std::string *reason) override {
    // Answered before Close, so asking a link of the other kind leaves its open connection alone.
    if (!socket_) return OpenStep::kBlocking;
    Close();
    link_.reopenClosedLink = true;
    LinkOpening opening;
    switch (LinkStartSocketConversation(link_, target_.host.c_str(), target_.TcpPort(), until,
                                        &opening)) {
      case SOCKET_OPEN_BLOCKING:
        // Neither flag is set, so there is nothing to finish and the caller goes on with Open.
        return OpenStep::kBlocking;
      case SOCKET_OPEN_PENDING:
        // Makes Close end the half-made connect too while open_ is still false; without it, giving
        // up before FinishOpen would skip the closing.
        connecting_ = true;
        return OpenStep::kPending;
      case SOCKET_OPEN_DONE:
        break;
    }
    // Done means the attempt ended at once, not that it succeeded; the opening tells which.
    return Opened(opening, reason) ? OpenStep::kOpened : OpenStep::kFailed;
  }
  bool FinishOpen(bool timedOut, std::string *reason) override {
    // Cleared whichever way the connect ended: from here open_ alone decides whether Close has
    // something to close.
    connecting_ = false;
    return Opened(LinkFinishSocketConversation(link_, timedOut), reason);
  }
  bool Identify(std::string *firmware, std::string *reason) override {
    SensorIdentity identity;
    if (!IdentifyConnectedSensor(link_, &identity, reason, &target_)) return false;
    // The link stays open after this failure until Close, and *firmware is left unwritten.
    if (!identity.supported) {
      *reason = "unsupported sensor type: " + identity.firmware;
      return false;
    }
    *firmware = identity.firmware;
    return true;
  }
  bool ReadParameters(ParameterSet *set, std::string *reason) override {
    return ReadParameterSet(link_, MEMORY_RAM, set, reason);
  }
  bool ReadFrame(MeasurementFrame *frame, std::string *reason) override {
    return ReadMeasurementFrame(link_, frame, reason);
  }
  bool Exchange(const unsigned char *request, int length, std::vector<unsigned char> *reply,
                std::string *reason) override {
    // Emptied before any check, so a failed call cannot leave an earlier reply behind.
    reply->clear();
    // Checked before the copy: a longer request would overrun writeBuf, a shorter one would lack a
    // whole header.
    if (length < LINK_HEADER_SIZE || length > LINK_BUFFER_SIZE) {
      *reason = "not a request: " + std::to_string(length) + " bytes";
      return false;
    }
    std::memcpy(link_.writeBuf, request, static_cast<size_t>(length));
    // The client built this header, so the session's request code is taken from its second byte to
    // match what writeBuf now holds.
    link_.order = request[1];
    const LinkReply answer = LinkExchange(link_, length);
    // A sound reply or a sound refusal, which the link took as this request's
    // answer: header and payload as they came.
    if (!answer.Received()) {
      *reason = "request failed: " + LinkFailureWords(link_, answer.status, answer.detail);
      return false;
    }
    // answer.length counts the payload alone: for 10 payload bytes, LINK_HEADER_SIZE + 10 are
    // copied. The caller gets its own copy because the session uses readBuf again.
    reply->assign(link_.readBuf, link_.readBuf + LINK_HEADER_SIZE + answer.length);
    return true;
  }
  bool ReadParameters(int memory, ParameterSet *set, std::string *reason) override {
    return ReadParameterSet(link_, memory, set, reason);
  }
  bool WriteParameters(int memory, const ParameterSet &set, std::string *reason) override {
    return WriteParameterSet(link_, memory, set, reason);
  }
  bool ReadCurves(int channel, ChannelCurves *curves, std::string *reason) override {
    return ReadTriggerCurves(link_, channel, curves, reason);
  }
  // With both flags false this does nothing, so repeated calls close the session once.
  void Close() override {
    if (open_ || connecting_) CloseSensorLink(link_);
    open_ = connecting_ = false;
  }
  // Depends on the kind of link, not on its being open; the pointer is valid as long as this
  // object lives.
  LinkSession *SocketSession() override { return socket_ ? &link_ : nullptr; }

 private:
  // *reason is written on failure only.
  bool Opened(const LinkOpening &opening, std::string *reason) {
    open_ = opening.Opened();
    if (!open_) *reason = "cannot connect: " + opening.Words();
    return open_;
  }

  LinkTarget target_;
  bool socket_;
  LinkSession link_;  // a serial line's: used from the thread that opens it
  bool open_ = false;
  bool connecting_ = false;  // StartOpen's connect under way
};

}  // namespace

namespace {
// Returns false so that each default below can set the reason and fail in one statement.
bool NotOnThisLink(std::string *reason) {
  *reason = "not served on this link";
  return false;
}
}  // namespace

bool SensorLink::Exchange(const unsigned char *, int, std::vector<unsigned char> *,
                          std::string *reason) {
  return NotOnThisLink(reason);
}
bool SensorLink::ReadParameters(int, ParameterSet *, std::string *reason) {
  return NotOnThisLink(reason);
}
bool SensorLink::WriteParameters(int, const ParameterSet &, std::string *reason) {
  return NotOnThisLink(reason);
}
bool SensorLink::ReadCurves(int, ChannelCurves *, std::string *reason) {
  return NotOnThisLink(reason);
}
// Writes neither argument; a link that implements only Open works with callers that try this
// first.
SensorLink::OpenStep SensorLink::StartOpen(double *, std::string *) { return OpenStep::kBlocking; }
bool SensorLink::FinishOpen(bool, std::string *reason) {
  *reason = "no open under way";
  return false;
}

// A serial target gets socket_ false whatever runTimeTcp says; a TCP target gets true unless
// runTimeTcp is set.
std::unique_ptr<SensorLink> MakeSessionLink(const LinkTarget &target, bool runTimeTcp) {
  return std::make_unique<SessionLink>(target, !target.serial && !runTimeTcp);
}
