// kld7q-soak: the real window streams from kld7q-sim over TCP and over a paced
// pseudo-terminal while every fault kind of the simulator is switched on at run
// time, with GET, SEND and DATA in between. Watches the tool's answers, memory and
// CPU, prints a table, and fails when a fault is not recovered from, the tool hangs
// or crashes, or its memory grows after warm-up.
//   kld7q-soak [minutes, default 10]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "driven_tool.h"
#include "simulated_sensor.h"

namespace {

constexpr int kAnswerMs = 2000;       // an answer later than this is a hang
constexpr int kOperationMs = 20000;   // the longest documented wait of a command (3 tries and more)
constexpr double kWarmUpShare = 0.3;  // of each phase
constexpr long kMemoryGrowthKb = 3072;  // allowed after warm-up
const char *const kRecovered = "Parameter-frame received! - Line Ok!";

enum class Operation { kRun, kGet, kSend, kData, kConnect };
const char *OperationName(Operation op) {
  switch (op) {
    case Operation::kRun:
      return "RUN";
    case Operation::kGet:
      return "GET";
    case Operation::kSend:
      return "SEND";
    case Operation::kData:
      return "DATA";
    case Operation::kConnect:
      return "TRY TO CONNECT";
  }
  return "?";
}

struct FaultPlan {
  const char *kind;
  Operation op;  // the command whose reply it spoils
  int code;      // that reply's request code
};

// Every fault kind of the simulator, each on a command whose reply it can spoil.
const FaultPlan kFaults[] = {
    {"no-reply", Operation::kGet, 2},
    {"late-reply", Operation::kRun, 8},
    {"bad-header-crc", Operation::kData, 9},
    {"bad-payload-crc", Operation::kGet, 2},
    {"error-1", Operation::kRun, 8},
    {"error-2", Operation::kSend, 1},
    {"short-payload", Operation::kData, 9},
    {"huge-length", Operation::kRun, 8},
    {"drop", Operation::kGet, 2},
    {"short-firmware", Operation::kConnect, 7},
    {"other-type", Operation::kConnect, 7},
    {"pieces", Operation::kRun, 8},
    {"short-frame", Operation::kRun, 8},
    {"zero-length-param", Operation::kGet, 2},
};
constexpr int kFaultCount = sizeof kFaults / sizeof kFaults[0];

struct FaultTally {
  int injected = 0;
  int recovered = 0;
  int reconnects = 0;  // recoveries that needed TRY TO CONNECT
  std::set<std::string> texts;
};

struct Phase {
  std::string name;
  int rounds = 0;
  std::map<std::string, int> operations;
  int hangs = 0;
  double slowestAnswerMs = 0;
  int crashes = 0;
  long memoryWarmKb = -1, memoryEndKb = -1, memoryStartKb = -1;
  double cpuShare = 0;
  double idleCpuShare = -1;
  bool closedCleanly = false;
  std::string error;
};

void Sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

class Soak {
 public:
  Soak(DrivenTool &tool, SimProcess &sim, Phase &phase, const char *link,
       std::map<std::string, FaultTally> &tally)
      : tool_(tool), sim_(sim), phase_(phase), link_(link), tally_(tally) {}

  // Asks and times the answer; a late or missing answer is a hang.
  bool Ask(const std::string &command, std::string &answer) {
    const double asked = WallSeconds();
    const bool answered = tool_.Ask(command, answer, kAnswerMs);
    const double ms = (WallSeconds() - asked) * 1e3;
    if (!answered && answer.rfind("ERR", 0) != 0) {
      ++phase_.hangs;
      std::fprintf(stderr, "kld7q-soak: no answer to \"%s\" within %d ms\n", command.c_str(),
                   kAnswerMs);
      tool_.Resync(kOperationMs);  // the late answer must not pass for the next one
      phase_.slowestAnswerMs = std::max(phase_.slowestAnswerMs, (WallSeconds() - asked) * 1e3);
      return false;
    }
    phase_.slowestAnswerMs = std::max(phase_.slowestAnswerMs, ms);
    return answered;
  }
  bool Ask(const std::string &command) {
    std::string answer;
    return Ask(command, answer);
  }
  std::string Status(const char *control = "STATUS") {
    std::string text;
    Ask(std::string("value ") + control, text);
    return text;
  }
  // Keeps asking while waiting, so a tool that stops answering is seen at once.
  void Watch(double seconds) {
    const double until = WallSeconds() + seconds;
    while (WallSeconds() < until) {
      Ask("ping");
      Sleep(0.1);
    }
  }
  bool WaitDone(const std::string &control, int timeoutMs = kOperationMs) {
    const double until = WallSeconds() + timeoutMs / 1000.0;
    while (WallSeconds() < until) {
      if (tool_.WaitDone(control, 100)) return true;
      if (!Ask("ping") && tool_.Crashed()) return false;
    }
    return false;
  }
  bool Click(const std::string &control) {
    tool_.ForgetDone(control);
    return Ask("click " + control);
  }
  bool ClickAndWait(const std::string &control) { return Click(control) && WaitDone(control); }

  // One command as an operator gives it; the status line it left.
  std::string Perform(Operation op, bool sendWhileRunning = false) {
    ++phase_.operations[OperationName(op)];
    switch (op) {
      case Operation::kRun: {
        if (!Click("RUN")) return "(RUN not clicked)";
        Watch(0.5);
        if (sendWhileRunning) Click("SEND");  // written by the loop after its exchange
        if (tool_.WaitDone("RUN", 800)) {     // ended by itself: a failed exchange
          const std::string text = Status();
          ClickAndWait("STOP");
          return text;
        }
        if (!Click("STOP") || !WaitDone("RUN")) return "(RUN did not stop)";
        WaitDone("STOP");
        if (sendWhileRunning) WaitDone("SEND");
        return Status();
      }
      case Operation::kGet:
        return ClickAndWait("GET") ? Status() : "(GET did not end)";
      case Operation::kSend:
        return ClickAndWait("SEND") ? Status() : "(SEND did not end)";
      case Operation::kData:
        return ClickAndWait("DATA") ? Status() : "(DATA did not end)";
      case Operation::kConnect: {
        std::string dimmed;
        Ask("value CONNECT", dimmed);
        if (dimmed != "1" && !ClickAndWait("CONNECT")) return "(CONNECT not clicked)";
        if (!ClickAndWait("TRY")) return "(TRY TO CONNECT did not end)";
        return Status("CONN_STATUS");
      }
    }
    return "";
  }

  // TRY TO CONNECT and ACCEPT (or DISCARD when the sensor was not accepted).
  void Reconnect() {
    Perform(Operation::kConnect);
    std::string dimmed;
    Ask("dimmed ACCEPT", dimmed);
    ClickAndWait(dimmed == "0" ? "ACCEPT" : "DISCARD");
  }

  bool Recovered() { return Perform(Operation::kGet) == kRecovered; }

  void Round(int faultIndex) {
    static const Operation kClean[] = {Operation::kRun, Operation::kGet, Operation::kSend,
                                       Operation::kData};
    Perform(kClean[phase_.rounds % 4], true);
    const FaultPlan &fault = kFaults[faultIndex];
    FaultTally &t = tally_[std::string(fault.kind) + "/" + link_];
    sim_.command(std::string("fault ") + fault.kind + " 1 " + std::to_string(fault.code));
    ++t.injected;
    t.texts.insert(Perform(fault.op));
    sim_.command("clear");
    if (fault.op == Operation::kConnect) Reconnect();
    // A late reply arrives after its command has given up: let it land first.
    Watch(std::string(fault.kind) == "late-reply" ? 3.0 : 0.2);
    bool recovered = Recovered();
    if (!recovered) {
      Reconnect();
      recovered = Recovered();
      if (recovered) ++t.reconnects;
    }
    if (recovered)
      ++t.recovered;
    else
      std::fprintf(stderr, "kld7q-soak: %s: no recovery after %s (status \"%s\")\n",
                   phase_.name.c_str(), fault.kind, Status().c_str());
    ++phase_.rounds;
  }

 private:
  DrivenTool &tool_;
  SimProcess &sim_;
  Phase &phase_;
  const char *link_;
  std::map<std::string, FaultTally> &tally_;
};

long Median(std::vector<long> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// One link for `seconds`, every fault kind in turn.
void RunPhase(Phase &phase, bool tcp, double seconds, std::map<std::string, FaultTally> &tally) {
  int faultIndex = 0;
  std::vector<std::string> options = {"--baud-index", "4"};
  if (!tcp) options.push_back("--pace");
  SimProcess sim(options);
  if (!sim.ok()) {
    phase.error = "kld7q-sim did not start";
    return;
  }
  char pattern[] = "/tmp/kld7q-soak-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    phase.error = "no temporary folder";
    return;
  }
  const std::string folder = pattern;
  ToolSetup setup;
  setup.tcp = tcp;
  setup.tcpPort = sim.tcpPort();
  setup.ptyPath = sim.ptyPath();
  setup.baudIndex = 4;
  DrivenTool tool;
  if (!PrepareToolFolder(folder, setup) || !tool.Start(folder)) {
    phase.error = "the tool did not start";
    std::filesystem::remove_all(folder);
    return;
  }
  const double started = WallSeconds();
  const double cpuStarted = ProcessCpuSeconds(tool.pid());
  phase.memoryStartKb = ResidentMemoryKb(tool.pid());
  std::vector<long> warm, late;
  Soak soak(tool, sim, phase, tcp ? "TCP" : "pty", tally);
  // At least one round of every kind, however short the phase.
  while (WallSeconds() - started < seconds || phase.rounds < kFaultCount) {
    soak.Round(faultIndex);
    faultIndex = (faultIndex + 1) % kFaultCount;
    if (tool.Crashed()) {
      ++phase.crashes;
      break;
    }
    const long rss = ResidentMemoryKb(tool.pid());
    const double elapsed = WallSeconds() - started;
    if (elapsed < seconds * kWarmUpShare)
      warm.push_back(rss);
    else
      late.push_back(rss);
  }
  if (!phase.crashes) {
    phase.cpuShare = (ProcessCpuSeconds(tool.pid()) - cpuStarted) / (WallSeconds() - started);
    const double idleCpu = ProcessCpuSeconds(tool.pid()), idleWall = WallSeconds();
    Sleep(2);
    phase.idleCpuShare = (ProcessCpuSeconds(tool.pid()) - idleCpu) / (WallSeconds() - idleWall);
    // The warm level is where memory settled after warm-up; the end, the last rounds.
    phase.memoryWarmKb = warm.empty() ? -1 : warm.back();
    if (late.size() > 3) late.erase(late.begin(), late.end() - 3);
    phase.memoryEndKb = Median(late);
    phase.closedCleanly = tool.Close(10000) && !tool.Crashed();
  }
  std::filesystem::remove_all(folder);
}

}  // namespace

int main(int argc, char **argv) {
  const double minutes = argc > 1 ? std::atof(argv[1]) : 10.0;
  if (!(minutes > 0)) {
    std::fprintf(stderr, "usage: kld7q-soak [minutes]\n");
    return 2;
  }
  std::map<std::string, FaultTally> tally;
  Phase phases[2];
  phases[0].name = "TCP loopback";
  phases[1].name = "terminal paced at 115200";
  for (int i = 0; i < 2; ++i) {
    std::fprintf(stderr, "kld7q-soak: %s for %.1f min ...\n", phases[i].name.c_str(), minutes / 2);
    RunPhase(phases[i], i == 0, minutes * 30, tally);
  }

  bool failed = false;
  std::printf("soak: %.1f min, Qt platform %s, machine load %.2f on %ld CPUs\n\n", minutes,
              DrivenTool::Platform(), LoadAverage(), sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("%-26s %6s %-30s %5s %9s %7s %9s %12s %6s %6s\n", "link", "rounds",
              "commands RUN/GET/SEND/DATA/TRY", "hangs", "slowest", "crashes", "memory kB",
              "start>warm>end", "CPU", "idle");
  for (Phase &p : phases) {
    if (!p.error.empty()) {
      std::printf("%-26s failed: %s\n", p.name.c_str(), p.error.c_str());
      failed = true;
      continue;
    }
    char commands[64];
    std::snprintf(commands, sizeof commands, "%d/%d/%d/%d/%d", p.operations["RUN"],
                  p.operations["GET"], p.operations["SEND"], p.operations["DATA"],
                  p.operations["TRY TO CONNECT"]);
    char memory[64];
    std::snprintf(memory, sizeof memory, "%ld>%ld>%ld", p.memoryStartKb, p.memoryWarmKb,
                  p.memoryEndKb);
    const bool grew = p.memoryWarmKb > 0 && p.memoryEndKb > p.memoryWarmKb + kMemoryGrowthKb;
    std::printf("%-26s %6d %-30s %5d %6.0f ms %7d %22s%s %5.1f%% %5.2f%%\n", p.name.c_str(),
                p.rounds, commands, p.hangs, p.slowestAnswerMs, p.crashes, memory,
                grew ? " GREW" : "", 100 * p.cpuShare, 100 * p.idleCpuShare);
    if (p.hangs || p.crashes || grew || !p.closedCleanly) failed = true;
    if (!p.crashes && !p.closedCleanly) std::printf("  the window did not close cleanly\n");
  }

  std::printf("\n%-18s %-4s %-15s %8s %9s %10s  %s\n", "fault", "link", "spoils reply of",
              "injected", "recovered", "reconnects", "status text seen");
  int injected = 0, recovered = 0;
  for (const FaultPlan &f : kFaults) {
    for (const char *link : {"TCP", "pty"}) {
      const FaultTally &t = tally[std::string(f.kind) + "/" + link];
      std::string texts;
      for (const std::string &text : t.texts)
        texts += (texts.empty() ? "\"" : " | \"") + text + "\"";
      std::printf("%-18s %-4s %-15s %8d %9d %10d  %s\n", f.kind, link, OperationName(f.op),
                  t.injected, t.recovered, t.reconnects, texts.c_str());
      injected += t.injected;
      recovered += t.recovered;
      // Every kind on every link, and each one recovered from.
      if (t.injected == 0 || t.recovered < t.injected) failed = true;
    }
  }
  std::printf("%-18s %-4s %-15s %8d %9d\n\n", "all", "", "", injected, recovered);
  std::printf("%s\n", failed ? "SOAK FAILED" : "soak passed");
  return failed ? 1 : 0;
}
