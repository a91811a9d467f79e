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
#include <QtGui/QPaintEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QGraphicsLayout>
#include <QtWidgets/QGraphicsScene>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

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

class GraphWidget final : public QChartView, public DisplayClient {
 public:
  GraphWidget(QWidget *parent, bool stripChart);

  const bool stripChart;

  // What the control holds.
  std::vector<GraphPlotData> plots;
  int nextPlotHandle = 1;
  StripChartData strip{1, kDefaultPointsPerScreen};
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
  QImage plotPicture_;                    // the background with the traces, as last shown
  std::vector<QPointF> pointsInPicture_;  // one trace's, kept for its memory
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
  if (!stripChart) return QChartView::paintEvent(event);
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
}

void GraphWidget::syncChart() {
  if (dataReleased_) {
    if (!stripChart) pushPlots();
    dataReleased_ = false;
    dataHeld_ = false;
    // Autoscaled axes follow the data; a strip chart's y axis is set by hand.
    if (!stripChart || yScaling.autoscale) lookDirty_ = true;
    // New samples change nothing but the traces.
    if (stripChart) viewport()->update(plotAreaInViewport());
  }
  if (lookDirty_) {
    applyAxes();
    lookDirty_ = false;
    if (stripChart) viewport()->update();
  }
}

QLineSeries *GraphWidget::newSeries(int color) {
  auto *series = new QLineSeries();
  chart_->addSeries(series);
  series->attachAxis(axisX_);
  series->attachAxis(axisY_);
  QPen pen(ToQColor(color));
  pen.setWidthF(kLineWidth);
  series->setPen(pen);
  return series;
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
    *min = 0.0;
    *max = strip.pointsPerScreen() - 1;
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
