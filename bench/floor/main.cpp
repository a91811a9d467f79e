// kld7q-floor: the least a poll-and-publish loop costs on this machine.
//   kld7q-floor exchange --targets FILE --rate HZ --seconds S [--threads N] [--warm-up S] [--json]
//   kld7q-floor publish --broker HOST:PORT --rate MSGS_PER_S --seconds S [--qos 0|1]
//                       [--payload-bytes B] [--topics N] [--client libmosquitto|bare]
//                       [--warm-up S] [--json]
// Each prints what it achieved and its own CPU over the measured window.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "floor.h"

namespace floorbench {

// Zero while the run should go on, otherwise the number of the signal that came. The loops of both
// modes poll it, and reports use it to mark a run as interrupted.
volatile std::sig_atomic_t stopSignal = 0;

namespace {
// Storing to a sig_atomic_t is all that happens in signal context; the loops do the actual
// stopping.
void OnStop(int signal) { stopSignal = signal; }

double TimevalSeconds(const timeval &t) { return t.tv_sec + t.tv_usec / 1e6; }

double CpuOf(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return TimevalSeconds(usage.ru_utime) + TimevalSeconds(usage.ru_stime);
}
}  // namespace

// Expects the arguments after the mode, without the program name. An option given twice keeps its
// last value.
bool Arguments::Parse(int argc, char **argv, const std::vector<std::string> &valued,
                      const std::vector<std::string> &flags, std::string *error) {
  auto among = [](const std::vector<std::string> &names, const std::string &name) {
    for (const std::string &n : names)
      if (n == name) return true;
    return false;
  };
  for (int i = 0; i < argc; ++i) {
    const std::string name = argv[i];
    if (among(flags, name)) {
      values_[name] = "";
    } else if (among(valued, name)) {
      // Whatever follows is taken as the value, even if it begins with dashes, so a negative
      // number reaches Number and is judged by its range there.
      if (i + 1 >= argc) {
        *error = name + " needs a value";
        return false;
      }
      values_[name] = argv[++i];
    } else {
      *error = "unknown option '" + name + "'";
      return false;
    }
  }
  return true;
}

std::string Arguments::Text(const std::string &name, const std::string &fallback) const {
  const auto it = values_.find(name);
  return it == values_.end() ? fallback : it->second;
}

// The fallback is returned as it is, without a range check. *out is left alone on failure.
bool Arguments::Number(const std::string &name, double fallback, double low, double high,
                       double *out, std::string *error) const {
  const auto it = values_.find(name);
  if (it == values_.end()) {
    *out = fallback;
    return true;
  }
  char *end = nullptr;
  // strtod reports overflow through errno and does not clear it on success, so an older error
  // would otherwise count against a good number. The empty string needs its own test, since it
  // leaves `end` at the terminator just as a full parse does; isfinite turns away "nan" and "inf".
  errno = 0;
  const double value = std::strtod(it->second.c_str(), &end);
  if (it->second.empty() || *end != '\0' || errno != 0 || !std::isfinite(value) || value < low ||
      value > high) {
    char range[128];
    std::snprintf(range, sizeof range, "%g to %g", low, high);
    *error = name + " takes a number from " + range + ", not '" + it->second + "'";
    return false;
  }
  *out = value;
  return true;
}

double ThreadCpuSeconds() { return CpuOf(RUSAGE_THREAD); }
double ProcessCpuSeconds() { return CpuOf(RUSAGE_SELF); }
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void InstallSignals() {
  // The flags stay zero, so SA_RESTART is off and a blocking poll returns with EINTR instead of
  // sleeping on after the signal.
  struct sigaction stop {};
  stop.sa_handler = OnStop;
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
  // With SIGPIPE ignored, writing to a closed pipe returns an error that Finish can report instead
  // of killing the process.
  signal(SIGPIPE, SIG_IGN);
}

bool Finish(const std::string &text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  // fwrite may only have filled the buffer. The flush brings out a full disk or closed pipe, so it
  // has to run even if fwrite looked fine.
  if (std::fflush(stdout) != 0 || !written) {
    std::fprintf(stderr, "kld7q-floor: cannot write the report: %s\n", std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace floorbench

int main(int argc, char **argv) {
  const char *usage =
      "usage: kld7q-floor exchange --targets FILE --rate HZ --seconds S [--threads N]\n"
      "                            [--warm-up S] [--json]\n"
      "       kld7q-floor publish --broker HOST:PORT --rate MSGS_PER_S --seconds S [--qos 0|1]\n"
      "                           [--payload-bytes B] [--topics N] [--client libmosquitto|bare]\n"
      "                           [--warm-up S] [--json]\n";
  if (argc < 2) {
    std::fputs(usage, stderr);
    return 2;
  }
  const std::string mode = argv[1];
  // The program name and the mode are dropped, because Parse treats every argument it gets as an
  // option.
  if (mode == "exchange") return floorbench::Exchange(argc - 2, argv + 2);
  if (mode == "publish") return floorbench::Publish(argc - 2, argv + 2);
  if (mode == "--help" || mode == "-h") {
    std::fputs(usage, stdout);
    return 0;
  }
  std::fprintf(stderr, "kld7q-floor: unknown mode '%s'\n%s", mode.c_str(), usage);
  return 2;
}
