// The direct link kind: kld7q's sensor calls on a session of the sensor's own.
#include "command_sensor.h"

namespace {

// Holds one link session for its whole life and hands each call to the matching link function.
// Open must succeed before the other calls, and the destructor closes whatever is still open.
class DirectSensor : public CommandSensor {
 public:
  explicit DirectSensor(const LinkTarget &target) : target_(target) {}
  ~DirectSensor() override { Close(); }

  SensorOutcome Open(std::string *reason) override {
    const SensorOutcome opened = OpenSensorLink(link_, target_, reason);
    // Remembers success only, so Close does nothing after a failed Open.
    open_ = opened.ok;
    return opened;
  }
  SensorOutcome Identify(SensorIdentity *identity, std::string *reason) override {
    // After a rate change the hint about the rate tried would only mislead.
    return IdentifyConnectedSensor(link_, identity, reason, rateChanged_ ? nullptr : &target_);
  }
  SensorOutcome ReadSet(int memory, ParameterSet *set, std::string *reason) override {
    return ReadParameterSet(link_, memory, set, reason);
  }
  // The list of strings is left unnamed and untouched: this link kind adds nothing to it.
  SensorOutcome WriteSet(int memory, const ParameterSet &set, std::vector<std::string> *,
                         std::string *reason) override {
    return WriteParameterSet(link_, memory, set, reason);
  }
  SensorOutcome ReadFrame(MeasurementFrame *frame, std::string *reason) override {
    return ReadMeasurementFrame(link_, frame, reason);
  }
  SensorOutcome ReadCurves(int channel, ChannelCurves *curves, std::string *reason) override {
    return ReadTriggerCurves(link_, channel, curves, reason);
  }
  SensorOutcome ChangeBaudRate(int newIndex, std::string *reason) override {
    // Set before the attempt, so the hint is also withheld after a change that failed.
    rateChanged_ = true;
    return ChangeSensorBaudRate(link_, newIndex, reason);
  }
  void Close() override {
    // The flag makes repeated calls harmless, such as an explicit Close followed by the
    // destructor's.
    if (open_) CloseSensorLink(link_);
    open_ = false;
  }

 private:
  LinkTarget target_;
  LinkSession link_;
  bool open_ = false;
  bool rateChanged_ = false;
};

}  // namespace

std::unique_ptr<CommandSensor> MakeDirectSensor(const LinkTarget &target) {
  return std::make_unique<DirectSensor>(target);
}
