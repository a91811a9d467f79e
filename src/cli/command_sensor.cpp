// The direct link kind: kld7q's sensor calls on a session of the sensor's own.
#include "command_sensor.h"

namespace {

class DirectSensor : public CommandSensor {
 public:
  explicit DirectSensor(const LinkTarget &target) : target_(target) {}
  ~DirectSensor() override { Close(); }

  bool Open(std::string *reason) override {
    open_ = OpenSensorLink(link_, target_, reason);
    return open_;
  }
  bool Identify(SensorIdentity *identity, std::string *reason) override {
    // After a rate change the hint about the rate tried would only mislead.
    return IdentifyConnectedSensor(link_, identity, reason, rateChanged_ ? nullptr : &target_);
  }
  bool ReadSet(int memory, ParameterSet *set, std::string *reason) override {
    return ReadParameterSet(link_, memory, set, reason);
  }
  bool WriteSet(int memory, const ParameterSet &set, std::vector<std::string> *,
                std::string *reason) override {
    return WriteParameterSet(link_, memory, set, reason);
  }
  bool ReadFrame(MeasurementFrame *frame, std::string *reason) override {
    return ReadMeasurementFrame(link_, frame, reason);
  }
  bool ReadCurves(int channel, ChannelCurves *curves, std::string *reason) override {
    return ReadTriggerCurves(link_, channel, curves, reason);
  }
  bool ChangeBaudRate(int newIndex, std::string *reason) override {
    rateChanged_ = true;
    return ChangeSensorBaudRate(link_, newIndex, reason);
  }
  bool Stopped() const override { return LinkStopped(link_); }
  void Close() override {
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
