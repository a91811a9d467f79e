// Trigger curves: the DATA command and the two curve graphs.
#include <algorithm>
#include <initializer_list>

#include "gui.h"
#include "ops_internal.h"
#include "panel_ids.h"
#include "recording.h"
#include "userint.h"
#include "utility.h"
#include "window_state.h"

namespace {

// Fetches trigger curves channel by channel and draws them on one of two graphs, raw or
// normalised. PushDATA has FetchChannel fill a shared buffer per selected channel, then plots from
// those buffers in a second pass, so drawing doesn't depend on which replies came. It also notes
// the selection in the window's reference state. HoldReferenceCurves needs that note: it copies
// the buffers there and plots them as references, which ReferenceCurves hands out until
// ClearReferenceCurves drops them.
enum { CHANNELS = WINDOW_CURVE_CHANNELS };

struct ChannelDisplay {
  unsigned short *buffer;  // normCurve, rawCurve1, rawCurve2 of the last good reply
  int selector;
  const char *successText;
  int rawColor1, rawColor2, normColor;
};

// The index is the channel number that FetchChannel sends in its request, so the rows must stay in
// channel order.
const ChannelDisplay kChannels[CHANNELS] = {
    {data0, PANEL_RBTCH0, "Transmission successful CH0 - Line Ok!", 0x008000, 0x00FF00, 0x00C000},
    {data1, PANEL_RBTCH1, "Transmission successful CH1 - Line Ok!", 0x0000FF, 0x00CCFF, 0x0000E0},
    {data2, PANEL_RBTCH2, "Transmission successful CH2 - Line Ok!", 0xFF0000, 0xA40000, 0xE80000},
};

// A buffer holds three blocks of CURVE_POINTS words: normalised at 0, first raw at CURVE_POINTS,
// second raw at twice that. FetchChannel writes this layout and held copies keep it.
const unsigned short *NormCurve(const unsigned short *buffer) { return buffer; }
const unsigned short *RawCurve1(const unsigned short *buffer) { return buffer + CURVE_POINTS; }
const unsigned short *RawCurve2(const unsigned short *buffer) { return buffer + 2 * CURVE_POINTS; }

// Shows the curve graph of the graph type and hides the other one.
void ShowCurveGraph(int rawCurves) {
  SetCtrlAttribute(pPA, PANEL_GRAPHDATARAW, ATTR_VISIBLE, rawCurves ? 1 : 0);
  SetCtrlAttribute(pPA, PANEL_GRAPHDATANORM, ATTR_VISIBLE, rawCurves ? 0 : 1);
}

// One request for one channel: its curves and the reply's live record when they
// arrived.
LinkReply FetchChannel(int channel, LiveRecord *live) {
  const LinkReply reply = LinkRequest(ORDER_TRIGGER_CURVE, static_cast<unsigned short>(channel));
  // Leaving before the decode keeps the channel's buffer and *live as they were, which PushDATA
  // relies on after a failed request.
  if (!reply.Usable(CURVE_REPLY_BYTES)) return reply;
  ChannelCurves curves;
  DecodeTriggerCurves(reply.payload, &curves, live);
  unsigned short *buffer = kChannels[channel].buffer;
  for (int i = 0; i < CURVE_POINTS; ++i) {
    buffer[i] = curves.norm[i];
    buffer[CURVE_POINTS + i] = curves.raw1[i];
    buffer[2 * CURVE_POINTS + i] = curves.raw2[i];
  }
  RecordLiveRecord(live);
  return reply;
}

// The channels the last DATA fetched, and the reference held from them.
CurveReferenceState &Reference(void) { return Window().reference; }

void PlotReference(int control, const unsigned short *curve, int color) {
  double y[CURVE_POINTS];
  for (int i = 0; i < CURVE_POINTS; ++i) y[i] = curve[i];
  PlotReferenceXY(pPA, control, xArray, y, CURVE_POINTS, color);
}

// The words are widened to double for the plot call. Points pair with x by index, so x needs
// CURVE_POINTS entries.
void PlotCurve(int control, const unsigned short *curve, const double *x, int color) {
  double y[CURVE_POINTS];
  for (int i = 0; i < CURVE_POINTS; ++i) y[i] = curve[i];
  PlotXY(pPA, control, x, y, CURVE_POINTS, color);
}

}  // namespace

void PlotRAWCurve(const unsigned short *curve1, const unsigned short *curve2, const double *x,
                  int color1, int color2) {
  PlotCurve(PANEL_GRAPHDATARAW, curve1, x, color1);
  PlotCurve(PANEL_GRAPHDATARAW, curve2, x, color2);
}

void PlotNORMCurve(const unsigned short *curve, const double *x, int color) {
  PlotCurve(PANEL_GRAPHDATANORM, curve, x, color);
}

void PushDATA(void) {
  // Lives until the function returns, so TransferRunning() still reports 1 during
  // ProcessSystemEvents and PushSTOP.
  TransferScope running;
  SetCtrlAttribute(pPA, PANEL_GRAPHRAW, ATTR_VISIBLE, 0);
  SetCtrlAttribute(pPA, PANEL_TOGGBUTTONZOOM, ATTR_VISIBLE, 0);
  for (int button : {PANEL_BTNRUN, PANEL_BTNDATA, PANEL_BTNGET, PANEL_BTNSEND})
    SetCtrlAttribute(pPA, button, ATTR_DIMMED, 1);
  int graphType = 0;
  GetCtrlVal(pPA, PANEL_DROPGRAPHTYPE, &graphType);
  ShowCurveGraph(graphType == 0);
  TransferStarts();

  int selected[CHANNELS] = {0, 0, 0};
  for (int ch = 0; ch < CHANNELS; ++ch) GetCtrlVal(pPA, kChannels[ch].selector, &selected[ch]);
  GetCtrlVal(pPA, PANEL_DROPGRAPHTYPE, &graphType);
  // Graph type 0 means raw curves. The value is fixed here for the plotting and the refresh below,
  // even if the control changes during the exchanges.
  const bool rawCurves = graphType == 0;
  CurveReferenceState &reference = Reference();
  reference.fetched = true;
  // Any selector value other than 1 counts as not selected, the same test the two loops below use.
  for (int ch = 0; ch < CHANNELS; ++ch) reference.fetchedSelection[ch] = selected[ch] == 1 ? 1 : 0;

  // The value displays show the live record of the last reply that brought one.
  LiveRecord live = raws;
  for (int ch = 0; ch < CHANNELS; ++ch) {
    if (selected[ch] != 1) continue;
    const LinkReply reply = FetchChannel(ch, &live);
    if (reply.Usable(CURVE_REPLY_BYTES)) {
      // raws changes only on a usable reply. If CH0 answers and CH1 times out, raws and live both
      // still hold CH0's record.
      raws = live;
      ShowMainStatus(kChannels[ch].successText);
    } else {
      TransferFailed(reply);  // the others are still fetched; this one keeps its curves
    }
  }

  // All curves appear in one redraw.
  for (int graph : {PANEL_GRAPHDATARAW, PANEL_GRAPHDATANORM}) {
    // Both graphs are emptied, the hidden one too, so no curves of an earlier DATA remain there.
    // With refresh off, nothing is repainted until RefreshGraph.
    SetCtrlAttribute(pPA, graph, ATTR_REFRESH_GRAPH, 0);
    DeleteGraphPlot(pPA, graph, -1, VAL_DELAYED_DRAW);
  }
  for (int ch = 0; ch < CHANNELS; ++ch) {
    // Tests the selection, not the reply: a selected channel whose request failed is drawn from
    // the curves already in its buffer.
    if (selected[ch] != 1) continue;
    const ChannelDisplay &c = kChannels[ch];
    if (rawCurves)
      PlotRAWCurve(RawCurve1(c.buffer), RawCurve2(c.buffer), xArray, c.rawColor1, c.rawColor2);
    else
      PlotNORMCurve(NormCurve(c.buffer), xArray, c.normColor);
  }
  RefreshGraph(pPA, rawCurves ? PANEL_GRAPHDATARAW : PANEL_GRAPHDATANORM);
  // Later changes (zoom, a switch of the graph type) draw again as usual.
  for (int graph : {PANEL_GRAPHDATARAW, PANEL_GRAPHDATANORM})
    SetCtrlAttribute(pPA, graph, ATTR_REFRESH_GRAPH, 1);

  PlotVIDEOBarGraph(live);
  ProcessSystemEvents();
  PushSTOP();
}

int HoldReferenceCurves(void) {
  CurveReferenceState &reference = Reference();
  if (!reference.fetched) {
    ShowMainStatus("No trigger curves to hold - fetch them with DATA first");
    return 0;
  }
  // Must come before held is set, because it resets that flag. It also removes the previous
  // reference plots, and its status text is replaced by the one at the end.
  ClearReferenceCurves();
  reference.held = true;
  const unsigned short *buffers[CHANNELS] = {data0, data1, data2};
  // Copies all three channels, selected or not, so the next DATA can overwrite the buffers without
  // changing the reference.
  for (int ch = 0; ch < CHANNELS; ++ch) std::copy_n(buffers[ch], CURVE_WORDS, reference.curves[ch]);
  // As DATA drew them: each fetched channel, raw and normalised.
  for (int ch = 0; ch < CHANNELS; ++ch) {
    if (!reference.fetchedSelection[ch]) continue;
    const ChannelDisplay &c = kChannels[ch];
    const unsigned short *held = reference.curves[ch];
    // Both graphs get their references whatever the graph type, so they are there after a switch.
    PlotReference(PANEL_GRAPHDATARAW, RawCurve1(held), c.rawColor1);
    PlotReference(PANEL_GRAPHDATARAW, RawCurve2(held), c.rawColor2);
    PlotReference(PANEL_GRAPHDATANORM, NormCurve(held), c.normColor);
  }
  ShowMainStatus("Trigger curves held as reference");
  return 1;
}

void ClearReferenceCurves(void) {
  // Read before the reset, so that the status line reports a clearing only when curves were held.
  const bool was = Reference().held;
  Reference().held = false;
  for (int graph : {PANEL_GRAPHDATARAW, PANEL_GRAPHDATANORM}) DeleteGraphReference(pPA, graph);
  if (was) ShowMainStatus("Reference curves cleared");
}

const unsigned short *ReferenceCurves(int channel) {
  const CurveReferenceState &reference = Reference();
  if (!reference.held || channel < 0 || channel >= CHANNELS) return nullptr;
  // Points into the window's state, not to a copy: the next hold overwrites these words.
  return reference.curves[channel];
}
