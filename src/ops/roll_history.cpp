// The roll graph's history: one sample per frame beside the screen's 100, for
// looking back while the graph is paused. The strip chart keeps the ring; this
// gives each sample its time.
#include "gui.h"
#include "ops_internal.h"
#include "panel_ids.h"
#include "userint.h"
#include "utility.h"
#include "window_state.h"

namespace {

using Source = RollSource;

RollHistoryState &Roll(void) { return Window().rollHistory; }

void EnsureCapacity(void) {
  RollHistoryState &roll = Roll();
  if (roll.panel == pPA) return;
  SetStripChartHistory(pPA, PANEL_GRAPHRAW, ROLL_HISTORY_SAMPLES);
  roll.panel = pPA;
}

// Live frames and a replayed file are two clocks: a change of source starts afresh.
void Begin(Source source) {
  EnsureCapacity();
  RollHistoryState &roll = Roll();
  if (roll.source != source) ClearStripChartHistory(pPA, PANEL_GRAPHRAW);
  NewStripChartHistoryRun(pPA, PANEL_GRAPHRAW);
  roll.source = source;
}

}  // namespace

void RollHistoryStartsRun(void) {
  RollHistoryState &roll = Roll();
  Begin(Source::Run);
  roll.runStart = Timer();
}

void RollHistoryStartsReplay(void) {
  RollHistoryState &roll = Roll();
  Begin(Source::Replay);
  roll.replayTime = 0.0;
  roll.lastReplayTime = -1.0;
}

void RollHistoryReplayTime(double seconds) {
  RollHistoryState &roll = Roll();
  if (seconds < roll.lastReplayTime) NewStripChartHistoryRun(pPA, PANEL_GRAPHRAW);
  roll.replayTime = seconds;
  roll.lastReplayTime = seconds;
}

void KeepRollHistory(int keep) {
  RollHistoryState &roll = Roll();
  roll.kept = keep != 0;
  if (!roll.kept) ClearStripChartHistory(pPA, PANEL_GRAPHRAW);
}

void AddRollHistory(const LiveRecord &record) {
  RollHistoryState &roll = Roll();
  if (roll.source == Source::None || !roll.kept) return;  // DATA's records, or none kept
  EnsureCapacity();
  double sample[HISTORY_TRACES];
  for (int t = 0; t < HISTORY_TRACES; ++t) sample[t] = record.measValue[t];
  const double seconds = roll.source == Source::Run ? Timer() - roll.runStart : roll.replayTime;
  AddStripChartHistory(pPA, PANEL_GRAPHRAW, sample, seconds);
}
