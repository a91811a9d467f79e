// kld7q monitor on a line whose sensors sit on both kinds of link, three over
// TCP and two on serial lines (pseudo-terminals, replies paced at the line's
// rate): each sensor's frames come from its own simulator (each reads a value
// of its own), its seq runs from 1 without a gap, a repeat or a reordering,
// neither kind starves the other, and every sensor's state is kept (retained on
// the broker). A TCP sensor that goes away and comes back continues its seq
// while the others go on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "broker.h"
#include "monitor_process.h"
#include "sim_process.h"
#include "temp_dir.h"

namespace {

constexpr char kPrefix[] = "plant/line7";
// Frames each sensor makes between checks: 2 s at the line's 20 Hz.
constexpr size_t kFrames = 40;

enum class Output { kJsonLines, kBroker };

struct LineCase {
  const char *name;
  Output output;
  bool tcpSensorAway;  // tcp2's simulator stopped, then started again on its port
};

void PrintTo(const LineCase &c, std::ostream *out) { *out << c.name; }

// One sensor of the line and the simulator now behind it.
struct LineSensor {
  std::string name;
  bool tcp;
  int value;  // what every measured value of its simulator reads (--still)
  std::unique_ptr<SimProcess> sim;

  std::string Firmware() const {
    return "T-VEN-KLD-7Q laser trigger sensor  FW 3.14  2026-11-02  SN 00" + std::to_string(value);
  }
  void StartSim(int tcpPort = 0) {
    std::vector<std::string> args = {"--still", std::to_string(value), "--firmware", Firmware()};
    if (tcpPort != 0) args.insert(args.end(), {"--tcp-port", std::to_string(tcpPort)});
    if (!tcp) args.push_back("--pace");
    sim = std::make_unique<SimProcess>(args);
  }
  // On a port below the range the system hands out to outgoing connections
  // (32768 up): while its simulator is away no connection out of this machine's
  // programs, the monitor's retries among them, can take the port meanwhile.
  void StartSimOnAPortOfItsOwn() {
    for (int tries = 0; tries < 100; ++tries) {
      StartSim(20000 + (getpid() + tries * 97) % 10000);
      if (sim->ok()) return;
    }
  }
  std::string Target() const {
    return tcp ? "127.0.0.1:" + std::to_string(sim->tcpPort()) : sim->ptyPath();
  }
};

struct SeenFrame {
  std::string sensor;
  long long seq;
  std::vector<int> values;
};

// The frames among lines: JSON lines of standard output name their sensor, a
// subscriber's lines ("<retained> <topic> <payload>") carry it in the topic.
std::vector<SeenFrame> FramesIn(const std::vector<std::string> &lines) {
  static const std::regex jsonLine(
      R"re(^\{"sensor":"([^"]+)","time":"[^"]+","seq":([0-9]+),"measValue":\[([0-9,]+)\])re");
  static const std::regex message(std::string("^[01] ") + kPrefix +
                                  R"re(/([^/ ]+)/frame \{"time":"[^"]+","seq":([0-9]+),)re"
                                  R"re("measValue":\[([0-9,]+)\])re");
  std::vector<SeenFrame> frames;
  for (const std::string &line : lines) {
    std::smatch m;
    if (!std::regex_search(line, m, jsonLine) && !std::regex_search(line, m, message)) continue;
    SeenFrame frame{m[1].str(), std::stoll(m[2].str()), {}};
    std::istringstream values(m[3].str());
    for (std::string v; std::getline(values, v, ',');) frame.values.push_back(std::stoi(v));
    frames.push_back(std::move(frame));
  }
  return frames;
}

std::vector<std::string> SplitLines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::map<std::string, std::vector<SeenFrame>> BySensor(const std::vector<SeenFrame> &frames) {
  std::map<std::string, std::vector<SeenFrame>> by;
  for (const SeenFrame &frame : frames) by[frame.sensor].push_back(frame);
  return by;
}

class MixedLinks : public testing::TestWithParam<LineCase> {
 protected:
  void SetUp() override {
    sensors_.push_back({"tcp1", true, 101, nullptr});
    sensors_.push_back({"tcp2", true, 102, nullptr});
    sensors_.push_back({"tcp3", true, 103, nullptr});
    sensors_.push_back({"pty1", false, 104, nullptr});
    sensors_.push_back({"pty2", false, 105, nullptr});
    for (LineSensor &s : sensors_) {
      if (s.name == "tcp2" && GetParam().tcpSensorAway)
        s.StartSimOnAPortOfItsOwn();
      else
        s.StartSim();
      ASSERT_TRUE(s.sim->ok()) << s.name;
    }
    if (broker()) {
      ASSERT_TRUE(broker_.Start(dir_.path().string()));
      ASSERT_TRUE(live_.Start(broker_.port(), std::string(kPrefix) + "/#"));
    }
    const std::string targets = dir_.file("line.txt");
    std::ofstream out(targets);
    for (const LineSensor &s : sensors_) out << s.name << " = " << s.Target() << "\n";
    out.close();
    std::vector<std::string> args = {"monitor", "--targets", targets, "--rate", "20"};
    if (broker())
      args.insert(args.end(),
                  {"--mqtt", broker_.url(), "--client-id", "mixed", "--topic-prefix", kPrefix});
    ASSERT_TRUE(monitor_.Start(args, dir_.path().string()));
  }

  bool broker() const { return GetParam().output == Output::kBroker; }
  LineSensor &Sensor(const std::string &name) {
    return *std::find_if(sensors_.begin(), sensors_.end(),
                         [&](const LineSensor &s) { return s.name == name; });
  }
  std::vector<std::string> Names(const std::string &without = {}) const {
    std::vector<std::string> names;
    for (const LineSensor &s : sensors_)
      if (s.name != without) names.push_back(s.name);
    return names;
  }

  std::vector<SeenFrame> Frames() {
    return FramesIn(broker() ? live_.Lines() : SplitLines(monitor_.Out()));
  }
  size_t Count(const std::string &sensor) {
    const auto frames = Frames();
    return std::count_if(frames.begin(), frames.end(),
                         [&](const SeenFrame &f) { return f.sensor == sensor; });
  }

  // Online with its simulator's firmware: the broker's state or the log's line.
  bool SaysOnline(const LineSensor &s) {
    const std::string fw = s.Firmware();
    if (!broker())
      return monitor_.Err().find(" " + s.name + ": online, firmware " + fw + "\n") !=
             std::string::npos;
    return !live_
                .WaitForText(std::string(kPrefix) + "/" + s.name +
                                 "/state {\"state\":\"online\",\"firmware\":\"" + fw + "\"",
                             0)
                .empty();
  }
  bool SaysOffline(const std::string &sensor) {
    if (!broker()) return monitor_.Err().find(" " + sensor + ": offline: ") != std::string::npos;
    return !live_
                .WaitForText(std::string(kPrefix) + "/" + sensor + "/state {\"state\":\"offline\"",
                             0)
                .empty();
  }

  // Each of sensors makes n more frames; while the slowest made its n none made
  // half as many again (all poll at one rate), so neither kind holds the other back.
  testing::AssertionResult EachMakes(const std::vector<std::string> &sensors, size_t n) {
    std::map<std::string, size_t> before, gained;
    for (const auto &[name, frames] : BySensor(Frames())) before[name] = frames.size();
    auto gains = [&] {
      gained.clear();
      auto by = BySensor(Frames());
      for (const std::string &name : sensors) gained[name] = by[name].size() - before[name];
      return std::all_of(sensors.begin(), sensors.end(),
                         [&](const std::string &name) { return gained[name] >= n; });
    };
    const bool made = WaitFor(gains, 60);
    std::ostringstream said;
    for (const auto &[name, count] : gained) said << " " << name << " +" << count;
    if (!made)
      return testing::AssertionFailure()
             << "not every sensor made " << n << " frames:" << said.str() << "\n"
             << monitor_.Err() << (broker() ? ReadAll(dir_.file("mosquitto.log")) : "");
    for (const auto &[name, count] : gained)
      if (2 * count > 3 * n + 4)
        return testing::AssertionFailure() << name << " ran away from the others:" << said.str();
    return testing::AssertionSuccess();
  }

  TempDir dir_;
  std::vector<LineSensor> sensors_;
  PrivateBroker broker_;
  Subscriber live_;
  MonitorProcess monitor_;
};

TEST_P(MixedLinks, EachSensorsFramesComeFromItsOwnSimulatorInOrderWithoutAGap) {
  for (const LineSensor &s : sensors_)
    ASSERT_TRUE(WaitFor([&] { return SaysOnline(s); })) << s.name << "\n" << monitor_.Err();
  ASSERT_TRUE(WaitFor([&] { return BySensor(Frames()).size() == sensors_.size(); }))
      << monitor_.Err();
  ASSERT_TRUE(EachMakes(Names(), kFrames));

  // tcp2's frames up to this seq come from its first simulator, the rest from the next.
  long long lastOfFirstSim = 1LL << 62;
  const int firstValue = Sensor("tcp2").value;
  if (GetParam().tcpSensorAway) {
    LineSensor &away = Sensor("tcp2");
    const int port = away.sim->tcpPort();
    away.sim.reset();
    ASSERT_TRUE(WaitFor([&] { return SaysOffline("tcp2"); })) << monitor_.Err();
    ASSERT_TRUE(EachMakes(Names("tcp2"), kFrames));
    lastOfFirstSim = static_cast<long long>(Count("tcp2"));
    away.value = 202;
    away.StartSim(port);
    ASSERT_TRUE(away.sim->ok());
    ASSERT_TRUE(WaitFor([&] { return SaysOnline(away); })) << monitor_.Err();
    ASSERT_TRUE(EachMakes(Names(), kFrames));
  }

  if (broker()) {
    // A reader that comes later finds every sensor online, from its current simulator.
    Subscriber late;
    ASSERT_TRUE(late.Start(broker_.port(), std::string(kPrefix) + "/+/state"));
    for (const LineSensor &s : sensors_) {
      const std::string retained = std::string("1 ") + kPrefix + "/" + s.name +
                                   "/state {\"state\":\"online\",\"firmware\":\"" + s.Firmware() +
                                   "\"";
      EXPECT_FALSE(
          late.WaitForLine([&](const std::string &l) { return l.rfind(retained, 0) == 0; }).empty())
          << retained;
    }
  }

  ASSERT_EQ(monitor_.Terminate(), 0) << monitor_.Err();
  // Every frame was published before the last state, so all are in once it is.
  if (broker()) {
    for (const LineSensor &s : sensors_)
      ASSERT_FALSE(live_
                       .WaitForText(std::string(kPrefix) + "/" + s.name +
                                    "/state {\"state\":\"offline\",\"reason\":\"monitor stopped\"")
                       .empty())
          << s.name << "\n"
          << monitor_.Err();
  }

  auto by = BySensor(Frames());
  for (const auto &[name, frames] : by)
    EXPECT_TRUE(std::any_of(sensors_.begin(), sensors_.end(),
                            [&](const LineSensor &s) { return s.name == name; }))
        << "frames of no sensor of the line: " << name;
  for (const LineSensor &s : sensors_) {
    SCOPED_TRACE(s.name);
    const std::vector<SeenFrame> &frames = by[s.name];
    ASSERT_FALSE(frames.empty());
    size_t ofCurrentSim = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
      const long long seq = frames[i].seq;
      ASSERT_EQ(seq, static_cast<long long>(i + 1))
          << "seq " << seq << " where " << i + 1 << " was due: a gap, a repeat or out of order";
      const int value = s.name == "tcp2" && seq <= lastOfFirstSim ? firstValue : s.value;
      ASSERT_EQ(frames[i].values, std::vector<int>(9, value)) << "frame " << seq;
      ofCurrentSim += value == s.value ? 1 : 0;
    }
    // No frame without a measurement its simulator answered: at most the one the
    // stop cut short went unreported.
    std::string asked;
    ASSERT_TRUE(s.sim->query("count 8", asked));
    EXPECT_GE(std::stoul(asked), ofCurrentSim);
    EXPECT_LE(std::stoul(asked), ofCurrentSim + 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, MixedLinks,
    testing::Values(LineCase{"JsonLines", Output::kJsonLines, false},
                    LineCase{"Broker", Output::kBroker, false},
                    LineCase{"BrokerTcpSensorAwayAndBack", Output::kBroker, true}),
    [](const testing::TestParamInfo<LineCase> &info) { return std::string(info.param.name); });

}  // namespace
