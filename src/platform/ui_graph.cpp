// Graph and strip-chart controls on Qt Charts.
//
// A plot call only stores its data and marks the control dirty. The display
// tick (ui_display.h) hands the data to the chart at most at display rate, and
// only while the control is visible: the sensor can deliver frames far faster
// than anyone can watch, and a repaint per frame would starve the operator's clicks.
//
// A strip chart streams all the time, so its traces are no chart series: Qt
// Charts would rebuild each series' geometry and hit-test outline and repaint
// the whole chart with its labels on every tick. The chart draws only frame,
// axes and grid; the traces are drawn over the plot area from the samples
// themselves. New samples repaint only the plot area, from a picture of its
// background that is taken again whenever anything in the chart's scene changes,
// with the traces stroked straight into a copy of that picture.
#include "ui_graph.h"

#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <QtGui/QImage>
#include <QtGui/QMouseEvent>
#include <QtGui/QPaintEvent>
#include <QtGui/QPainter>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QGraphicsLayout>
#include <QtWidgets/QGraphicsScene>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>

#include "testing.h"
#include "ui_display.h"
#include "ui_graph_data.h"
#include "ui_trace_stroke.h"
#include "userint.h"

namespace {

constexpr int kMaxTraces = 64;
constexpr int kMinPointsPerScreen = 3;
constexpr int kMaxPointsPerScreen = 10000;
constexpr int kDefaultPointsPerScreen = 100;
constexpr int kXTicks = 10;  // autoscaled axes end on one of about as many steps
constexpr int kYTicks = 8;
constexpr int kMinTickSpacingX = 45;  // pixels between labelled ticks
constexpr int kMinTickSpacingY = 30;
constexpr int kAxisAreaX = 60;  // room the other axis' labels and title take
constexpr int kAxisAreaY = 50;

// Traces 1-2 green, 3-4 blue, 5-6 red: one pair per sensor channel.
constexpr int kChannelTraceColors[] = {0x008000, 0x00FF00, 0x0000FF, 0x00CCFF, 0xFF0000, 0xA40000};
constexpr int kFurtherTraceColors[] = {0xFFFF00, 0xFF00FF, 0x00FFFF, 0xFFFFFF, 0xFF8000, 0xC0C0C0};

// Dark instrument look.
const QColor kPanelBackground(0x1b, 0x20, 0x26);
const QColor kPlotBackground(0x08, 0x0b, 0x0e);
const QColor kGridColor(0x2c, 0x34, 0x3c);
const QColor kAxisLineColor(0x5a, 0x66, 0x72);
const QColor kLabelColor(0xc8, 0xd0, 0xd8);
constexpr qreal kLineWidth = 1.5;
// The read-out: a cursor line, a dashed marker line and a box of values.
const QColor kCursorColor(0xe8, 0xe8, 0xe8);
const QColor kMarkerColor(0xff, 0xc0, 0x40);
const QColor kReadoutBackground(0x08, 0x0b, 0x0e, 0xd8);
// Reference plots: their colour at this share over the plot background.
constexpr double kReferenceShare = 0.38;
// Looking back: the fewest samples a zoomed-in screen shows, a key's zoom factor,
// a key's scroll as a share of the screen, pixels a press must move to drag.
constexpr double kMinSamplesInView = 10.0;
constexpr double kZoomStep = 2.0;
constexpr double kScrollShare = 0.25;
constexpr int kDragThreshold = 4;
constexpr int kMaxReadoutTraces = 64;

QColor ToQColor(int rgb) {
  return QColor::fromRgb(0xFF000000u | (static_cast<unsigned>(rgb) & 0xFFFFFFu));
}

int DefaultTraceColor(int trace) {
  constexpr int channelCount = sizeof kChannelTraceColors / sizeof kChannelTraceColors[0];
  constexpr int furtherCount = sizeof kFurtherTraceColors / sizeof kFurtherTraceColors[0];
  if (trace < channelCount) return kChannelTraceColors[trace];
  return kFurtherTraceColors[(trace - channelCount) % furtherCount];
}

// Every tick is a scene item made at once: change range and tick step in the
// order that never asks for thousands of ticks on the way.
void SetAxisRange(QValueAxis *axis, double min, double max, int ticks) {
  double interval = NiceTickInterval(min, max, ticks);
  if (interval > axis->tickInterval()) {
    axis->setTickInterval(interval);
    axis->setRange(min, max);
  } else {
    axis->setRange(min, max);
    axis->setTickInterval(interval);
  }
}

QList<QPointF> FinitePoints(const double *x, const double *y, int count) {
  QList<QPointF> points;
  points.reserve(count);
  for (int i = 0; i < count; ++i) {
    if (std::isfinite(x[i]) && std::isfinite(y[i])) points.append(QPointF(x[i], y[i]));
  }
  return points;
}

struct TraceStyle {
  int color = 0;
  bool visible = true;
};

QColor Dimmed(int rgb) {
  const QColor c = ToQColor(rgb);
  auto mix = [](int a, int b) {
    return static_cast<int>(std::lround(a * kReferenceShare + b * (1.0 - kReferenceShare)));
  };
  return QColor(mix(c.red(), kPlotBackground.red()), mix(c.green(), kPlotBackground.green()),
                mix(c.blue(), kPlotBackground.blue()));
}

// One marker's reading: where it is and what each trace or plot shows there.
struct Reading {
  bool valid = false;
  long long sample = -1;  // strip chart: history sample (-1: none); x/y graph: point
  double seconds = 0.0;
  double clock = 0.0;
  double x = 0.0;  // on the x axis
  std::vector<int> colors;
  std::vector<bool> visible;
  std::vector<double> values;
};

std::string FormatValue(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

class GraphWidget final : public QChartView, public DisplayClient {
 public:
  GraphWidget(QWidget *parent, bool stripChart);

  const bool stripChart;

  // What the control holds.
  std::vector<GraphPlotData> plots;
  int nextPlotHandle = 1;
  StripChartData strip{1, kDefaultPointsPerScreen};
  StripHistory history;
  long historyCapacity = 0;
  std::vector<GraphPlotData> referencePlots;
  std::vector<TraceStyle> traceStyles;
  AxisScaling xScaling;
  AxisScaling yScaling;
  bool refreshOnChange = true;
  int redrawCount = 0;

  // Plots or samples changed: drawn soon if asked for and ATTR_REFRESH_GRAPH
  // is on, else at the next RefreshGraph (or the next redraw that is asked for).
  void dataChanged(bool drawSoon);
  // Axes, captions, trace colours and visibility: always drawn soon.
  void lookChanged();
  void refreshNow();
  // What the strip chart last drew, per trace (testing hook).
  const std::vector<DrawnTrace> &drawnTraces() const { return drawnTraces_; }
  void setRefreshOnChange(bool on);
  void resizeTraceStyles();
  void dataRange(int axis, double *lo, double *hi) const;
  void axisRange(int axis, double *min, double *max) const;

  // Looking back and the read-out.
  bool paused() const { return paused_; }
  int view(int command);
  void viewRange(double *from, double *to) const {
    *from = viewFrom_;
    *to = viewTo_;
  }
  Reading cursorReading() const { return readingAt(cursor_, cursorX_); }
  Reading markerReading() const { return readingAt(marker_, markerX_); }
  std::string readoutText() const;
  void pushReferencePlots();
  void markReferenceChanged() {
    referenceDirty_ = true;
    dataChanged(true);
  }

 protected:
  bool event(QEvent *event) override;

 protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void showEvent(QShowEvent *event) override;
  void refreshDisplay() override {
    if (isVisible()) syncChart();  // a hidden control stays dirty until shown
  }

 private:
  void requestRedraw();
  void syncChart();
  void pushPlots();
  QRectF plotAreaInScene() const;
  QRect plotAreaInViewport() const;
  void paintPlotArea(const QRect &plot);
  void drawStripTraces(QImage &picture, const QRect &plot);
  void applyAxes();
  QLineSeries *newSeries(int color);
  QLineSeries *newSeries(const QColor &color, qreal width);
  void drawHistoryTraces(QImage &picture, const QRect &plot, const QTransform &toPicture,
                         const QRect &clip, const QRectF &area);
  // Looking back.
  void pause();
  void resume();
  void setView(double from, double to);
  void zoomAround(double factor, double anchorSample);
  void scrollBy(double samples);
  double historySpan() const;
  // The read-out.
  Reading readingAt(bool set, double x) const;
  double xAtViewport(double viewportX) const;
  double viewportAtX(double x) const;
  double nearestX(double x) const;
  double cursorStep() const;
  void paintReadout(QPainter &painter, const QRectF &area);
  void paintPausedBadge(QPainter &painter, const QRectF &area);
  void readoutChanged();

  QChart *chart_;
  QValueAxis *axisX_;
  QValueAxis *axisY_;
  bool dataReleased_ = false;  // changed data may be drawn
  bool dataHeld_ = false;      // changed data waits for RefreshGraph
  bool lookDirty_ = true;
  std::map<int, QLineSeries *> plotSeries_;  // by plot handle
  std::vector<DrawnTrace> drawnTraces_;
  QImage plotBackground_;     // the plot area without traces
  QRect plotBackgroundRect_;  // where it was taken, in the viewport
  bool plotBackgroundValid_ = false;
  QImage plotPicture_;                      // the background with the traces, as last shown
  std::vector<QPointF> pointsInPicture_;    // one trace's, kept for its memory
  std::vector<float> columnLo_, columnHi_;  // a dense history's columns, kept for their memory
  std::vector<long long> columnFirst_;
  std::map<int, QLineSeries *> referenceSeries_;  // by reference plot index
  bool referenceDirty_ = false;

  // A paused strip chart shows history samples [viewFrom_, viewTo_]; the sample
  // newest when it paused sits where the live screen showed it, so pausing alone
  // changes nothing on the screen.
  bool paused_ = false;
  double viewFrom_ = 0.0, viewTo_ = 0.0;
  long long pauseOrigin_ = 0;  // the history sample at x 0 while paused
  // Cursor and marker, on the x axis; a strip chart's live x is a screen position.
  bool cursor_ = false, marker_ = false;
  double cursorX_ = 0.0, markerX_ = 0.0;
  // A left press: a click places the cursor, a drag scrolls a paused chart.
  bool pressed_ = false, dragging_ = false;
  QPointF pressAt_;
  double pressViewFrom_ = 0.0;
};

GraphWidget::GraphWidget(QWidget *parent, bool isStripChart)
    : QChartView(parent), stripChart(isStripChart) {
  chart_ = new QChart();
  chart_->legend()->hide();
  chart_->setBackgroundRoundness(0);
  chart_->setBackgroundBrush(kPanelBackground);
  chart_->setPlotAreaBackgroundBrush(kPlotBackground);
  chart_->setPlotAreaBackgroundVisible(true);
  chart_->setMargins(QMargins(2, 4, 10, 2));
  chart_->layout()->setContentsMargins(0, 0, 0, 0);

  axisX_ = new QValueAxis();
  axisY_ = new QValueAxis();
  QFont labelFont = font();
  labelFont.setPointSizeF(std::max(6.0, labelFont.pointSizeF() - 1.0));
  for (QValueAxis *axis : {axisX_, axisY_}) {
    axis->setGridLineColor(kGridColor);
    axis->setLinePenColor(kAxisLineColor);
    axis->setLabelsColor(kLabelColor);
    axis->setLabelsFont(labelFont);
    axis->setTitleBrush(kLabelColor);
    axis->setTitleFont(labelFont);
    axis->setTitleVisible(false);
    axis->setLabelFormat("%g");
    axis->setTickType(QValueAxis::TicksDynamic);
    axis->setTickAnchor(0.0);
    axis->setMinorTickCount(0);
  }
  chart_->addAxis(axisX_, Qt::AlignBottom);
  chart_->addAxis(axisY_, Qt::AlignLeft);
  setChart(chart_);

  setRenderHint(QPainter::Antialiasing, true);
  setFrameShape(QFrame::NoFrame);
  setBackgroundBrush(kPanelBackground);
  // A graph is a display: clicks go to the control itself (where the panel's
  // event translation sees them), not into the chart scene.
  viewport()->setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);

  if (stripChart) {
    yScaling.autoscale = false;
    resizeTraceStyles();
    // Emitted before the view repaints what changed, so no repaint uses an old picture.
    connect(scene(), &QGraphicsScene::changed, this, [this] { plotBackgroundValid_ = false; });
  }

  applyAxes();
}

void GraphWidget::dataChanged(bool drawSoon) {
  if (drawSoon && refreshOnChange) {
    dataReleased_ = true;
    requestRedraw();
  } else {
    dataHeld_ = true;
  }
}

void GraphWidget::lookChanged() {
  lookDirty_ = true;
  requestRedraw();
}

void GraphWidget::refreshNow() {
  dataReleased_ = true;
  if (isVisible()) syncChart();
  viewport()->update();
}

void GraphWidget::setRefreshOnChange(bool on) {
  if (on == refreshOnChange) return;
  refreshOnChange = on;
  if (on && dataHeld_) dataChanged(true);
}

void GraphWidget::resizeTraceStyles() {
  size_t oldCount = traceStyles.size();
  traceStyles.resize(strip.numTraces());
  for (size_t t = oldCount; t < traceStyles.size(); ++t) {
    traceStyles[t].color = DefaultTraceColor(static_cast<int>(t));
  }
}

void GraphWidget::requestRedraw() { requestDisplay(); }

void GraphWidget::showEvent(QShowEvent *event) {
  QChartView::showEvent(event);
  if (dataReleased_ || lookDirty_) requestRedraw();
}

void GraphWidget::resizeEvent(QResizeEvent *event) {
  QChartView::resizeEvent(event);
  lookChanged();  // tick spacing follows the size
}

// A strip chart's chart draws no traces: its plot area, traces and all, is
// painted over it from the picture.
void GraphWidget::paintEvent(QPaintEvent *event) {
  ++redrawCount;
  if (!stripChart) {
    QChartView::paintEvent(event);
    if (cursor_) {
      QPainter painter(viewport());
      painter.setTransform(viewportTransform());
      paintReadout(painter, plotAreaInScene());
    }
    return;
  }
  const QRect plot = plotAreaInViewport();
  if (!plot.contains(event->rect())) QChartView::paintEvent(event);
  if (!plot.isEmpty() && event->region().intersects(plot)) paintPlotArea(plot);
}

// The plot area's background from its picture, the traces stroked into a copy.
void GraphWidget::paintPlotArea(const QRect &plot) {
  const qreal ratio = devicePixelRatioF();
  if (!plotBackgroundValid_ || plotBackgroundRect_ != plot ||
      plotBackground_.devicePixelRatio() != ratio) {
    plotBackground_ = QImage(plot.size() * ratio, QImage::Format_RGB32);
    plotBackground_.setDevicePixelRatio(ratio);
    plotBackground_.fill(kPanelBackground);
    QPainter painter(&plotBackground_);
    painter.setRenderHints(renderHints());
    scene()->render(&painter, QRectF(QPointF(0, 0), plot.size()), mapToScene(plot).boundingRect(),
                    Qt::IgnoreAspectRatio);
    plotBackgroundRect_ = plot;
    plotBackgroundValid_ = true;
  }
  // The copy's memory is kept from tick to tick.
  if (plotPicture_.size() != plotBackground_.size())
    plotPicture_ = QImage(plotBackground_.size(), plotBackground_.format());
  std::memcpy(plotPicture_.bits(), plotBackground_.constBits(),
              static_cast<size_t>(plotBackground_.sizeInBytes()));
  plotPicture_.setDevicePixelRatio(ratio);
  drawStripTraces(plotPicture_, plot);
  QPainter painter(viewport());
  painter.drawImage(plot.topLeft(), plotPicture_);
  if (cursor_ || paused_) {
    painter.setClipRect(plot);
    painter.setTransform(viewportTransform());
  }
  if (paused_) paintPausedBadge(painter, plotAreaInScene());
  if (cursor_) paintReadout(painter, plotAreaInScene());
}

// A paused chart says so at the bottom right of its plot area.
void GraphWidget::paintPausedBadge(QPainter &painter, const QRectF &area) {
  painter.save();
  QFont f = font();
  f.setPointSizeF(std::max(6.0, f.pointSizeF() - 1.0));
  f.setBold(true);
  painter.setFont(f);
  const QString text = QStringLiteral("\u2016 PAUSED");
  const QFontMetricsF metrics(f);
  const double w = metrics.horizontalAdvance(text) + 10;
  const QRectF box(area.right() - w - 4, area.bottom() - metrics.height() - 8, w,
                   metrics.height() + 4);
  painter.fillRect(box, kReadoutBackground);
  painter.setPen(kMarkerColor);
  painter.drawText(box, Qt::AlignCenter, text);
  painter.restore();
}

void GraphWidget::syncChart() {
  if (dataReleased_) {
    if (!stripChart) pushPlots();
    if (!stripChart && referenceDirty_) pushReferencePlots();
    dataReleased_ = false;
    dataHeld_ = false;
    // Autoscaled axes follow the data; a strip chart's y axis is set by hand.
    if (!stripChart || yScaling.autoscale) lookDirty_ = true;
    // New samples change nothing but the traces, and nothing at all on a paused chart.
    if (stripChart && !paused_) viewport()->update(plotAreaInViewport());
    if (!stripChart && cursor_) readoutChanged();
  }
  if (lookDirty_) {
    applyAxes();
    lookDirty_ = false;
    if (stripChart) viewport()->update();
  }
}

QLineSeries *GraphWidget::newSeries(int color) { return newSeries(ToQColor(color), kLineWidth); }

QLineSeries *GraphWidget::newSeries(const QColor &color, qreal width) {
  auto *series = new QLineSeries();
  chart_->addSeries(series);
  series->attachAxis(axisX_);
  series->attachAxis(axisY_);
  QPen pen(color);
  pen.setWidthF(width);
  series->setPen(pen);
  return series;
}

// References lie beneath the plots: a change takes them all out and puts them back
// in before every plot.
void GraphWidget::pushReferencePlots() {
  referenceDirty_ = false;
  for (auto &[index, series] : referenceSeries_) {
    chart_->removeSeries(series);
    delete series;
  }
  referenceSeries_.clear();
  if (referencePlots.empty()) return;
  for (auto &[handle, series] : plotSeries_) chart_->removeSeries(series);
  for (size_t i = 0; i < referencePlots.size(); ++i) {
    const GraphPlotData &plot = referencePlots[i];
    QLineSeries *series = newSeries(Dimmed(plot.color), kLineWidth);
    series->replace(FinitePoints(plot.x.data(), plot.y.data(), static_cast<int>(plot.x.size())));
    referenceSeries_[static_cast<int>(i)] = series;
  }
  for (auto &[handle, series] : plotSeries_) {
    chart_->addSeries(series);
    series->attachAxis(axisX_);
    series->attachAxis(axisY_);
  }
}

// Plots never change after PlotXY, so only added and deleted ones are touched.
void GraphWidget::pushPlots() {
  for (auto it = plotSeries_.begin(); it != plotSeries_.end();) {
    bool kept = std::any_of(plots.begin(), plots.end(),
                            [&](const GraphPlotData &p) { return p.handle == it->first; });
    if (kept) {
      ++it;
    } else {
      chart_->removeSeries(it->second);
      delete it->second;
      it = plotSeries_.erase(it);
    }
  }
  for (const GraphPlotData &plot : plots) {
    if (plotSeries_.count(plot.handle) != 0) continue;
    QLineSeries *series = newSeries(plot.color);
    series->replace(FinitePoints(plot.x.data(), plot.y.data(), static_cast<int>(plot.x.size())));
    plotSeries_[plot.handle] = series;
  }
}

QRectF GraphWidget::plotAreaInScene() const { return chart_->mapRectToScene(chart_->plotArea()); }

// Whole pixels around the plot area (the traces are clipped to the area itself).
QRect GraphWidget::plotAreaInViewport() const {
  return mapFromScene(plotAreaInScene()).boundingRect();
}

// As a chart series draws a line: one segment between finite neighbours, each
// stroked with the trace's pen, clipped to the plot area. picture holds the
// viewport's rectangle plot, at the widget's pixel ratio.
void GraphWidget::drawStripTraces(QImage &picture, const QRect &plot) {
  const QRectF area = plotAreaInScene();
  const double xMin = axisX_->min(), xSpan = axisX_->max() - axisX_->min();
  const double yMin = axisY_->min(), ySpan = axisY_->max() - axisY_->min();
  drawnTraces_.resize(static_cast<size_t>(strip.numTraces()));
  if (!(xSpan > 0) || !(ySpan > 0) || area.isEmpty()) return;
  const double xScale = area.width() / xSpan, yScale = area.height() / ySpan;
  const qreal ratio = picture.devicePixelRatio();
  const QTransform toPicture = viewportTransform() *
                               QTransform::fromTranslate(-plot.left(), -plot.top()) *
                               QTransform::fromScale(ratio, ratio);
  // Edges rounded as the paint engine rounds a clip rectangle.
  const QRectF clipArea = toPicture.mapRect(area);
  const QRect clip(QPoint(qRound(clipArea.left()), qRound(clipArea.top())),
                   QPoint(qRound(clipArea.right()) - 1, qRound(clipArea.bottom()) - 1));
  if (paused_) return drawHistoryTraces(picture, plot, toPicture, clip, area);
  std::vector<QPointF> &inPicture = pointsInPicture_;
  const int count = strip.samplesOnScreen();
  for (int t = 0; t < strip.numTraces(); ++t) {
    DrawnTrace &drawn = drawnTraces_[static_cast<size_t>(t)];
    const TraceStyle &style = traceStyles[static_cast<size_t>(t)];
    drawn.color = style.color;
    drawn.visible = style.visible;
    drawn.points.clear();
    for (int k = 0; k < count; ++k) {
      const double v = strip.value(t, k);
      if (std::isfinite(v)) drawn.points.emplace_back(k, v);
    }
    if (!style.visible) continue;
    inPicture.clear();
    for (const auto &[k, v] : drawn.points)
      inPicture.push_back(toPicture.map(
          QPointF(area.left() + (k - xMin) * xScale, area.bottom() - (v - yMin) * yScale)));
    StrokeTraceSegments(picture, clip, inPicture.data(), static_cast<int>(inPicture.size()),
                        ToQColor(style.color).rgb(), kLineWidth * ratio);
  }
}

// The history in view: every sample while there are few enough, else the
// smallest and largest value of each pixel column, so that ten minutes of
// samples cost a pass over them and a few hundred segments.
void GraphWidget::drawHistoryTraces(QImage &picture, const QRect &, const QTransform &toPicture,
                                    const QRect &clip, const QRectF &area) {
  const double xMin = axisX_->min(), xSpan = axisX_->max() - axisX_->min();
  const double yMin = axisY_->min(), ySpan = axisY_->max() - axisY_->min();
  const double xScale = area.width() / xSpan, yScale = area.height() / ySpan;
  const long long from = std::max<long long>(history.first(), std::llround(std::floor(viewFrom_)));
  const long long to = std::min<long long>(history.end(), std::llround(std::ceil(viewTo_)) + 1);
  const int traces = std::min(history.numTraces(), strip.numTraces());
  for (int t = 0; t < strip.numTraces(); ++t) {
    DrawnTrace &drawn = drawnTraces_[static_cast<size_t>(t)];
    drawn.color = traceStyles[static_cast<size_t>(t)].color;
    drawn.visible = traceStyles[static_cast<size_t>(t)].visible;
    drawn.points.clear();
  }
  if (from >= to) return;
  const double columns = std::max(1.0, area.width() * picture.devicePixelRatio());
  const double samplesPerColumn = static_cast<double>(to - from) / columns;
  std::vector<QPointF> &inPicture = pointsInPicture_;
  auto at = [&](double x, double v) {
    return toPicture.map(
        QPointF(area.left() + (x - xMin) * xScale, area.bottom() - (v - yMin) * yScale));
  };
  // Dense: each column's smallest and largest value of every trace, in one pass.
  const bool dense = samplesPerColumn > 2.0;
  const size_t columnCount = dense ? static_cast<size_t>(columns) : 0;
  const size_t width = static_cast<size_t>(std::max(1, history.numTraces()));
  columnLo_.assign(columnCount * width, std::numeric_limits<float>::infinity());
  columnHi_.assign(columnCount * width, -std::numeric_limits<float>::infinity());
  columnFirst_.assign(columnCount, -1);
  for (size_t c = 0; c < columnCount; ++c) {
    const long long a = from + static_cast<long long>(static_cast<double>(c) * samplesPerColumn);
    const long long b = std::min<long long>(
        to, from + static_cast<long long>(static_cast<double>(c + 1) * samplesPerColumn));
    if (a >= b) continue;
    columnFirst_[c] = a;
    history.rangeOfAll(a, b, &columnLo_[c * width], &columnHi_[c * width]);
  }
  for (int t = 0; t < traces; ++t) {
    const TraceStyle &style = traceStyles[static_cast<size_t>(t)];
    DrawnTrace &drawn = drawnTraces_[static_cast<size_t>(t)];
    if (!style.visible) continue;
    inPicture.clear();
    if (!dense) {
      for (long long k = from; k < to; ++k) {
        const float v = history.value(k, t);
        if (!std::isfinite(v)) continue;
        const double x = static_cast<double>(k - pauseOrigin_);
        drawn.points.emplace_back(x, v);
        inPicture.push_back(at(x, v));
      }
    } else {
      for (size_t c = 0; c < columnCount; ++c) {
        const float lo = columnLo_[c * width + static_cast<size_t>(t)];
        const float hi = columnHi_[c * width + static_cast<size_t>(t)];
        if (columnFirst_[c] < 0 || lo > hi) continue;
        const double x = static_cast<double>(columnFirst_[c] - pauseOrigin_);
        inPicture.push_back(at(x, lo));
        if (hi != lo) inPicture.push_back(at(x, hi));
      }
    }
    StrokeTraceSegments(picture, clip, inPicture.data(), static_cast<int>(inPicture.size()),
                        ToQColor(style.color).rgb(), kLineWidth * picture.devicePixelRatio());
  }
}

void GraphWidget::applyAxes() {
  double min = 0.0;
  double max = 0.0;
  // As many labelled ticks as fit without crowding the labels.
  axisRange(VAL_BOTTOM_XAXIS, &min, &max);
  SetAxisRange(axisX_, min, max, std::clamp((width() - kAxisAreaX) / kMinTickSpacingX, 2, 10));
  axisRange(VAL_LEFT_YAXIS, &min, &max);
  SetAxisRange(axisY_, min, max, std::clamp((height() - kAxisAreaY) / kMinTickSpacingY, 2, 10));
}

void GraphWidget::dataRange(int axis, double *lo, double *hi) const {
  *lo = std::numeric_limits<double>::infinity();
  *hi = -std::numeric_limits<double>::infinity();
  if (stripChart) {
    for (int t = 0; t < strip.numTraces(); ++t) {
      for (int k = 0; k < strip.samplesOnScreen(); ++k) {
        double v = strip.value(t, k);
        ExtendRange(&v, 1, lo, hi);
      }
    }
    return;
  }
  for (const GraphPlotData &plot : plots) {
    const std::vector<double> &data = axis == VAL_BOTTOM_XAXIS ? plot.x : plot.y;
    ExtendRange(data.data(), static_cast<int>(data.size()), lo, hi);
  }
}

void GraphWidget::axisRange(int axis, double *min, double *max) const {
  if (stripChart && axis == VAL_BOTTOM_XAXIS) {
    *min = paused_ ? viewFrom_ - static_cast<double>(pauseOrigin_) : 0.0;
    *max = paused_ ? viewTo_ - static_cast<double>(pauseOrigin_) : strip.pointsPerScreen() - 1;
    return;
  }
  double lo = 0.0;
  double hi = 0.0;
  dataRange(axis, &lo, &hi);
  if (axis == VAL_BOTTOM_XAXIS) {
    AutoscaleRange(xScaling, lo, hi, kXTicks, min, max);
  } else {
    AutoscaleRange(yScaling, lo, hi, kYTicks, min, max);
  }
}

// ---- Looking back ----------------------------------------------------------------

// The widest screen: the whole history, or at least the live screen's width.
double GraphWidget::historySpan() const {
  return std::max(static_cast<double>(history.size()) - 1.0,
                  static_cast<double>(strip.pointsPerScreen() - 1));
}

void GraphWidget::pause() {
  if (!stripChart || paused_) return;
  // The live screen's newest sample is the history's newest.
  const double width = strip.pointsPerScreen() - 1;
  pauseOrigin_ = history.end() - 1 - static_cast<long long>(width);
  paused_ = true;
  setView(static_cast<double>(pauseOrigin_), static_cast<double>(pauseOrigin_) + width);
}

void GraphWidget::resume() {
  if (!paused_) return;
  // The cursor keeps its place on the screen only where the live screen has one.
  const double width = strip.pointsPerScreen() - 1;
  paused_ = false;
  if (cursor_ && (cursorX_ < 0 || cursorX_ > width)) cursor_ = marker_ = false;
  if (marker_ && (markerX_ < 0 || markerX_ > width)) marker_ = false;
  lookChanged();
  readoutChanged();
}

// Kept inside the history: a screen never starts before its oldest sample or
// ends after its newest, unless the history is shorter than the screen.
void GraphWidget::setView(double from, double to) {
  double span = std::clamp(to - from, kMinSamplesInView, historySpan());
  const double newest = static_cast<double>(history.end() - 1);
  const double oldest = std::min(static_cast<double>(history.first()), newest - span);
  from = std::clamp(from, oldest, std::max(oldest, newest - span));
  viewFrom_ = from;
  viewTo_ = from + span;
  lookChanged();
  readoutChanged();
}

void GraphWidget::zoomAround(double factor, double anchor) {
  const double span = viewTo_ - viewFrom_;
  const double newSpan = std::clamp(span / factor, kMinSamplesInView, historySpan());
  const double share = span > 0 ? (anchor - viewFrom_) / span : 0.5;
  setView(anchor - share * newSpan, anchor - share * newSpan + newSpan);
}

void GraphWidget::scrollBy(double samples) { setView(viewFrom_ + samples, viewTo_ + samples); }

int GraphWidget::view(int command) {
  const bool looking = stripChart && paused_;
  const double middle = (viewFrom_ + viewTo_) / 2.0;
  switch (command) {
    case VAL_GRAPH_PAUSE:
      if (!stripChart) return UIE_BAD_VALUE;
      pause();
      return 0;
    case VAL_GRAPH_RESUME:
      resume();
      return 0;
    case VAL_GRAPH_ZOOM_IN:
    case VAL_GRAPH_ZOOM_OUT: {
      if (!looking) return 0;
      const double anchor = cursor_ ? cursorX_ + static_cast<double>(pauseOrigin_) : middle;
      zoomAround(command == VAL_GRAPH_ZOOM_IN ? kZoomStep : 1.0 / kZoomStep, anchor);
      return 0;
    }
    case VAL_GRAPH_SCROLL_BACK:
    case VAL_GRAPH_SCROLL_FORWARD:
      if (!looking) return 0;
      scrollBy((command == VAL_GRAPH_SCROLL_BACK ? -kScrollShare : kScrollShare) *
               (viewTo_ - viewFrom_));
      return 0;
    case VAL_GRAPH_CURSOR: {
      cursor_ = !cursor_;
      marker_ = false;
      double lo = 0.0, hi = 0.0;
      axisRange(VAL_BOTTOM_XAXIS, &lo, &hi);
      cursorX_ = nearestX((lo + hi) / 2.0);
      readoutChanged();
      return 0;
    }
    case VAL_GRAPH_CURSOR_LEFT:
    case VAL_GRAPH_CURSOR_RIGHT: {
      if (!cursor_) return 0;
      double lo = 0.0, hi = 0.0;
      axisRange(VAL_BOTTOM_XAXIS, &lo, &hi);
      const double step = command == VAL_GRAPH_CURSOR_LEFT ? -cursorStep() : cursorStep();
      cursorX_ = nearestX(std::clamp(cursorX_ + step, lo, hi));
      readoutChanged();
      return 0;
    }
    case VAL_GRAPH_MARKER:
      if (!cursor_) return 0;
      marker_ = !marker_;
      markerX_ = cursorX_;
      readoutChanged();
      return 0;
    default:
      return UIE_BAD_VALUE;
  }
}

// A cursor key moves by one sample, or by one pixel's worth on a long screen.
double GraphWidget::cursorStep() const {
  if (!stripChart) return 2.0;  // the curves' points lie 2 apart (snapped below)
  double lo = 0.0, hi = 0.0;
  axisRange(VAL_BOTTOM_XAXIS, &lo, &hi);
  const double pixels = std::max(1.0, plotAreaInScene().width());
  return std::max(1.0, std::round((hi - lo) / pixels));
}

// On a strip chart the cursor sits on a sample; on an x/y graph on a point of
// the first plot (all curves share their x).
double GraphWidget::nearestX(double x) const {
  if (stripChart) return std::round(x);
  if (plots.empty() || plots.front().x.empty()) return x;
  const std::vector<double> &xs = plots.front().x;
  size_t best = 0;
  for (size_t i = 1; i < xs.size(); ++i)
    if (std::abs(xs[i] - x) < std::abs(xs[best] - x)) best = i;
  return xs[best];
}

bool GraphWidget::event(QEvent *e) {
  switch (e->type()) {
    case QEvent::MouseButtonPress: {
      auto *m = static_cast<QMouseEvent *>(e);
      if (m->button() != Qt::LeftButton) break;
      pressed_ = true;
      dragging_ = false;
      pressAt_ = m->position();
      pressViewFrom_ = viewFrom_;
      break;
    }
    case QEvent::MouseMove: {
      auto *m = static_cast<QMouseEvent *>(e);
      if (!pressed_ || !(m->buttons() & Qt::LeftButton)) break;
      const double dx = m->position().x() - pressAt_.x();
      if (!dragging_ && std::abs(dx) >= kDragThreshold && stripChart && paused_) dragging_ = true;
      if (dragging_) {
        const double pixels = std::max(1.0, plotAreaInScene().width());
        const double span = viewTo_ - viewFrom_;
        setView(pressViewFrom_ - dx * span / pixels, pressViewFrom_ - dx * span / pixels + span);
      }
      return true;
    }
    case QEvent::MouseButtonRelease: {
      auto *m = static_cast<QMouseEvent *>(e);
      if (m->button() != Qt::LeftButton || !pressed_) break;
      pressed_ = false;
      if (dragging_) {
        dragging_ = false;
        return true;
      }
      const QPointF inScene = mapToScene(m->position().toPoint());
      if (!plotAreaInScene().contains(inScene)) break;
      const double x = nearestX(xAtViewport(m->position().x()));
      if (m->modifiers() & Qt::ShiftModifier && cursor_) {
        marker_ = true;
        markerX_ = x;
      } else {
        cursor_ = true;
        cursorX_ = x;
      }
      readoutChanged();
      return true;
    }
    case QEvent::Wheel: {
      auto *w = static_cast<QWheelEvent *>(e);
      if (!stripChart || !paused_) break;
      const double steps = w->angleDelta().y() / 120.0;
      if (steps == 0) return true;
      const double anchor = xAtViewport(w->position().x()) + static_cast<double>(pauseOrigin_);
      zoomAround(std::pow(1.25, steps), anchor);
      return true;
    }
    default:
      break;
  }
  return QChartView::event(e);
}

// x axis value under a viewport x, and back.
double GraphWidget::xAtViewport(double viewportX) const {
  const QRectF area = plotAreaInScene();
  const double sceneX = mapToScene(QPoint(static_cast<int>(std::lround(viewportX)), 0)).x();
  double lo = 0.0, hi = 0.0;
  axisRange(VAL_BOTTOM_XAXIS, &lo, &hi);
  if (!(area.width() > 0)) return lo;
  return lo + (sceneX - area.left()) / area.width() * (hi - lo);
}

double GraphWidget::viewportAtX(double x) const {
  const QRectF area = plotAreaInScene();
  const double lo = axisX_->min(), hi = axisX_->max();
  return hi > lo ? area.left() + (x - lo) / (hi - lo) * area.width() : area.left();
}

void GraphWidget::readoutChanged() {
  // The tooltip stays the description; the read-out follows it while shown.
  const std::string text = readoutText();
  setAccessibleDescription(text.empty() ? toolTip()
                                        : toolTip() + QChar('\n') + QString::fromStdString(text));
  viewport()->update();
}

// ---- The read-out -------------------------------------------------------------------

Reading GraphWidget::readingAt(bool set, double x) const {
  Reading r;
  if (!set) return r;
  r.valid = true;
  r.x = x;
  if (!stripChart) {
    // The point of each plot nearest to x.
    for (const GraphPlotData &plot : plots) {
      size_t best = 0;
      for (size_t i = 1; i < plot.x.size(); ++i)
        if (std::abs(plot.x[i] - x) < std::abs(plot.x[best] - x)) best = i;
      if (&plot == &plots.front()) r.sample = static_cast<long long>(best);
      r.colors.push_back(plot.color);
      r.visible.push_back(true);
      r.values.push_back(plot.y.empty() ? std::nan("") : plot.y[best]);
    }
    return r;
  }
  const int traces = strip.numTraces();
  const long long width = strip.pointsPerScreen() - 1;
  const long long k = std::llround(x);
  long long sample = paused_ ? pauseOrigin_ + k : history.end() - 1 - (width - k);
  const bool kept = history.size() > 0 && sample >= history.first() && sample < history.end() &&
                    history.numTraces() == traces;
  r.sample = kept ? sample : -1;
  if (kept) {
    r.seconds = history.secondsSinceRunStart(sample);
    r.clock = history.clock(sample);
  }
  // Without history the live screen itself is read.
  const int onScreen = strip.samplesOnScreen();
  const long long screenIndex = k - (width + 1 - onScreen);
  for (int t = 0; t < traces; ++t) {
    r.colors.push_back(traceStyles[static_cast<size_t>(t)].color);
    r.visible.push_back(traceStyles[static_cast<size_t>(t)].visible);
    double v = std::nan("");
    if (kept)
      v = history.value(sample, t);
    else if (!paused_ && screenIndex >= 0 && screenIndex < onScreen)
      v = strip.value(t, static_cast<int>(screenIndex));
    r.values.push_back(v);
  }
  return r;
}

// "t 12.345 s  1: 512  2: 498 ..." and, with the marker, "Δt 1.200 s  1: +12 ...".
std::string GraphWidget::readoutText() const {
  const Reading a = cursorReading();
  if (!a.valid) return "";
  std::string text;
  char head[64];
  if (!stripChart)
    std::snprintf(head, sizeof head, "point %lld", a.sample);
  else if (a.sample >= 0)
    std::snprintf(head, sizeof head, "t %.3f s", a.seconds);
  else
    std::snprintf(head, sizeof head, "x %g", a.x);
  text += head;
  for (size_t i = 0; i < a.values.size(); ++i) {
    if (!a.visible[i] || !std::isfinite(a.values[i])) continue;
    text += "  " + std::to_string(i + 1) + ": " + FormatValue(a.values[i]);
  }
  const Reading b = markerReading();
  if (!b.valid) return text;
  if (!stripChart)
    std::snprintf(head, sizeof head, "\n\u0394 %lld points", a.sample - b.sample);
  else if (a.sample >= 0 && b.sample >= 0)
    std::snprintf(head, sizeof head, "\n\u0394t %.3f s (%lld samples)", a.clock - b.clock,
                  a.sample - b.sample);
  else
    std::snprintf(head, sizeof head, "\n\u0394x %g", a.x - b.x);
  text += head;
  for (size_t i = 0; i < a.values.size() && i < b.values.size(); ++i) {
    if (!a.visible[i] || !std::isfinite(a.values[i]) || !std::isfinite(b.values[i])) continue;
    const double d = a.values[i] - b.values[i];
    text += "  " + std::to_string(i + 1) + ": " + (d >= 0 ? "+" : "") + FormatValue(d);
  }
  return text;
}

// Lines at the cursor and the marker, and the values in a box at the top left of
// the plot area, each trace's number in its colour. painter is in scene units.
void GraphWidget::paintReadout(QPainter &painter, const QRectF &area) {
  const Reading a = cursorReading();
  if (!a.valid) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  const double xa = viewportAtX(a.x);
  painter.setPen(QPen(kCursorColor, 1.0));
  if (xa >= area.left() && xa <= area.right())
    painter.drawLine(QPointF(xa, area.top()), QPointF(xa, area.bottom()));
  const Reading b = markerReading();
  if (b.valid) {
    const double xb = viewportAtX(b.x);
    painter.setPen(QPen(kMarkerColor, 1.0, Qt::DashLine));
    if (xb >= area.left() && xb <= area.right())
      painter.drawLine(QPointF(xb, area.top()), QPointF(xb, area.bottom()));
  }
  QFont f = font();
  f.setPointSizeF(std::max(6.0, f.pointSizeF() - 1.0));
  painter.setFont(f);
  const QFontMetricsF metrics(f);
  const std::string text = readoutText();
  // One line per marker, the values coloured by trace.
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // A line wider than the plot area puts its values under its head.
  for (size_t l = 0; l < lines.size(); ++l) {
    const size_t split = lines[l].find("  ");
    if (split == std::string::npos ||
        metrics.horizontalAdvance(QString::fromStdString(lines[l])) <= area.width() - 12)
      continue;
    lines.insert(lines.begin() + static_cast<long>(l) + 1, lines[l].substr(split));
    lines[l].resize(split);
    ++l;
  }
  double width = 0;
  for (const std::string &line : lines)
    width = std::max(width, metrics.horizontalAdvance(QString::fromStdString(line)));
  const double lineHeight = metrics.height();
  const QRectF box(area.left() + 4, area.top() + 4, width + 10,
                   lineHeight * static_cast<double>(lines.size()) + 6);
  painter.fillRect(box, kReadoutBackground);
  painter.setPen(QPen(kAxisLineColor, 1.0));
  painter.drawRect(box);
  bool markerLine = false;
  for (size_t l = 0; l < lines.size(); ++l) {
    markerLine = markerLine || lines[l].rfind("\u0394", 0) == 0;
    double x = box.left() + 5;
    const double y = box.top() + 3 + metrics.ascent() + lineHeight * static_cast<double>(l);
    const QString line = QString::fromStdString(lines[l]);
    // Pieces "  n: value" take trace n's colour; the head is light.
    const QStringList pieces = line.split(QStringLiteral("  "));
    for (int p = 0; p < pieces.size(); ++p) {
      QColor color = markerLine ? kMarkerColor : kCursorColor;
      bool ok = false;
      const int trace = pieces[p].section(':', 0, 0).toInt(&ok);
      if (!pieces[p].isEmpty() && ok && trace >= 1 && static_cast<size_t>(trace) <= a.colors.size())
        color = ToQColor(a.colors[static_cast<size_t>(trace) - 1]).lighter(130);
      if (pieces[p].isEmpty()) continue;  // the gap a split line starts with
      const QString piece = (x > box.left() + 5 ? QStringLiteral("  ") : QString()) + pieces[p];
      painter.setPen(color);
      painter.drawText(QPointF(x, y), piece);
      x += metrics.horizontalAdvance(piece);
    }
  }
  painter.restore();
}

GraphWidget *AsGraph(QWidget *widget) { return dynamic_cast<GraphWidget *>(widget); }

// The graph for an x/y call, the strip chart for a strip-chart call.
GraphWidget *AsGraphOfKind(QWidget *widget, bool stripChart) {
  GraphWidget *graph = AsGraph(widget);
  return graph != nullptr && graph->stripChart == stripChart ? graph : nullptr;
}

}  // namespace

QWidget *CreateGraphWidget(QWidget *parent, bool stripChart) {
  return new GraphWidget(parent, stripChart);
}

bool IsGraphWidget(const QWidget *widget) {
  return dynamic_cast<const GraphWidget *>(widget) != nullptr;
}

int SetGraphAttribute(QWidget *widget, int attribute, int value) {
  GraphWidget *graph = AsGraph(widget);
  if (graph == nullptr) return UIE_BAD_CONTROL;
  if (attribute == ATTR_REFRESH_GRAPH) {
    graph->setRefreshOnChange(value != 0);
    return 0;
  }
  if (!graph->stripChart) return UIE_BAD_ATTRIBUTE;
  switch (attribute) {
    case ATTR_NUM_TRACES:
      if (value < 1 || value > kMaxTraces) return UIE_BAD_VALUE;
      if (value == graph->strip.numTraces()) return 0;
      graph->strip.configure(value, graph->strip.pointsPerScreen());
      break;
    case ATTR_POINTS_PER_SCREEN:
      if (value < kMinPointsPerScreen || value > kMaxPointsPerScreen) return UIE_BAD_VALUE;
      if (value == graph->strip.pointsPerScreen()) return 0;
      graph->strip.configure(graph->strip.numTraces(), value);
      break;
    case ATTR_SCROLL_MODE:
      // Only the scrolling (continuous) mode is drawn.
      return value == VAL_CONTINUOUS ? 0 : UIE_BAD_VALUE;
    default:
      return UIE_BAD_ATTRIBUTE;
  }
  graph->resizeTraceStyles();
  graph->dataChanged(true);
  graph->lookChanged();
  return 0;
}

const std::vector<DrawnTrace> *GraphDrawnTraces(QWidget *widget) {
  GraphWidget *graph = AsGraphOfKind(widget, true);
  return graph != nullptr ? &graph->drawnTraces() : nullptr;
}

int GetGraphAttribute(QWidget *widget, int attribute, int *value) {
  GraphWidget *graph = AsGraph(widget);
  if (graph == nullptr) return UIE_BAD_CONTROL;
  if (value == nullptr) return UIE_BAD_VALUE;
  if (attribute == ATTR_REFRESH_GRAPH) {
    *value = graph->refreshOnChange ? 1 : 0;
    return 0;
  }
  if (!graph->stripChart) return UIE_BAD_ATTRIBUTE;
  switch (attribute) {
    case ATTR_NUM_TRACES:
      *value = graph->strip.numTraces();
      return 0;
    case ATTR_POINTS_PER_SCREEN:
      *value = graph->strip.pointsPerScreen();
      return 0;
    case ATTR_SCROLL_MODE:
      *value = VAL_CONTINUOUS;
      return 0;
    default:
      return UIE_BAD_ATTRIBUTE;
  }
}

void SetGraphCaptions(QWidget *widget, const char *xName, const char *yName) {
  GraphWidget *graph = AsGraph(widget);
  if (graph == nullptr) return;
  QList<QAbstractAxis *> axes = graph->chart()->axes();
  for (QAbstractAxis *axis : axes) {
    const char *name = axis->orientation() == Qt::Horizontal ? xName : yName;
    QString text = QString::fromUtf8(name != nullptr ? name : "");
    axis->setTitleText(text);
    axis->setTitleVisible(!text.isEmpty());
  }
}

int GraphPlotXY(QWidget *widget, const double *x, const double *y, int count, int color) {
  GraphWidget *graph = AsGraphOfKind(widget, false);
  if (graph == nullptr) return UIE_BAD_CONTROL;
  if (x == nullptr || y == nullptr || count < 1) return UIE_BAD_VALUE;
  GraphPlotData plot;
  plot.handle = graph->nextPlotHandle++;
  plot.color = color & 0xFFFFFF;
  plot.x.assign(x, x + count);
  plot.y.assign(y, y + count);
  graph->plots.push_back(std::move(plot));
  graph->dataChanged(true);
  return graph->plots.back().handle;
}

int GraphPlotStripChart(QWidget *widget, const double *values, int count) {
  GraphWidget *graph = AsGraphOfKind(widget, true);
  if (graph == nullptr) return UIE_BAD_CONTROL;
  // Only whole samples (one value per trace) can be drawn.
  if (count < 0 || count % graph->strip.numTraces() != 0) return UIE_BAD_VALUE;
  if (count == 0) return 0;
  if (values == nullptr) return UIE_BAD_VALUE;
  graph->strip.append(values, count / graph->strip.numTraces());
  graph->dataChanged(true);
  return 0;
}

int GraphDeletePlot(QWidget *widget, int plotHandle, int refresh) {
  GraphWidget *graph = AsGraphOfKind(widget, false);
  if (graph == nullptr) return UIE_BAD_CONTROL;
  if (plotHandle == -1) {
    graph->plots.clear();
  } else {
    auto it = std::find_if(graph->plots.begin(), graph->plots.end(),
                           [&](const GraphPlotData &p) { return p.handle == plotHandle; });
    if (it == graph->plots.end()) return UIE_BAD_VALUE;
    graph->plots.erase(it);
  }
  graph->dataChanged(refresh != VAL_DELAYED_DRAW);
  return 0;
}

int GraphRefresh(QWidget *widget) {
  GraphWidget *graph = AsGraph(widget);
  if (graph == nullptr) return UIE_BAD_CONTROL;
  graph->refreshNow();
  return 0;
}

int SetGraphAxisScaling(QWidget *widget, int axis, int mode, double min, double max) {
  GraphWidget *graph = AsGraph(widget);
  if (graph == nullptr) return UIE_BAD_CONTROL;
  if (axis != VAL_LEFT_YAXIS && (axis != VAL_BOTTOM_XAXIS || graph->stripChart)) {
    return UIE_BAD_VALUE;
  }
  AxisScaling &scaling = axis == VAL_LEFT_YAXIS ? graph->yScaling : graph->xScaling;
  if (mode == VAL_AUTOSCALE) {
    if (scaling.autoscale) return 0;
    scaling.autoscale = true;
  } else if (mode == VAL_MANUAL) {
    if (!std::isfinite(min) || !std::isfinite(max) || !(min < max)) return UIE_BAD_VALUE;
    if (!scaling.autoscale && scaling.min == min && scaling.max == max) return 0;
    scaling = AxisScaling{false, min, max};
  } else {
    return UIE_BAD_VALUE;
  }
  graph->lookChanged();
  return 0;
}

int SetGraphTraceAttribute(QWidget *widget, int trace, int attribute, int value) {
  GraphWidget *graph = AsGraphOfKind(widget, true);
  if (graph == nullptr) return UIE_BAD_CONTROL;
  if (trace < 1 || trace > graph->strip.numTraces()) return UIE_BAD_VALUE;
  TraceStyle &style = graph->traceStyles[trace - 1];
  switch (attribute) {
    case ATTR_TRACE_VISIBLE:
      style.visible = value != 0;
      break;
    case ATTR_TRACE_COLOR:
      style.color = value & 0xFFFFFF;
      break;
    default:
      return UIE_BAD_ATTRIBUTE;
  }
  graph->lookChanged();
  return 0;
}

int GraphPlotCount(QWidget *widget) {
  GraphWidget *graph = AsGraphOfKind(widget, false);
  if (graph == nullptr) return UIE_BAD_CONTROL;
  return static_cast<int>(graph->plots.size());
}

int GraphGetPlot(QWidget *widget, int index, double *x, double *y, int max, int *color) {
  GraphWidget *graph = AsGraphOfKind(widget, false);
  if (graph == nullptr) return UIE_BAD_CONTROL;
  if (index < 0 || index >= static_cast<int>(graph->plots.size())) return UIE_BAD_VALUE;
  const GraphPlotData &plot = graph->plots[index];
  int count = static_cast<int>(plot.x.size());
  int copied = std::clamp(max, 0, count);
  if (x != nullptr) std::copy_n(plot.x.begin(), copied, x);
  if (y != nullptr) std::copy_n(plot.y.begin(), copied, y);
  if (color != nullptr) *color = plot.color;
  return count;
}

int GraphGetStripChartTrace(QWidget *widget, int trace, double *y, int max) {
  GraphWidget *graph = AsGraphOfKind(widget, true);
  if (graph == nullptr) return UIE_BAD_CONTROL;
  if (trace < 1 || trace > graph->strip.numTraces()) return UIE_BAD_VALUE;
  int count = graph->strip.samplesOnScreen();
  if (y != nullptr) {
    for (int k = 0; k < std::min(max, count); ++k) y[k] = graph->strip.value(trace - 1, k);
  }
  return count;
}

int GraphGetAxisRange(QWidget *widget, int axis, double *min, double *max) {
  GraphWidget *graph = AsGraph(widget);
  if (graph == nullptr) return UIE_BAD_CONTROL;
  if ((axis != VAL_LEFT_YAXIS && axis != VAL_BOTTOM_XAXIS) || min == nullptr || max == nullptr) {
    return UIE_BAD_VALUE;
  }
  graph->axisRange(axis, min, max);
  return 0;
}

int GraphRedrawCount(QWidget *widget) {
  GraphWidget *graph = AsGraph(widget);
  if (graph == nullptr) return UIE_BAD_CONTROL;
  return graph->redrawCount;
}

int GraphSetHistory(QWidget *widget, long samples) {
  GraphWidget *graph = AsGraphOfKind(widget, true);
  if (graph == nullptr) return UIE_BAD_CONTROL;
  if (samples < 0) return UIE_BAD_VALUE;
  graph->historyCapacity = samples;
  graph->history.configure(graph->strip.numTraces(), samples);
  graph->view(VAL_GRAPH_RESUME);
  return 0;
}

int GraphAddHistory(QWidget *widget, const double *sample, double seconds) {
  GraphWidget *graph = AsGraphOfKind(widget, true);
  if (graph == nullptr) return UIE_BAD_CONTROL;
  if (sample == nullptr) return UIE_BAD_VALUE;
  // A new layout starts a new history.
  if (graph->history.numTraces() != graph->strip.numTraces())
    graph->history.configure(graph->strip.numTraces(), graph->historyCapacity);
  graph->history.append(sample, seconds);
  return 0;
}

int GraphNewHistoryRun(QWidget *widget) {
  GraphWidget *graph = AsGraphOfKind(widget, true);
  if (graph == nullptr) return UIE_BAD_CONTROL;
  graph->history.beginRun();
  return 0;
}

int GraphClearHistory(QWidget *widget) {
  GraphWidget *graph = AsGraphOfKind(widget, true);
  if (graph == nullptr) return UIE_BAD_CONTROL;
  graph->view(VAL_GRAPH_RESUME);
  graph->history.clear();
  return 0;
}

int GraphViewCommandOn(QWidget *widget, int command) {
  GraphWidget *graph = AsGraph(widget);
  if (graph == nullptr) return UIE_BAD_CONTROL;
  return graph->view(command);
}

int GraphIsPaused(QWidget *widget) {
  GraphWidget *graph = AsGraph(widget);
  if (graph == nullptr) return UIE_BAD_CONTROL;
  return graph->paused() ? 1 : 0;
}

int GraphReadoutText(QWidget *widget, char *text, size_t size) {
  GraphWidget *graph = AsGraph(widget);
  if (graph == nullptr) return UIE_BAD_CONTROL;
  if (text == nullptr || size == 0) return UIE_BAD_VALUE;
  const std::string readout = graph->readoutText();
  const size_t n = std::min(readout.size(), size - 1);
  std::memcpy(text, readout.data(), n);
  text[n] = '\0';
  return 0;
}

int GraphReadout(QWidget *widget, Testing_GraphReadout *out) {
  GraphWidget *graph = AsGraph(widget);
  if (graph == nullptr) return UIE_BAD_CONTROL;
  if (out == nullptr) return UIE_BAD_VALUE;
  *out = Testing_GraphReadout{};
  const Reading a = graph->cursorReading();
  out->shown = a.valid ? 1 : 0;
  out->sample = a.sample;
  out->seconds = a.seconds;
  out->count = static_cast<int>(std::min<size_t>(a.values.size(), kMaxReadoutTraces));
  for (int i = 0; i < out->count; ++i) {
    out->visible[i] = a.visible[static_cast<size_t>(i)] ? 1 : 0;
    out->values[i] = a.values[static_cast<size_t>(i)];
  }
  const Reading b = graph->markerReading();
  out->marker = b.valid ? 1 : 0;
  if (b.valid) {
    out->deltaSeconds = a.clock - b.clock;
    out->deltaSamples = a.sample - b.sample;
    for (int i = 0; i < out->count && static_cast<size_t>(i) < b.values.size(); ++i)
      out->deltaValues[i] = a.values[static_cast<size_t>(i)] - b.values[static_cast<size_t>(i)];
  }
  return 0;
}

int GraphHistoryState(QWidget *widget, long *kept, long long *first, long long *end,
                      size_t *bytes) {
  GraphWidget *graph = AsGraphOfKind(widget, true);
  if (graph == nullptr) return UIE_BAD_CONTROL;
  if (kept) *kept = graph->history.size();
  if (first) *first = graph->history.first();
  if (end) *end = graph->history.end();
  if (bytes) *bytes = graph->history.bytesReserved();
  return 0;
}

int GraphHistorySample(QWidget *widget, long long sample, int trace, double *value,
                       double *seconds) {
  GraphWidget *graph = AsGraphOfKind(widget, true);
  if (graph == nullptr) return UIE_BAD_CONTROL;
  const StripHistory &h = graph->history;
  if (sample < h.first() || sample >= h.end() || trace < 1 || trace > h.numTraces())
    return UIE_BAD_VALUE;
  if (value) *value = h.value(sample, trace - 1);
  if (seconds) *seconds = h.secondsSinceRunStart(sample);
  return 0;
}

int GraphViewRange(QWidget *widget, double *from, double *to) {
  GraphWidget *graph = AsGraphOfKind(widget, true);
  if (graph == nullptr) return UIE_BAD_CONTROL;
  if (from == nullptr || to == nullptr) return UIE_BAD_VALUE;
  graph->viewRange(from, to);
  return 0;
}

int GraphPlotReference(QWidget *widget, const double *x, const double *y, int count, int color) {
  GraphWidget *graph = AsGraphOfKind(widget, false);
  if (graph == nullptr) return UIE_BAD_CONTROL;
  if (x == nullptr || y == nullptr || count < 1) return UIE_BAD_VALUE;
  GraphPlotData plot;
  plot.color = color & 0xFFFFFF;
  plot.x.assign(x, x + count);
  plot.y.assign(y, y + count);
  graph->referencePlots.push_back(std::move(plot));
  graph->markReferenceChanged();
  return 0;
}

int GraphDeleteReference(QWidget *widget) {
  GraphWidget *graph = AsGraphOfKind(widget, false);
  if (graph == nullptr) return UIE_BAD_CONTROL;
  graph->referencePlots.clear();
  graph->markReferenceChanged();
  return 0;
}

int GraphReferenceCount(QWidget *widget) {
  GraphWidget *graph = AsGraphOfKind(widget, false);
  if (graph == nullptr) return UIE_BAD_CONTROL;
  return static_cast<int>(graph->referencePlots.size());
}

int GraphGetReference(QWidget *widget, int index, double *y, int max, int *color) {
  GraphWidget *graph = AsGraphOfKind(widget, false);
  if (graph == nullptr) return UIE_BAD_CONTROL;
  if (index < 0 || index >= static_cast<int>(graph->referencePlots.size())) return UIE_BAD_VALUE;
  const GraphPlotData &plot = graph->referencePlots[static_cast<size_t>(index)];
  const int count = static_cast<int>(plot.y.size());
  if (y != nullptr) std::copy_n(plot.y.begin(), std::clamp(max, 0, count), y);
  if (color != nullptr) *color = plot.color;
  return count;
}
