// Start-up of the run time and the event loop: every wait for the sensor
// blocks in the event dispatcher until something arrives or the deadline
// passes, so a waiting program uses no CPU.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <thread>

#include "userint.h"
#include "utility.h"

void ApplyLook(QApplication &app);  // ui_look.cpp

namespace {

const auto g_start = std::chrono::steady_clock::now();

QEventLoop *g_mainLoop = nullptr;
int g_quitCode = 0;
int g_waitCursorDepth = 0;

QAbstractEventDispatcher *Dispatcher() { return QThread::currentThread()->eventDispatcher(); }

}  // namespace

int InitCVIRTE(void *, char **argv, void *) {
  if (QCoreApplication::instance() != nullptr) {
    return qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr ? 1 : 0;
  }
  // Qt keeps argc and argv for the application's lifetime.
  static char fallbackName[] = "T-VEN-KLD-7Q-VurudA200";
  static char *fallbackArgv[] = {fallbackName, nullptr};
  static int argc = 1;
  static char *programArgv[2] = {nullptr, nullptr};
  char **args = fallbackArgv;
  if (argv != nullptr && argv[0] != nullptr) {
    programArgv[0] = argv[0];
    args = programArgv;
  }
  auto *app = new QApplication(argc, args);
  app->setQuitOnLastWindowClosed(false);
  ApplyLook(*app);
  return 1;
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
  if (dispatcher->processEvents(QEventLoop::AllEvents)) return 1;
  double left = deadline - Timer();
  if (left <= 0) return 0;
  // Wake up at the deadline at the latest; a precise timer never fires early.
  QTimer wake;
  wake.setSingleShot(true);
  wake.setTimerType(Qt::PreciseTimer);
  wake.start(static_cast<int>(std::min(std::ceil(left * 1000.0), 24.0 * 3600 * 1000)));
  bool ran = dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  return ran && wake.isActive() ? 1 : 0;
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

int RunUserInterface(void) {
  if (QCoreApplication::instance() == nullptr) return UIE_NOT_INITIALIZED;
  QEventLoop loop;
  QEventLoop *outer = g_mainLoop;
  g_mainLoop = &loop;
  g_quitCode = 0;
  int code = loop.exec(QEventLoop::AllEvents);
  g_mainLoop = outer;
  return code;
}

int QuitUserInterface(int returnCode) {
  g_quitCode = returnCode;
  // The loop ends once the callback that asked for it (and any wait it is
  // nested in) has returned to it.
  if (g_mainLoop != nullptr) g_mainLoop->exit(returnCode);
  if (QAbstractEventDispatcher *d = Dispatcher()) d->wakeUp();
  return 0;
}

int SetWaitCursor(int busy) {
  if (!qobject_cast<QApplication *>(QCoreApplication::instance())) return UIE_NOT_INITIALIZED;
  if (busy) {
    if (g_waitCursorDepth++ == 0) QApplication::setOverrideCursor(Qt::WaitCursor);
  } else if (g_waitCursorDepth > 0) {
    g_waitCursorDepth = 0;
    QApplication::restoreOverrideCursor();
  }
  return 0;
}
