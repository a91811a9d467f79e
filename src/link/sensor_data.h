// What the sensor's data replies carry: the measurement frame and the trigger
// curves of one channel. Decoded here once, for the window and for kld7q.
#pragma once

enum {
  MEASUREMENT_VALUES = 9,
  MEASUREMENT_BYTES = 22,  // 9 values, the input state, the trigger state
  CURVE_POINT_COUNT = 64,
  CURVE_BYTES = 3 * CURVE_POINT_COUNT * 2,             // norm, raw 1, raw 2
  CURVE_REPLY_BYTES = CURVE_BYTES + MEASUREMENT_BYTES  // the curves, then a frame
};

// One measurement frame: nine values, the input state, the trigger state.
struct MeasurementFrame {
  unsigned short measValue[MEASUREMENT_VALUES];
  unsigned short inputState;
  unsigned short triggerState;
};

// The three curves of one channel.
struct ChannelCurves {
  unsigned short norm[CURVE_POINT_COUNT];
  unsigned short raw1[CURVE_POINT_COUNT];
  unsigned short raw2[CURVE_POINT_COUNT];
};

// Words low byte first. payload holds at least MEASUREMENT_BYTES.
void DecodeMeasurementFrame(const unsigned char *payload, MeasurementFrame *frame);
// payload holds at least CURVE_REPLY_BYTES; frame may be null.
void DecodeTriggerCurves(const unsigned char *payload, ChannelCurves *curves,
                         MeasurementFrame *frame);
