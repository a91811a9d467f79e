// A sensor through its monitor: the sensor's calls as requests of the broker
// protocol (broker_requests.h), their answers read back into the calls' results.
#include "broker_sensor.h"

#include "report.h"

namespace {

// Open comes first: it fills state_, from which Identify, WriteSet and the messages draw without
// asking the broker again. The calls that do ask go through the private Ask, then parse the
// answer's data, so a call can fail at three points: no answer came, the monitor answered with an
// error, or the data did not fit the question.
class BrokerSensor : public CommandSensor {
 public:
  // The name is made topic-safe once here, because the client knows its sensors by their
  // topic-safe names.
  BrokerSensor(BrokerClient &client, const LinkTarget &target, bool askIdentity)
      : client_(client), name_(TopicSafeName(target.Name())), askIdentity_(askIdentity) {}

  bool Open(std::string *reason) override {
    stopped_ = false;
    std::string monitorOffline;
    switch (client_.State(name_, &state_, &monitorOffline, reason)) {
      case BrokerClient::Outcome::kStopped:
        return Stop(reason);
      case BrokerClient::Outcome::kFailed:
        return false;
      case BrokerClient::Outcome::kDone:
        break;
    }
    // This is checked before the sensor's own state: a retained message stays on the broker after
    // its publisher has gone, so state_ may still say online when nobody is there to answer.
    if (!monitorOffline.empty()) {
      *reason =
          Monitor() + " that watches sensor " + name_ + " is offline (" + monitorOffline + ")";
      return false;
    }
    if (!state_.online) {
      *reason =
          "offline: " +
          (state_.reason.empty() ? std::string("no reason given") : TerminalText(state_.reason)) +
          " (as " + Monitor() + " says)";
      return false;
    }
    if (state_.requests.empty()) {
      *reason =
          Monitor() + " watches sensor " + name_ + " but takes no requests through the broker";
      return false;
    }
    return true;
  }

  // Without askIdentity_ nothing is sent and the firmware is the one Open found in the state; with
  // it the monitor is asked and its answer decides both firmware and supported.
  bool Identify(SensorIdentity *identity, std::string *reason) override {
    identity->echoText = "through " + Monitor();
    if (!askIdentity_) {
      identity->firmware = state_.firmware;
      identity->supported = true;  // a monitor brings only a supported sensor online
      return true;
    }
    BrokerAnswer answer;
    BrokerRequest request;
    request.kind = RequestKind::kIdentify;
    if (!Ask(request, &answer, reason)) return false;
    return ParseIdentifyData(answer.data, &identity->firmware, &identity->supported, reason);
  }

  // The set is parsed before the memory is compared, so its contents count only when this returns
  // true.
  bool ReadSet(int memory, ParameterSet *set, std::string *reason) override {
    BrokerAnswer answer;
    BrokerRequest request;
    request.kind = RequestKind::kGet;
    request.memory = memory;
    int answered = 0;
    if (!Ask(request, &answer, reason) || !ParseGetData(answer.data, &answered, set, reason))
      return false;
    return SameMemory(memory, answered, reason);
  }

  bool WriteSet(int memory, const ParameterSet &set, std::vector<std::string> *warnings,
                std::string *reason) override {
    // Refused here before anything is published, so this failure means that nothing was written.
    if (state_.requests == kRequestsRead) {
      *reason = Monitor() + " takes no writes (they are off unless it runs with --allow-writes)";
      return false;
    }
    BrokerAnswer answer;
    BrokerRequest request;
    request.kind = RequestKind::kSend;
    request.memory = memory;
    request.wholeSet = true;
    request.words = set;
    request.verify = false;  // --verify reads it back as on any link
    SendOutcome outcome;
    // A failure from here on does not prove the memory unchanged: the request may have run
    // although its answer came too late or did not parse.
    if (!Ask(request, &answer, reason) || !ParseSendData(answer.data, &outcome, reason) ||
        !SameMemory(memory, outcome.memory, reason))
      return false;
    for (const std::string &warning : outcome.warnings) warnings->push_back(TerminalText(warning));
    return true;
  }

  bool ReadFrame(MeasurementFrame *, std::string *reason) override {
    *reason = "frames are not read through the broker: subscribe to its frame topic";
    return false;
  }

  // One channel is asked for, but the answer is a list, so it is searched by number: asked for 2
  // and given 1 and 2, it skips 1 and copies 2. Without a match *curves stays untouched.
  bool ReadCurves(int channel, ChannelCurves *curves, std::string *reason) override {
    BrokerAnswer answer;
    BrokerRequest request;
    request.kind = RequestKind::kCurves;
    request.channels = {channel};
    std::vector<std::pair<int, ChannelCurves>> read;
    if (!Ask(request, &answer, reason) || !ParseCurvesData(answer.data, &read, reason))
      return false;
    for (const auto &[number, values] : read) {
      if (number != channel) continue;
      *curves = values;
      return true;
    }
    *reason = "the answer holds no curves of channel " + std::to_string(channel);
    return false;
  }

  bool ChangeBaudRate(int, std::string *reason) override {
    *reason = "the serial rate is not changed through the broker";
    return false;
  }

  // Tells a stop from a failure, since both make a call return false.
  bool Stopped() const override { return stopped_; }
  // Nothing to close: the connection belongs to the client, which other sensors may share.
  void Close() override {}

 private:
  // One request and its answer; an error answer is the call's failure.
  bool Ask(const BrokerRequest &request, BrokerAnswer *answer, std::string *reason) {
    stopped_ = false;
    switch (client_.Ask(name_, request, answer, reason)) {
      case BrokerClient::Outcome::kStopped:
        return Stop(reason);
      case BrokerClient::Outcome::kFailed:
        return false;
      case BrokerClient::Outcome::kDone:
        break;
    }
    // kDone only means that an answer came; whether the request succeeded is in ok.
    if (answer->ok) return true;
    *reason = answer->error.empty() ? "the monitor answered with an error and no reason"
                                    : TerminalText(answer->error);
    return false;
  }
  bool Stop(std::string *reason) {
    stopped_ = true;
    *reason = "stopped";
    return false;
  }
  static bool SameMemory(int asked, int answered, std::string *reason) {
    if (asked == answered) return true;
    *reason = "the monitor answered for another memory than the one asked";
    return false;
  }
  // Either form fits into the middle of a sentence; the name comes from the broker and so passes
  // through TerminalText before it is shown.
  std::string Monitor() const {
    return state_.monitor.empty() ? std::string("its monitor")
                                  : "monitor '" + TerminalText(state_.monitor) + "'";
  }

  // Held by reference, so the client must outlive this sensor.
  BrokerClient &client_;
  std::string name_;
  bool askIdentity_;
  // As Open found it; later calls do not refresh it.
  SensorState state_;
  bool stopped_ = false;
};

}  // namespace

std::unique_ptr<CommandSensor> MakeBrokerSensor(BrokerClient &client, const LinkTarget &target,
                                                bool askIdentity) {
  return std::make_unique<BrokerSensor>(client, target, askIdentity);
}
