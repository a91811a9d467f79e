// What a graph or strip chart holds, apart from how it is drawn: the plots of
// an x/y graph, the newest samples of a strip chart and the axis scaling.
#pragma once

#include <cstddef>
#include <vector>

struct GraphPlotData {
  int handle = 0;
  int color = 0;  // 0xRRGGBB
  std::vector<double> x;
  std::vector<double> y;
};

// Only the samples on screen are kept: a ring of points-per-screen samples,
// each holding one value per trace.
class StripChartData {
 public:
  StripChartData(int numTraces, int pointsPerScreen);

  int numTraces() const { return numTraces_; }
  int pointsPerScreen() const { return pointsPerScreen_; }
  // A change of layout empties the chart; the same layout again keeps it.
  void configure(int numTraces, int pointsPerScreen);

  // values holds count / numTraces samples, interleaved by trace.
  void append(const double *values, int sampleCount);
  int samplesOnScreen() const { return filled_; }
  // Sample 0 is the oldest on screen; trace from 0.
  double value(int trace, int sample) const;

 private:
  int numTraces_;
  int pointsPerScreen_;
  std::vector<double> ring_;  // pointsPerScreen_ slots of numTraces_ values
  int next_ = 0;              // slot the next sample goes to
  int filled_ = 0;
};

// The samples behind a strip chart's screen, for looking back: a bounded ring of
// the values it draws (as floats) and each sample's time, the oldest dropped when
// it is full. Samples are numbered from the first one ever kept, so a number
// stays the same sample while newer ones arrive. Its memory is taken once, on
// the first sample after a change of capacity, and stays flat after that.
class StripHistory {
 public:
  // Bytes one sample takes with numTraces values.
  static size_t BytesPerSample(int numTraces) {
    return static_cast<size_t>(numTraces) * sizeof(float) + sizeof(double);
  }

  // Empties the history; capacity 0 keeps nothing.
  void configure(int numTraces, long capacity);
  void clear();
  int numTraces() const { return numTraces_; }
  long capacity() const { return capacity_; }
  size_t bytesReserved() const;

  // A new run begins: the next sample's time counts from its own start. Times of
  // different runs stay apart on one clock, so a difference across runs counts the
  // streaming time of both.
  void beginRun();
  // values: numTraces values; seconds: the sample's time since its run started.
  void append(const double *values, double seconds);

  long size() const { return filled_; }
  // Numbers of the oldest and the next sample to come; [first, end) are kept.
  long long first() const { return end_ - filled_; }
  long long end() const { return end_; }
  // For a kept sample number: a value (trace from 0), its time since its run began,
  // and its time on the history's one clock.
  float value(long long sample, int trace) const {
    return values_[slot(sample) * static_cast<size_t>(numTraces_) + static_cast<size_t>(trace)];
  }
  double clock(long long sample) const { return clocks_[slot(sample)]; }
  double secondsSinceRunStart(long long sample) const;
  // Smallest and largest finite value of a trace over the samples [from, to).
  void range(int trace, long long from, long long to, float *lo, float *hi) const;
  // The same for every trace at once: lo and hi hold numTraces values each.
  void rangeOfAll(long long from, long long to, float *lo, float *hi) const;

 private:
  size_t slot(long long sample) const { return static_cast<size_t>(sample % capacity_); }

  int numTraces_ = 0;
  long capacity_ = 0;
  std::vector<float> values_;
  std::vector<double> clocks_;
  long long end_ = 0;
  long filled_ = 0;
  // Where each run still in the ring begins: its first sample and clock there.
  struct RunStart {
    long long sample;
    double clock;
  };
  std::vector<RunStart> runs_;
  bool runPending_ = true;
  double lastClock_ = 0.0;
};

struct AxisScaling {
  bool autoscale = true;
  double min = 0.0;  // manual range
  double max = 10.0;
};

// A tick step of 1, 2 or 5 times a power of ten giving about `ticks` steps
// between min and max.
double NiceTickInterval(double min, double max, int ticks);
// Range an autoscaled axis shows for data spanning [lo, hi]: out to whole tick
// steps. Empty data (lo > hi) keeps the axis at its manual range.
void AutoscaleRange(const AxisScaling &scaling, double lo, double hi, int ticks, double *min,
                    double *max);
// Extends [lo, hi] by the finite values of data.
void ExtendRange(const double *data, int count, double *lo, double *hi);
