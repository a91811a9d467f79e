// What the least program doing the monitor's work costs: the sensor exchanges
// alone, and the broker publishes alone. Plain POSIX and libmosquitto, so the
// figures say what the kernel and the library cost, not what our code does.
#pragma once

#include <chrono>
#include <csignal>
#include <map>
#include <string>
#include <vector>

namespace floorbench {

using Clock = std::chrono::steady_clock;

extern volatile std::sig_atomic_t stopSignal;

// "--name value" pairs and bare flags, checked against what a mode takes.
class Arguments {
 public:
  // False, with *error set, on an unknown option or one without its value.
  bool Parse(int argc, char **argv, const std::vector<std::string> &valued,
             const std::vector<std::string> &flags, std::string *error);
  bool Has(const std::string &name) const { return values_.count(name) != 0; }
  std::string Text(const std::string &name, const std::string &fallback) const;
  // The number given (or the fallback), within [low, high]; false with *error set if not.
  bool Number(const std::string &name, double fallback, double low, double high, double *out,
              std::string *error) const;

 private:
  std::map<std::string, std::string> values_;
};

// CPU seconds (user + system) of the calling thread or of the whole process.
double ThreadCpuSeconds();
double ProcessCpuSeconds();
double Seconds(Clock::duration d);

// Ends the run early on SIGINT or SIGTERM; a closed stdout is an error, not a signal.
void InstallSignals();

// Writes the report; false when it could not be written (a full disk, a closed pipe).
bool Finish(const std::string &text);

int Exchange(int argc, char **argv);
int Publish(int argc, char **argv);

}  // namespace floorbench
