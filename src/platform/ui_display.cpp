// One coalescing timer for the whole screen (see ui_display.h).
#include "ui_display.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <vector>

#include "ui_registry.h"
#include "utility.h"

namespace {

// About one picture of a 60 Hz display.
constexpr int kDisplayTickMs = 16;

// Never destroyed: controls still alive at exit leave it in their destructors.
std::vector<DisplayClient *> &Pending() {
  static auto *pending = new std::vector<DisplayClient *>;
  return *pending;
}

QPointer<QTimer> g_tick;
double g_tickDue = 0;       // Timer() at which the running tick fires
double g_tickRanEarly = 0;  // seconds the last tick ran before it was due
void (*g_afterTick)(void) = nullptr;

// A wait that idles on its line offers the time: a tick due before the
// following wait's idle time (about as long) runs now, so the repaint it brings
// overlaps the line time instead of holding back the reply; too short an idle
// time holds no repaint. Only the window's thread has a screen.
constexpr double kShortestIdleForTick = 0.001;
constexpr double kIdleTimesReached = 2;

void TakeIdleTime(double seconds) {
  if (seconds < kShortestIdleForTick || g_tick == nullptr || !g_tick->isActive() ||
      Pending().empty() || QThread::currentThread() != g_tick->thread() ||
      Timer() + kIdleTimesReached * seconds < g_tickDue)
    return;
  g_tick->stop();
  g_tickRanEarly = std::max(g_tickDue - Timer(), 0.0);
  DisplayAllNow();
}

void StartTick() {
  if (g_tick == nullptr) {
    if (QCoreApplication::instance() == nullptr) return;
    SetIdleTimeTaker(TakeIdleTime);
    // Owned by the application, so it goes when the event loop goes.
    g_tick = new QTimer(QCoreApplication::instance());
    g_tick->setSingleShot(true);
    QObject::connect(g_tick, &QTimer::timeout, [] { DisplayAllNow(); });
  }
  // A running tick is never pushed back: values arriving all the time still
  // show every tick. One that ran early makes the next one later by as much,
  // so the screen is not redrawn more often.
  if (!g_tick->isActive()) {
    const double interval = kDisplayTickMs / 1000.0 + g_tickRanEarly;
    g_tickRanEarly = 0;
    g_tick->start(static_cast<int>(std::lround(interval * 1000)));
    g_tickDue = Timer() + interval;
  }
}

}  // namespace

void DisplayClient::requestDisplay() {
  if (pending_) return;
  pending_ = true;
  Pending().push_back(this);
  StartTick();
  // Without an event loop to run the tick there is no waiting for it.
  if (g_tick == nullptr) displayNow();
}

void DisplayClient::displayNow() {
  if (!pending_) return;
  pending_ = false;
  std::vector<DisplayClient *> &pending = Pending();
  pending.erase(std::find(pending.begin(), pending.end(), this));
  CodeChange quiet;
  refreshDisplay();
}

DisplayClient::~DisplayClient() {
  if (!pending_) return;
  std::vector<DisplayClient *> &pending = Pending();
  pending.erase(std::find(pending.begin(), pending.end(), this));
}

void DisplayAllNow() {
  std::vector<DisplayClient *> &pending = Pending();
  CodeChange quiet;
  // A refresh may ask for further ones (or end a client): take them one by one.
  while (!pending.empty()) {
    DisplayClient *client = pending.front();
    pending.erase(pending.begin());
    client->pending_ = false;
    client->refreshDisplay();
  }
  if (g_afterTick != nullptr) g_afterTick();
}

void SetDisplayTickCallback(void (*afterTick)(void)) { g_afterTick = afterTick; }
