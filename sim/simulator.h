// The simulator's event loop: a loopback TCP server and a pseudo-terminal, both
// read and written without blocking from one poll loop, replies scheduled by time.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "faults.h"
#include "frame.h"
#include "options.h"
#include "sensor.h"

namespace sim {

// Seconds on the monotonic clock, on which every reply is due.
double Now();

class Simulator {
 public:
  explicit Simulator(const Options &options);
  ~Simulator();
  Simulator(const Simulator &) = delete;
  Simulator &operator=(const Simulator &) = delete;

  // Opens the TCP server and the terminal and prints where they are, then READY
  // unless told not to (the last of many sensors says it for all).
  bool Start(bool announceReady = true);
  // One of many sensors in a process, not the first: no control lines, stop
  // signals left to the first, ends when stopFd becomes readable.
  void Follow(int stopFd) {
    follower_ = true;
    controlOpen_ = false;
    stopFd_ = stopFd;
  }
  // Serves until SIGTERM/SIGINT, "quit" or the end of a piped standard input.
  int Run();

  // A follower served from a thread shared with other followers: its server and
  // client descriptors join that thread's epoll set, their events come back
  // through OnReady with the tag they were registered under.
  void Attach(int epollFd);
  void OnReady(uint64_t tag, uint32_t events);
  // Drops stale half requests, releases due replies and writes what the line
  // takes; returns when it next needs a turn without input (-1: never).
  double Service();
  static Simulator *FromTag(uint64_t tag);

 private:
  struct Pending {
    double due = 0;
    Bytes bytes;
    bool drop = false;      // close the connection at this point instead
    int switchBaudTo = -1;  // after these bytes
  };
  struct Channel {
    const char *name = "";
    int fd = -1;
    bool isPty = false;
    RequestParser parser;
    std::deque<Pending> pending;  // in due order
    Bytes out;                    // due bytes the line has not taken yet
    double lineFreeAt = 0;        // when the last scheduled reply is out
  };

  bool OpenTcpServer();
  bool OpenPty();
  void AcceptClient();
  void CloseClient(const char *why);
  void ReadChannel(Channel &channel);
  bool LineSpeedMatches() const;
  void HandleRequest(Channel &channel, const Request &request);
  void Schedule(Channel &channel, const ReplyPlan &plan);
  void ReleaseDue(Channel &channel, double now);
  // Drops a stale half request, releases what is due and writes what the line takes.
  void ServeChannel(Channel &channel, double now);
  void Flush(Channel &channel);
  void ReadControl();
  void HandleControlLine(const std::string &line);
  void Answer(const std::string &text);
  double NextDeadline() const;
  void Watch(int op, int fd, uint64_t tag, bool out);
  void WatchOutput();

  Options options_;
  Sensor sensor_;
  Fault fault_;
  uint64_t requestCount_[256] = {};  // requests taken, by code
  int delayMs_;
  double startedAt_;
  bool quit_ = false;

  int listenFd_ = -1;
  int tcpPort_ = 0;
  Channel tcp_;
  Channel pty_;
  int ptySlaveFd_ = -1;  // held open so the tool's open/close cycles never hang up the line
  std::string ptyPath_;

  bool follower_ = false;
  int stopFd_ = -1;
  int epollFd_ = -1;          // when attached to a shared thread
  bool watchingOut_ = false;  // the client's EPOLLOUT is asked for
  bool controlOpen_ = true;
  bool quitOnControlEof_ = false;
  std::string controlBuffer_;
};

}  // namespace sim
