// What a graph or strip chart holds, apart from how it is drawn: the plots of
// an x/y graph, the newest samples of a strip chart and the axis scaling.
#pragma once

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
