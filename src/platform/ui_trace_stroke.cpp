#include "ui_trace_stroke.h"

#include <algorithm>
#include <cmath>

namespace {

// Cuts the segment to the box; false when it misses it.
bool CutToBox(double &x0, double &y0, double &x1, double &y1, const QRectF &box) {
  const double dx = x1 - x0, dy = y1 - y0;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {x0 - box.left(), box.right() - x0, y0 - box.top(), box.bottom() - y0};
  double from = 0, to = 1;
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    const double t = q[i] / p[i];
    if (p[i] < 0)
      from = std::max(from, t);
    else
      to = std::min(to, t);
  }
  if (from > to) return false;
  x1 = x0 + to * dx;
  y1 = y0 + to * dy;
  x0 += from * dx;
  y0 += from * dy;
  return std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1);
}

// An opaque colour over an opaque pixel by coverage (0 to 1), per channel
// s * a / 255 + d * (255 - a) / 255 in integers, exact at 0 and 1. Without
// branches: coverage changes from pixel to pixel, which no prediction follows.
inline void Blend(QRgb &pixel, QRgb color, float coverage) {
  const unsigned a = static_cast<unsigned>(coverage * 255.0f + 0.5f);
  const unsigned rest = 255 - a;
  unsigned rb = (color & 0xff00ffu) * a + (pixel & 0xff00ffu) * rest;
  rb = ((rb + ((rb >> 8) & 0xff00ffu) + 0x800080u) >> 8) & 0xff00ffu;
  unsigned g = (color & 0x00ff00u) * a + (pixel & 0x00ff00u) * rest;
  g = ((g + ((g >> 8) & 0x00ff00u) + 0x008000u) >> 8) & 0x00ff00u;
  pixel = 0xff000000u | rb | g;
}

// Whole numbers near a value within the image (std::floor and std::ceil are
// calls without SSE4.1).
inline int Floor(double v) {
  const int i = static_cast<int>(v);
  return i - (v < i);
}
inline int Ceil(double v) {
  const int i = static_cast<int>(v);
  return i + (v > i);
}

struct Canvas {
  uchar *bits;
  qsizetype bytesPerLine;
  QRect clip;
};

// One segment, already inside the clip's neighbourhood. A pixel's coverage is
// the product of how far its centre lies inside the pen's rectangle across and
// along the segment, each clamped to one pixel.
//
// The pixels are visited in runs along the segment's longer axis u (x for a
// flat segment, y for a steep one), one run per line v across it: few runs,
// since each costs more than a pixel.
void StrokeSegment(const Canvas &canvas, double x0, double y0, double x1, double y1, QRgb color,
                   double width) {
  const bool steep = std::fabs(y1 - y0) > std::fabs(x1 - x0);
  const QRect &clip = canvas.clip;
  const qsizetype lineStep = canvas.bytesPerLine / static_cast<qsizetype>(sizeof(QRgb));
  const double u0 = steep ? y0 : x0, v0 = steep ? x0 : y0;
  const double u1 = steep ? y1 : x1, v1 = steep ? x1 : y1;
  const int uMin = steep ? clip.top() : clip.left(), uMax = steep ? clip.bottom() : clip.right();
  const int vMin = steep ? clip.left() : clip.top(), vMax = steep ? clip.right() : clip.bottom();
  const qsizetype uStep = steep ? lineStep : 1, vStep = steep ? 1 : lineStep;

  const double length = std::hypot(u1 - u0, v1 - v0);
  double du = 1, dv = 0;  // a point still gets its square
  if (length > 0) {
    du = (u1 - u0) / length;  // |du| >= 0.7: u is the longer axis
    dv = (v1 - v0) / length;
  }
  const double mu = (u0 + u1) / 2, mv = (v0 + v1) / 2;
  // Pixel centres within these distances of the middle get some coverage.
  const double alongReach = length / 2 + width / 2 + 0.5;
  const double acrossReach = width / 2 + 0.5;
  const double vReach = std::fabs(dv) * alongReach + std::fabs(du) * acrossReach;
  const int vFirst = std::max(vMin, Ceil(mv - vReach - 0.5));
  const int vLast = std::min(vMax, Floor(mv + vReach - 0.5));
  // Per line, the centres inside both reaches form one run of u.
  const double alongShift = -dv / du, alongHalf = alongReach / std::fabs(du);
  const double acrossShift = dv != 0 ? du / dv : 0,
               acrossHalf = dv != 0 ? acrossReach / std::fabs(dv) : 0;
  const float fdu = static_cast<float>(du), fdv = static_cast<float>(dv);
  const float fAlong = static_cast<float>(alongReach), fAcross = static_cast<float>(acrossReach);
  auto *const pixels = reinterpret_cast<QRgb *>(canvas.bits);
  for (int v = vFirst; v <= vLast; ++v) {
    const double pv = v + 0.5 - mv;
    double lo = std::max(uMin + 0.5 - mu, pv * alongShift - alongHalf);
    double hi = std::min(uMax + 0.5 - mu, pv * alongShift + alongHalf);
    if (dv != 0) {
      lo = std::max(lo, pv * acrossShift - acrossHalf);
      hi = std::min(hi, pv * acrossShift + acrossHalf);
    } else if (std::fabs(pv) > acrossReach) {
      continue;
    }
    if (lo > hi) continue;
    const int first = std::max(uMin, Ceil(lo + mu - 0.5));
    const int last = std::min(uMax, Floor(hi + mu - 0.5));
    const double pu = first + 0.5 - mu;
    float along = static_cast<float>(pu * du + pv * dv);
    float across = static_cast<float>(pu * dv - pv * du);
    QRgb *pixel = pixels + v * vStep + first * uStep;
    for (int u = first; u <= last; ++u, pixel += uStep, along += fdu, across += fdv) {
      const float coverage = std::clamp(fAcross - std::fabs(across), 0.0f, 1.0f) *
                             std::clamp(fAlong - std::fabs(along), 0.0f, 1.0f);
      Blend(*pixel, color, coverage);
    }
  }
}

}  // namespace

void StrokeTraceSegments(QImage &image, const QRect &clip, const QPointF *points, int count,
                         QRgb color, double width) {
  if (image.format() != QImage::Format_RGB32 &&
      image.format() != QImage::Format_ARGB32_Premultiplied)
    return;
  const QRect area = clip & image.rect();
  if (area.isEmpty() || count < 2 || !(width > 0)) return;
  const Canvas canvas{image.bits(), image.bytesPerLine(), area};
  // Ends cut off lie this far outside the clip, so their caps stay unseen.
  const double margin = width / 2 + 2;
  const QRectF box = QRectF(area).adjusted(-margin, -margin, margin, margin);
  color |= 0xff000000u;
  for (int i = 1; i < count; ++i) {
    double x0 = points[i - 1].x(), y0 = points[i - 1].y();
    double x1 = points[i].x(), y1 = points[i].y();
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1) ||
        !CutToBox(x0, y0, x1, y1, box))
      continue;
    StrokeSegment(canvas, x0, y0, x1, y1, color, width);
  }
}
