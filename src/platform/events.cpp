// Waiting without spinning: every wait for the sensor blocks in the event
// dispatcher until something arrives or the deadline passes, so a waiting
// program uses no CPU. Needs only Qt Core, so a program without windows waits
// the same way.
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "program_args.h"
#include "utility.h"

namespace {

const auto g_start = std::chrono::steady_clock::now();

QAbstractEventDispatcher *Dispatcher() { return QThread::currentThread()->eventDispatcher(); }

// One timer per thread wakes that thread's waits at their deadline. Re-arming it
// only when the wait needs an earlier wake keeps timer bookkeeping out of the
// reply path; a wake before the caller's deadline just ends that pass early.
struct DeadlineTimer {
  QTimer *timer = nullptr;
  double armedFor = 0;  // Timer() value at which it fires
  bool fired = false;
  bool owned = false;  // a thread's own timer, deleted when the thread ends
  ~DeadlineTimer() {
    if (owned) delete timer;
  }
};
thread_local DeadlineTimer t_deadline;

void ArmDeadline(double deadline, double now) {
  DeadlineTimer &d = t_deadline;
  if (d.timer == nullptr) {
    // The main thread's is owned by the application, so it goes when the event
    // loop goes; another thread's lives as long as that thread.
    const bool main = OnUserInterfaceThread();
    d.timer = new QTimer(main ? QCoreApplication::instance() : nullptr);
    d.owned = !main;
    d.timer->setSingleShot(true);
    d.timer->setTimerType(Qt::PreciseTimer);  // never fires early
    QObject::connect(d.timer, &QTimer::timeout, [&d] { d.fired = true; });
  }
  if (d.timer->isActive() && d.armedFor <= deadline + 0.001) return;
  const double ms = std::min(std::ceil((deadline - now) * 1000.0), 24.0 * 3600 * 1000);
  d.timer->start(static_cast<int>(ms));
  d.armedFor = now + ms / 1000.0;
}

// A thread's watch on the stop request: once a stop is requested its waits
// wake, once, so a wait for a sensor ends at once rather than at its deadline.
// The descriptor stays readable for every thread; each notifier turns itself
// off after it woke its own thread.
struct StopWatch {
  QSocketNotifier *notifier = nullptr;
  bool owned = false;
  ~StopWatch() {
    if (owned) delete notifier;
  }
};
thread_local StopWatch t_stopWatch;

void WatchStopRequest() {
  StopWatch &w = t_stopWatch;
  if (w.notifier != nullptr) return;
  const int descriptor = StopWakeDescriptor();
  if (descriptor < 0) return;  // no stop signals in this program
  const bool main = OnUserInterfaceThread();
  w.notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read,
                                   main ? QCoreApplication::instance() : nullptr);
  w.owned = !main;
  QSocketNotifier *notifier = w.notifier;
  QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                   [notifier] { notifier->setEnabled(false); });
}

}  // namespace

void EndThreadWaits(void) {
  if (t_deadline.owned) delete t_deadline.timer;
  t_deadline.timer = nullptr;
  t_deadline.owned = false;
  t_deadline.fired = false;
  if (t_stopWatch.owned) delete t_stopWatch.notifier;
  t_stopWatch.notifier = nullptr;
  t_stopWatch.owned = false;
}

ProgramArgs KeepProgramArgs(char **argv, const char *fallbackName, bool allArguments) {
  static std::vector<std::string> kept;
  static std::vector<char *> pointers;
  static int argc = 1;
  const bool given = argv != nullptr && argv[0] != nullptr;
  kept.assign(1, given ? argv[0] : fallbackName);
  if (given && allArguments)
    for (char **arg = argv + 1; *arg != nullptr; ++arg) kept.emplace_back(*arg);
  pointers.clear();
  for (std::string &arg : kept) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  argc = static_cast<int>(kept.size());
  return ProgramArgs{&argc, pointers.data()};
}

int InitCoreRunTime(char **argv) {
  if (QCoreApplication::instance() != nullptr) return 1;
  const ProgramArgs args = KeepProgramArgs(argv, "kld7q");
  // Qt's own poll()-based dispatcher, as in the window (see InitCVIRTE). Qt reads
  // the choice whenever a thread gets its dispatcher, so it stays for the whole
  // process: the threads of a fleet or a monitor (InitThreadEvents) come later,
  // and GLib's loop would cost them about twice the time per exchange. kld7q
  // starts no programs that could inherit the setting.
  if (!qEnvironmentVariableIsSet("QT_NO_GLIB")) qputenv("QT_NO_GLIB", "1");
  new QCoreApplication(*args.argc, args.argv);
  return 1;
}

int InitThreadEvents(void) {
  if (QCoreApplication::instance() == nullptr) return 0;
  if (Dispatcher() == nullptr) {
    QEventLoop ensure;  // gives this thread its dispatcher
  }
  return Dispatcher() != nullptr ? 1 : 0;
}

int ProcessSystemEvents(void) {
  if (QCoreApplication::instance() == nullptr) return 0;
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  return 0;
}

int WaitForSystemEvents(double deadline) {
  QAbstractEventDispatcher *dispatcher = Dispatcher();
  if (QCoreApplication::instance() == nullptr || dispatcher == nullptr) {
    // Without an event loop there is nothing to wait for but the time.
    double left = deadline - Timer();
    if (left > 0) Delay(left);
    return 0;
  }
  const double now = Timer();
  QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents;
  if (deadline > now) {
    ArmDeadline(deadline, now);
    WatchStopRequest();
    // Blocks only when nothing is pending: posted events and ready sockets run at once.
    flags |= QEventLoop::WaitForMoreEvents;
  }
  t_deadline.fired = false;
  const bool ran = dispatcher->processEvents(flags);
  return ran && !t_deadline.fired ? 1 : 0;
}

namespace {
void (*g_idleTimeTaker)(double) = nullptr;
}  // namespace

void SetIdleTimeTaker(void (*taker)(double seconds)) { g_idleTimeTaker = taker; }

int OnUserInterfaceThread(void) {
  const QCoreApplication *app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread() ? 1 : 0;
}

void OfferIdleTime(double seconds) {
  if (g_idleTimeTaker != nullptr && seconds > 0) g_idleTimeTaker(seconds);
}

void PostDeferredCall(void (*fn)(void *), void *data, double delaySeconds) {
  if (fn == nullptr || QCoreApplication::instance() == nullptr) return;
  double ms = std::isfinite(delaySeconds) ? std::clamp(delaySeconds * 1000.0, 0.0, 2e9) : 0.0;
  QTimer::singleShot(static_cast<int>(std::ceil(ms)), Qt::PreciseTimer,
                     QCoreApplication::instance(), [fn, data] { fn(data); });
}

double Timer(void) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - g_start).count();
}

void Delay(double seconds) {
  if (!(seconds > 0)) return;
  std::this_thread::sleep_for(std::chrono::duration<double>(std::min(seconds, 3600.0)));
}
