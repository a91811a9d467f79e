// Decoding the sensor's data replies.
#include "sensor_data.h"

namespace {

// Decodes reply payloads into frame and curve structs. Each value is assembled byte by byte, low
// byte first, so the host's byte order does not matter: 0x34 0x12 gives 0x1234. The index counts
// words, not bytes.
unsigned short Word(const unsigned char *bytes, int index) {
  return static_cast<unsigned short>(bytes[2 * index] | (bytes[2 * index + 1] << 8));
}

}  // namespace

void DecodeMeasurementFrame(const unsigned char *payload, MeasurementFrame *frame) {
  for (int i = 0; i < MEASUREMENT_VALUES; ++i) frame->measValue[i] = Word(payload, i);
  frame->inputState = Word(payload, MEASUREMENT_VALUES);
  frame->triggerState = Word(payload, MEASUREMENT_VALUES + 1);
}

void DecodeTriggerCurves(const unsigned char *payload, ChannelCurves *curves,
                         MeasurementFrame *frame) {
  for (int i = 0; i < CURVE_POINT_COUNT; ++i) {
    curves->norm[i] = Word(payload, i);
    curves->raw1[i] = Word(payload, CURVE_POINT_COUNT + i);
    curves->raw2[i] = Word(payload, 2 * CURVE_POINT_COUNT + i);
  }
  // The frame starts at byte 384, after three curves of 64 two-byte words.
  if (frame != nullptr) DecodeMeasurementFrame(payload + CURVE_BYTES, frame);
}
