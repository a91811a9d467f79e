// The monitor's gateway: each watched sensor on a TCP port of its own, speaking
// the sensor's own frame protocol, so the window, kld7q --tcp and any other
// client reach a sensor that the monitor holds. A client's request becomes a
// job of that sensor's line queue, served between the monitor's polls; the
// reply goes back to that client only, byte for byte as the sensor sent it.
//
// The sensor's protocol has no authentication: whoever reaches a port may write
// the sensor (unless the monitor is read-only), so the ports bind to 127.0.0.1
// unless another address is named.
//
// One thread serves every port and client with poll(2); replies from the
// pollers and Stop wake it at once through an eventfd. A poller sends a reply
// to its client itself when the socket takes it at once, and leaves the rest
// to the gateway's thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

class LineQueue;
class MonitorLog;

class Gateway {
 public:
  static constexpr int kClientsPerPort = 8;
  // A request that has not started on the line by then is no use to its client,
  // which has given up on it (kld7q waits 1.5 s for a reply).
  static constexpr double kJobDeadlineSeconds = 2.0;
  // Noise in a row (no request between) after which a client is dropped.
  static constexpr size_t kNoiseLimit = 4096;

  explicit Gateway(MonitorLog &log);
  // Stops.
  ~Gateway();
  Gateway(const Gateway &) = delete;
  Gateway &operator=(const Gateway &) = delete;

  // Listens for sensor i (names[i], for the log) on address (numeric, IPv4 or
  // IPv6: no name is looked up) at port basePort + i; basePort 0 takes a free
  // port for each. False with a one-line reason, and nothing stays bound.
  bool Bind(const std::string &address, int basePort, const std::vector<std::string> &names,
            std::string *error);
  // Where sensor i is served, as clients name it: "127.0.0.1:17001", "[::1]:17001".
  const std::string &Address(int sensor) const;

  // Serves sensor i's clients through *queues[i] until Stop. The queues must
  // stay until Stop has returned; jobs still waiting in them may run or be
  // refused later, and their replies are then thrown away.
  void Start(const std::vector<LineQueue *> &queues);
  // Closes every client and port; jobs of theirs still waiting are forgotten.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
