// Storage behind graphs and strip charts; cheap enough to run once per frame.
#include "ui_graph_data.h"

#include <algorithm>
#include <cmath>
#include <iterator>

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

void StripHistory::configure(int numTraces, long capacity) {
  numTraces_ = std::max(0, numTraces);
  capacity_ = std::max(0L, capacity);
  values_ = {};
  clocks_ = {};
  clear();
}

void StripHistory::clear() {
  end_ = 0;
  filled_ = 0;
  runs_.clear();
  runPending_ = true;
  lastClock_ = 0.0;
}

size_t StripHistory::bytesReserved() const {
  return values_.capacity() * sizeof(float) + clocks_.capacity() * sizeof(double) +
         runs_.capacity() * sizeof(RunStart);
}

void StripHistory::beginRun() { runPending_ = true; }

void StripHistory::append(const double *values, double seconds) {
  if (capacity_ == 0 || numTraces_ == 0) return;
  if (values_.empty()) {
    values_.assign(static_cast<size_t>(capacity_) * static_cast<size_t>(numTraces_), 0.0f);
    clocks_.assign(static_cast<size_t>(capacity_), 0.0);
    runs_.reserve(16);
  }
  if (!std::isfinite(seconds)) seconds = 0.0;
  if (runPending_ || runs_.empty()) {
    // A run that kept no sample is replaced, so there are never more runs than samples.
    if (!runs_.empty() && runs_.back().sample == end_) runs_.pop_back();
    runs_.push_back({end_, lastClock_ - seconds});
    runPending_ = false;
  }
  const double clock = std::max(lastClock_, runs_.back().clock + seconds);
  const size_t at = slot(end_);
  for (int t = 0; t < numTraces_; ++t)
    values_[at * static_cast<size_t>(numTraces_) + static_cast<size_t>(t)] =
        static_cast<float>(values[t]);
  clocks_[at] = clock;
  lastClock_ = clock;
  ++end_;
  if (filled_ < capacity_) ++filled_;
  // Runs whose samples have all dropped out are forgotten.
  size_t gone = 0;
  while (gone + 1 < runs_.size() && runs_[gone + 1].sample <= first()) ++gone;
  if (gone > 0) runs_.erase(runs_.begin(), runs_.begin() + static_cast<long>(gone));
}

double StripHistory::secondsSinceRunStart(long long sample) const {
  auto it = std::upper_bound(runs_.begin(), runs_.end(), sample,
                             [](long long s, const RunStart &r) { return s < r.sample; });
  const double start = it == runs_.begin() ? 0.0 : std::prev(it)->clock;
  return clock(sample) - start;
}

void StripHistory::range(int trace, long long from, long long to, float *lo, float *hi) const {
  from = std::max(from, first());
  to = std::min(to, end());
  for (long long k = from; k < to; ++k) {
    const float v = value(k, trace);
    if (!std::isfinite(v)) continue;
    *lo = std::min(*lo, v);
    *hi = std::max(*hi, v);
  }
}

// One pass over the samples, slot by slot without a division each.
void StripHistory::rangeOfAll(long long from, long long to, float *lo, float *hi) const {
  from = std::max(from, first());
  to = std::min(to, end());
  if (from >= to) return;
  const size_t traces = static_cast<size_t>(numTraces_);
  size_t at = slot(from);
  for (long long k = from; k < to; ++k) {
    const float *v = values_.data() + at * traces;
    for (size_t t = 0; t < traces; ++t) {
      // NaN fails both comparisons and is left out.
      if (v[t] < lo[t]) lo[t] = v[t];
      if (v[t] > hi[t]) hi[t] = v[t];
    }
    if (++at == static_cast<size_t>(capacity_)) at = 0;
  }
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
