// Strip chart traces stroked straight into an image: the paint engine's look for
// an antialiased pen, and nothing outside the clip whatever the points are.
#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "ui_trace_stroke.h"

namespace {

constexpr double kPenWidth = 1.5;
constexpr QRgb kWhite = 0xffffffff;
constexpr QRgb kBlack = 0xff000000;

QImage Black(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(kBlack);
  return image;
}

// White on black: a pixel's ink is its red level, in pixels of full cover.
double Ink(const QImage &image) {
  double sum = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) sum += qRed(image.pixel(x, y)) / 255.0;
  return sum;
}

struct Polyline {
  const char *name;
  std::vector<QPointF> points;
};

// A trace as a sensor draws it: levels with noise, steps and spikes.
std::vector<QPointF> SensorTrace() {
  std::vector<QPointF> points;
  for (int k = 0; k < 101; ++k)
    points.emplace_back(3.3 + k * 2.9,
                        60 + 25 * std::sin(k * 0.2) + (k * 7 % 9) - (k == 50 ? 40 : 0));
  return points;
}

TEST(TraceStroke, LooksAsThePaintEngineStrokesTheSegments) {
  const Polyline rows[] = {
      {"horizontal", {{10.5, 20.5}, {60.5, 20.5}}},
      {"vertical between pixels", {{30, 5}, {30, 100}}},
      {"diagonal", {{10.2, 10.7}, {90.6, 95.1}}},
      {"steep zigzag", {{10, 10}, {13, 100}, {16, 12}, {19, 98}, {22, 11}}},
      {"sensor trace", SensorTrace()},
  };
  for (const Polyline &row : rows) {
    SCOPED_TRACE(row.name);
    QImage engine = Black(310, 120);
    {
      QPainter painter(&engine);
      painter.setRenderHint(QPainter::Antialiasing, true);
      QPen pen(QColor::fromRgb(kWhite));
      pen.setWidthF(kPenWidth);
      painter.setPen(pen);
      for (size_t i = 1; i < row.points.size(); ++i)
        painter.drawLine(row.points[i - 1], row.points[i]);
    }
    QImage ours = Black(310, 120);
    StrokeTraceSegments(ours, ours.rect(), row.points.data(), static_cast<int>(row.points.size()),
                        kWhite, kPenWidth);

    const double engineInk = Ink(engine);
    EXPECT_NEAR(Ink(ours), engineInk, 0.02 * engineInk);
    int worst = 0;
    long total = 0;
    for (int y = 0; y < engine.height(); ++y)
      for (int x = 0; x < engine.width(); ++x) {
        const int difference = std::abs(qRed(engine.pixel(x, y)) - qRed(ours.pixel(x, y)));
        worst = std::max(worst, difference);
        total += difference;
      }
    EXPECT_LE(worst, 40) << "no pixel far off";
    EXPECT_LE(total, static_cast<long>(0.05 * 255 * engineInk)) << "and few a little";
  }
}

TEST(TraceStroke, NothingOutsideTheClipWhateverThePoints) {
  constexpr double kHuge = 1e12;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<QPointF> points = {
      {-kHuge, 50.5},  {kHuge, 50.5},    // across the clip, left to right
      {50.5, -kHuge},  {50.5, kHuge},    // and top to bottom
      {1e300, -1e300}, {-1e300, 1e300},  // beyond any pixel arithmetic
      {nan, 20},       {inf, 20},       {20, -inf},
      {0, 0},          {200, 0},  // along the row above the clip
  };
  QImage image = Black(100, 100);
  const QRect clip(20, 20, 60, 60);
  StrokeTraceSegments(image, clip, points.data(), static_cast<int>(points.size()), kWhite,
                      kPenWidth);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (clip.contains(x, y)) continue;
      ASSERT_EQ(image.pixel(x, y), kBlack) << x << "," << y;
    }
  }
  EXPECT_EQ(image.pixel(30, 50), kWhite) << "the horizontal line inside";
  EXPECT_EQ(image.pixel(50, 70), kWhite) << "the vertical line inside";

  // A clip reaching past the image is cut to it.
  QImage small = Black(10, 10);
  const std::vector<QPointF> across = {{-5, 5.5}, {15, 5.5}};
  StrokeTraceSegments(small, QRect(-100, -100, 300, 300), across.data(), 2, kWhite, kPenWidth);
  EXPECT_EQ(small.pixel(0, 5), kWhite);
  EXPECT_EQ(small.pixel(9, 5), kWhite);
}

TEST(TraceStroke, LeavesImagesItCannotDrawOnAlone) {
  const std::vector<QPointF> line = {{1, 5.5}, {9, 5.5}};
  QImage straight(10, 10, QImage::Format_ARGB32);  // not premultiplied: refused
  straight.fill(kBlack);
  StrokeTraceSegments(straight, straight.rect(), line.data(), 2, kWhite, kPenWidth);
  EXPECT_EQ(straight.pixel(5, 5), kBlack);

  QImage image = Black(10, 10);
  StrokeTraceSegments(image, image.rect(), line.data(), 1, kWhite, kPenWidth);  // one point
  StrokeTraceSegments(image, image.rect(), line.data(), 2, kWhite, 0);          // no width
  StrokeTraceSegments(image, QRect(), line.data(), 2, kWhite, kPenWidth);       // no clip
  EXPECT_EQ(Ink(image), 0);
}

}  // namespace
