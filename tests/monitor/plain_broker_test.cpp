// The monitor's own MQTT connection against a scripted broker on loopback: what
// no real broker here sends (an MQTT 3.1.1 answer, bytes that are no packet)
// ends in the right words, and a retry only where one can help.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "broker.h"
#include "loopback_listener.h"
#include "running_monitor.h"
#include "temp_dir.h"

namespace {

// Accepts connections on a free loopback port; answers each one's first bytes
// (its CONNECT) with reply, then keeps it open until the peer closes.
class ScriptedBroker {
 public:
  explicit ScriptedBroker(std::string reply) : reply_(std::move(reply)) {
    listener_ = ListenOnLoopback(&port_);
    if (listener_ < 0) return;
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedBroker() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
  }
  int port() const { return port_; }
  std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }
  int connections() const { return connections_; }

 private:
  void Serve() {
    int client = -1;
    while (!done_) {
      pollfd fds[2] = {{listener_, POLLIN, 0}, {client, POLLIN, 0}};
      if (poll(fds, client >= 0 ? 2 : 1, 50) <= 0) continue;
      if ((fds[0].revents & POLLIN) != 0) {
        if (client >= 0) close(client);
        client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) ++connections_;
        answered_ = false;
        continue;
      }
      char bytes[4096];
      const ssize_t n = recv(client, bytes, sizeof bytes, 0);
      if (n <= 0) {
        close(client);
        client = -1;
      } else if (!answered_) {
        answered_ = true;
        (void)!send(client, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      }
    }
    if (client >= 0) close(client);
  }

  std::string reply_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> done_{false};
  std::atomic<int> connections_{0};
  bool answered_ = false;
};

struct Script {
  const char *name;
  std::string reply;
  std::string said;  // after "broker: " and the broker's address
  bool retried;
};

void PrintTo(const Script &script, std::ostream *out) { *out << script.name; }

class MonitorScriptedBroker : public testing::TestWithParam<Script> {};

TEST_P(MonitorScriptedBroker, SaysWhatWentWrongAndRetriesOnlyWhereItHelps) {
  const Script &script = GetParam();
  TempDir dir;
  ScriptedBroker broker(script.reply);
  ASSERT_NE(broker.port(), 0);
  RunningMonitor monitor(WithBroker(Options({"s1"}, 20), broker.url(), "test-scripted"),
                         dir.path().string());
  const std::string said = script.said.substr(0, script.said.find("URL")) + broker.url() +
                           script.said.substr(script.said.find("URL") + 3);
  ASSERT_TRUE(WaitFor([&] { return monitor.Log().find(said) != std::string::npos; }, 20))
      << monitor.Log();
  if (script.retried) {
    EXPECT_TRUE(WaitFor([&] { return broker.connections() >= 2; }, 20)) << monitor.Log();
  } else {
    // Refused for good: no second try, and the run fails.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(broker.connections(), 1) << monitor.Log();
    EXPECT_EQ(monitor.Stop(), 1) << monitor.Log();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, MonitorScriptedBroker,
    testing::Values(Script{"Mqtt311Broker", std::string("\x20\x02\x00\x01", 4),
                           "broker: refused by URL: the broker does not speak MQTT 5", false},
                    Script{"NoPacketAfterTheConnack",
                           std::string("\x20\x03\x00\x00\x00\x00\x00", 7),
                           "broker: connection to URL lost: Malformed packet", true},
                    Script{"ASecondConnack",
                           std::string("\x20\x03\x00\x00\x00\x20\x03\x00\x00\x00", 10),
                           "broker: connection to URL lost: ", true}),
    [](const testing::TestParamInfo<Script> &info) { return std::string(info.param.name); });

}  // namespace
