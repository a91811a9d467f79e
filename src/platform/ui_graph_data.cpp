// Storage behind graphs and strip charts; cheap enough to run once per frame.
#include "ui_graph_data.h"

#include <algorithm>
#include <cmath>

StripChartData::StripChartData(int numTraces, int pointsPerScreen)
    : numTraces_(numTraces),
      pointsPerScreen_(pointsPerScreen),
      ring_(static_cast<size_t>(numTraces) * pointsPerScreen, 0.0) {}

void StripChartData::configure(int numTraces, int pointsPerScreen) {
  if (numTraces == numTraces_ && pointsPerScreen == pointsPerScreen_) return;
  *this = StripChartData(numTraces, pointsPerScreen);
}

void StripChartData::append(const double *values, int sampleCount) {
  if (sampleCount <= 0) return;
  // Samples that would scroll off within this call are never stored.
  int first = std::max(0, sampleCount - pointsPerScreen_);
  for (int k = first; k < sampleCount; ++k) {
    std::copy_n(values + static_cast<size_t>(k) * numTraces_, numTraces_,
                ring_.begin() + static_cast<size_t>(next_) * numTraces_);
    next_ = (next_ + 1) % pointsPerScreen_;
  }
  filled_ = std::min(pointsPerScreen_, filled_ + (sampleCount - first));
}

double StripChartData::value(int trace, int sample) const {
  int slot = (next_ - filled_ + sample + pointsPerScreen_) % pointsPerScreen_;
  return ring_[static_cast<size_t>(slot) * numTraces_ + trace];
}

// A tick step of 1, 2 or 5 times a power of ten giving about `ticks` intervals.
double NiceTickInterval(double min, double max, int ticks) {
  double raw = max / ticks - min / ticks;  // cannot overflow for finite limits
  if (!(raw > 0.0) || !std::isfinite(raw)) return 1.0;
  double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  double fraction = raw / magnitude;
  double nice = fraction < 1.5 ? 1.0 : fraction < 3.5 ? 2.0 : fraction < 7.5 ? 5.0 : 10.0;
  double interval = nice * magnitude;
  return std::isfinite(interval) ? interval : raw;
}

void AutoscaleRange(const AxisScaling &scaling, double lo, double hi, int ticks, double *min,
                    double *max) {
  if (!scaling.autoscale || lo > hi) {
    *min = scaling.min;
    *max = scaling.max;
    return;
  }
  if (lo == hi) {
    // A flat line sits in the middle of the axis.
    double margin = std::max(1.0, std::abs(lo) * 0.1);
    lo -= margin;
    hi += margin;
  }
  // Out to whole tick steps, so the data never runs along the frame.
  double step = NiceTickInterval(lo, hi, ticks);
  *min = std::floor(lo / step) * step;
  *max = std::ceil(hi / step) * step;
  if (!std::isfinite(*min) || !std::isfinite(*max)) {
    *min = lo;
    *max = hi;
  }
}

void ExtendRange(const double *data, int count, double *lo, double *hi) {
  for (int i = 0; i < count; ++i) {
    if (!std::isfinite(data[i])) continue;
    *lo = std::min(*lo, data[i]);
    *hi = std::max(*hi, data[i]);
  }
}
