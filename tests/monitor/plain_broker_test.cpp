// The monitor's own MQTT connection against a scripted broker on loopback: what
// no real broker here sends (an MQTT 3.1.1 answer, bytes that are no packet)
// ends in the right words, and a retry only where one can help.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "broker.h"
#include "loopback_listener.h"
#include "running_monitor.h"
#include "temp_dir.h"

namespace {

// Accepts connections on a free loopback port; answers each one's first packet
// (its CONNECT) with reply, then keeps it open until the peer closes. Given a
// keep-alive, it holds the client to it as a broker does: answers its pings and
// closes a connection quiet for one and a half times that.
class ScriptedBroker {
 public:
  explicit ScriptedBroker(std::string reply, int keepAliveMs = 0)
      : reply_(std::move(reply)), keepAliveMs_(keepAliveMs) {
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
  int pings() const { return pings_; }
  int keepAliveClosed() const { return keepAliveClosed_; }

 private:
  void Serve() {
    int client = -1;
    std::string in;
    bool answered = false;
    auto heard = std::chrono::steady_clock::now();
    while (!done_) {
      if (client >= 0 && keepAliveMs_ > 0 &&
          std::chrono::steady_clock::now() - heard >
              std::chrono::milliseconds(keepAliveMs_ * 3 / 2)) {
        ++keepAliveClosed_;
        close(client);
        client = -1;
      }
      pollfd fds[2] = {{listener_, POLLIN, 0}, {client, POLLIN, 0}};
      if (poll(fds, client >= 0 ? 2 : 1, 10) <= 0) continue;
      if ((fds[0].revents & POLLIN) != 0) {
        if (client >= 0) close(client);
        client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) ++connections_;
        in.clear();
        answered = false;
        continue;
      }
      char bytes[4096];
      const ssize_t n = recv(client, bytes, sizeof bytes, 0);
      if (n <= 0) {
        close(client);
        client = -1;
        continue;
      }
      in.append(bytes, static_cast<size_t>(n));
      heard = std::chrono::steady_clock::now();
      for (size_t length; (length = PacketLength(in)) > 0; in.erase(0, length)) {
        const auto type = static_cast<unsigned char>(in[0]);
        if (!answered) {
          answered = true;
          (void)!send(client, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        } else if (type == 0xC0) {
          ++pings_;
          if (keepAliveMs_ > 0) (void)!send(client, "\xD0\x00", 2, MSG_NOSIGNAL);
        } else if ((type & 0xF6) == 0x32 && keepAliveMs_ > 0) {
          // A PUBLISH at QoS 1: its packet id follows the topic.
          const size_t header = length - RemainingLength(in);
          if (header + 2 <= length) {
            const size_t topic = (static_cast<unsigned char>(in[header]) << 8) |
                                 static_cast<unsigned char>(in[header + 1]);
            if (header + 2 + topic + 2 <= length) {
              const std::string puback =
                  std::string("\x40\x02", 2) + in.substr(header + 2 + topic, 2);
              (void)!send(client, puback.data(), puback.size(), MSG_NOSIGNAL);
            }
          }
        }
      }
    }
    if (client >= 0) close(client);
  }

  // The length of the whole first packet in bytes, 0 while it is incomplete.
  static size_t PacketLength(const std::string &bytes) {
    size_t remaining = 0;
    for (size_t i = 1; i < bytes.size() && i <= 4; ++i) {
      const auto byte = static_cast<unsigned char>(bytes[i]);
      remaining |= static_cast<size_t>(byte & 0x7F) << (7 * (i - 1));
      if ((byte & 0x80) == 0) return bytes.size() >= 1 + i + remaining ? 1 + i + remaining : 0;
    }
    return 0;
  }
  // The first packet's body length (it is complete).
  static size_t RemainingLength(const std::string &bytes) {
    size_t remaining = 0;
    for (size_t i = 1; i <= 4; ++i) {
      const auto byte = static_cast<unsigned char>(bytes[i]);
      remaining |= static_cast<size_t>(byte & 0x7F) << (7 * (i - 1));
      if ((byte & 0x80) == 0) break;
    }
    return remaining;
  }

  std::string reply_;
  int keepAliveMs_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> done_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> pings_{0};
  std::atomic<int> keepAliveClosed_{0};
};

// A CONNACK that accepts and sets the keep-alive to one second.
const std::string kConnackKeepAliveOne("\x20\x06\x00\x00\x03\x13\x00\x01", 8);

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
    testing::Values(
        Script{"Mqtt311Broker", std::string("\x20\x02\x00\x01", 4),
               "broker: refused by URL: the broker does not speak MQTT 5", false},
        Script{"NoPacketAfterTheConnack", std::string("\x20\x03\x00\x00\x00\x00\x00", 7),
               "broker: connection to URL lost: Malformed packet", true},
        Script{"ASecondConnack", std::string("\x20\x03\x00\x00\x00\x20\x03\x00\x00\x00", 10),
               "broker: connection to URL lost: ", true},
        Script{"PingUnanswered", kConnackKeepAliveOne,
               "broker: connection to URL lost: No answer to the keep-alive ping", true}),
    [](const testing::TestParamInfo<Script> &info) { return std::string(info.param.name); });

// The keep-alive the broker sets holds a quiet connection (a frame every five
// seconds): a ping at its pace, not at the network thread's round, so the
// broker never finds it quiet for too long.
TEST(MonitorScriptedBrokerKeepAlive, PingsAtTheBrokersPaceKeepTheConnection) {
  TempDir dir;
  ScriptedBroker broker(kConnackKeepAliveOne, 1000);
  ASSERT_NE(broker.port(), 0);
  RunningMonitor monitor(WithBroker(Options({"s1"}, 0.2), broker.url(), "test-keepalive"),
                         dir.path().string());
  ASSERT_TRUE(WaitFor([&] { return broker.pings() >= 4; }, 20)) << monitor.Log();
  EXPECT_EQ(broker.keepAliveClosed(), 0) << monitor.Log();
  EXPECT_EQ(broker.connections(), 1) << monitor.Log();
  EXPECT_EQ(monitor.Log().find("lost"), std::string::npos) << monitor.Log();
}

}  // namespace
