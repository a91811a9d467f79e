// The roll graph's history: one sample per frame beside the screen's 100, for
// looking back while the graph is paused. The strip chart keeps the ring; this
// gives each sample its time.
#include "gui.h"
#include "ops_internal.h"
#include "panel_ids.h"
#include "userint.h"
#include "utility.h"

namespace {

enum class Source { None, Run, Replay };

struct RollHistory {
  int panel = 0;  // the panel whose roll graph has its capacity set
  Source source = Source::None;
  double runStart = 0.0;  // Timer() when RUN began
  double replayTime = 0.0;
  double lastReplayTime = -1.0;
  bool kept = true;
} g_roll;

void EnsureCapacity(void) {
  if (g_roll.panel == pPA) return;
  SetStripChartHistory(pPA, PANEL_GRAPHRAW, ROLL_HISTORY_SAMPLES);
  g_roll.panel = pPA;
}

// Live frames and a replayed file are two clocks: a change of source starts afresh.
void Begin(Source source) {
  EnsureCapacity();
  if (g_roll.source != source) ClearStripChartHistory(pPA, PANEL_GRAPHRAW);
  NewStripChartHistoryRun(pPA, PANEL_GRAPHRAW);
  g_roll.source = source;
}

}  // namespace

void RollHistoryStartsRun(void) {
  Begin(Source::Run);
  g_roll.runStart = Timer();
}

void RollHistoryStartsReplay(void) {
  Begin(Source::Replay);
  g_roll.replayTime = 0.0;
  g_roll.lastReplayTime = -1.0;
}

void RollHistoryReplayTime(double seconds) {
  if (seconds < g_roll.lastReplayTime) NewStripChartHistoryRun(pPA, PANEL_GRAPHRAW);
  g_roll.replayTime = seconds;
  g_roll.lastReplayTime = seconds;
}

void KeepRollHistory(int keep) {
  g_roll.kept = keep != 0;
  if (!g_roll.kept) ClearStripChartHistory(pPA, PANEL_GRAPHRAW);
}

void AddRollHistory(const LiveRecord &record) {
  if (g_roll.source == Source::None || !g_roll.kept) return;  // DATA's records, or none kept
  EnsureCapacity();
  double sample[HISTORY_TRACES];
  for (int t = 0; t < HISTORY_TRACES; ++t) sample[t] = record.measValue[t];
  const double seconds =
      g_roll.source == Source::Run ? Timer() - g_roll.runStart : g_roll.replayTime;
  AddStripChartHistory(pPA, PANEL_GRAPHRAW, sample, seconds);
}
