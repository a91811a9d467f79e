// Internal to the platform: the screen is a view of the controls' values.
// A change from code is kept at once (GetCtrlVal sees it) but reaches the
// widget only at the next display tick, together with every other change
// since the last one: however fast values arrive, widgets are updated,
// repainted and announced to assistive technology at most at display rate,
// and the last value always shows. The operator's own input is not delayed.
#pragma once

class DisplayClient {
 public:
  DisplayClient(const DisplayClient &) = delete;
  DisplayClient &operator=(const DisplayClient &) = delete;

  // Asks for refreshDisplay() at the next display tick; several asks before
  // it make one refresh.
  void requestDisplay();
  // Runs a refresh that is still asked for now: before the widget is read or
  // changed in another way, so that the screen never goes back in time.
  void displayNow();

 protected:
  DisplayClient() = default;
  virtual ~DisplayClient();
  // Brings the widget up to date. Runs as a change from code (no callbacks).
  virtual void refreshDisplay() = 0;

 private:
  friend void DisplayAllNow();
  bool pending_ = false;
};

// Refreshes everything that waits for the next tick (tests, before shutdown).
void DisplayAllNow();
