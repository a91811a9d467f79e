// A sensor through its monitor: the sensor's calls as requests of the broker
// protocol (broker_requests.h), their answers read back into the calls' results.
#include "broker_sensor.h"

#include "report.h"

namespace {

// The broker kind has no link code of its own: its reason says what failed.
SensorOutcome Failed() { return SensorOutcome{false, LINK_OPERATION_STATUS, 0}; }
SensorOutcome Checked(bool ok) { return ok ? SensorOutcome{} : Failed(); }

class BrokerSensor : public CommandSensor {
 public:
  BrokerSensor(BrokerClient &client, const LinkTarget &target, bool askIdentity)
      : client_(client), name_(TopicSafeName(target.Name())), askIdentity_(askIdentity) {}

  SensorOutcome Open(std::string *reason) override {
    std::string monitorOffline;
    if (const SensorOutcome got =
            Reached(client_.State(name_, &state_, &monitorOffline, reason), reason);
        !got)
      return got;
    if (!monitorOffline.empty()) {
      *reason =
          Monitor() + " that watches sensor " + name_ + " is offline (" + monitorOffline + ")";
      return Failed();
    }
    if (!state_.online) {
      *reason =
          "offline: " +
          (state_.reason.empty() ? std::string("no reason given") : TerminalText(state_.reason)) +
          " (as " + Monitor() + " says)";
      return Failed();
    }
    if (state_.requests.empty()) {
      *reason =
          Monitor() + " watches sensor " + name_ + " but takes no requests through the broker";
      return Failed();
    }
    return SensorOutcome{};
  }

  SensorOutcome Identify(SensorIdentity *identity, std::string *reason) override {
    identity->echoText = "through " + Monitor();
    if (!askIdentity_) {
      identity->firmware = state_.firmware;
      identity->supported = true;  // a monitor brings only a supported sensor online
      return SensorOutcome{};
    }
    BrokerAnswer answer;
    BrokerRequest request;
    request.kind = RequestKind::kIdentify;
    if (const SensorOutcome asked = Ask(request, &answer, reason); !asked) return asked;
    return Checked(
        ParseIdentifyData(answer.data, &identity->firmware, &identity->supported, reason));
  }

  SensorOutcome ReadSet(int memory, ParameterSet *set, std::string *reason) override {
    BrokerAnswer answer;
    BrokerRequest request;
    request.kind = RequestKind::kGet;
    request.memory = memory;
    int answered = 0;
    if (const SensorOutcome asked = Ask(request, &answer, reason); !asked) return asked;
    if (!ParseGetData(answer.data, &answered, set, reason)) return Failed();
    return SameMemory(memory, answered, reason);
  }

  SensorOutcome WriteSet(int memory, const ParameterSet &set, std::vector<std::string> *warnings,
                         std::string *reason) override {
    if (state_.requests == kRequestsRead) {
      *reason = Monitor() + " takes no writes (they are off unless it runs with --allow-writes)";
      return Failed();
    }
    BrokerAnswer answer;
    BrokerRequest request;
    request.kind = RequestKind::kSend;
    request.memory = memory;
    request.wholeSet = true;
    request.words = set;
    request.verify = false;  // --verify reads it back as on any link
    SendOutcome outcome;
    if (const SensorOutcome asked = Ask(request, &answer, reason); !asked) return asked;
    if (!ParseSendData(answer.data, &outcome, reason) ||
        !SameMemory(memory, outcome.memory, reason))
      return Failed();
    for (const std::string &warning : outcome.warnings) warnings->push_back(TerminalText(warning));
    return SensorOutcome{};
  }

  SensorOutcome ReadFrame(MeasurementFrame *, std::string *reason) override {
    *reason = "frames are not read through the broker: subscribe to its frame topic";
    return Failed();
  }

  SensorOutcome ReadCurves(int channel, ChannelCurves *curves, std::string *reason) override {
    BrokerAnswer answer;
    BrokerRequest request;
    request.kind = RequestKind::kCurves;
    request.channels = {channel};
    std::vector<std::pair<int, ChannelCurves>> read;
    if (const SensorOutcome asked = Ask(request, &answer, reason); !asked) return asked;
    if (!ParseCurvesData(answer.data, &read, reason)) return Failed();
    for (const auto &[number, values] : read) {
      if (number != channel) continue;
      *curves = values;
      return SensorOutcome{};
    }
    *reason = "the answer holds no curves of channel " + std::to_string(channel);
    return Failed();
  }

  SensorOutcome ChangeBaudRate(int, std::string *reason) override {
    *reason = "the serial rate is not changed through the broker";
    return Failed();
  }

  void Close() override {}

 private:
  // One request and its answer; an error answer is the call's failure.
  SensorOutcome Ask(const BrokerRequest &request, BrokerAnswer *answer, std::string *reason) {
    if (const SensorOutcome got = Reached(client_.Ask(name_, request, answer, reason), reason);
        !got)
      return got;
    if (answer->ok) return SensorOutcome{};
    *reason = answer->error.empty() ? "the monitor answered with an error and no reason"
                                    : TerminalText(answer->error);
    return Failed();
  }
  // What the broker connection's outcome is as the sensor call's.
  static SensorOutcome Reached(BrokerClient::Outcome outcome, std::string *reason) {
    switch (outcome) {
      case BrokerClient::Outcome::kStopped:
        *reason = "stopped";
        return SensorOutcome{false, LINK_STOPPED, 0};
      case BrokerClient::Outcome::kFailed:
        return Failed();
      case BrokerClient::Outcome::kDone:
        break;
    }
    return SensorOutcome{};
  }
  static SensorOutcome SameMemory(int asked, int answered, std::string *reason) {
    if (asked == answered) return SensorOutcome{};
    *reason = "the monitor answered for another memory than the one asked";
    return Failed();
  }
  std::string Monitor() const {
    return state_.monitor.empty() ? std::string("its monitor")
                                  : "monitor '" + TerminalText(state_.monitor) + "'";
  }

  BrokerClient &client_;
  std::string name_;
  bool askIdentity_;
  SensorState state_;
};

}  // namespace

std::unique_ptr<CommandSensor> MakeBrokerSensor(BrokerClient &client, const LinkTarget &target,
                                                bool askIdentity) {
  return std::make_unique<BrokerSensor>(client, target, askIdentity);
}
