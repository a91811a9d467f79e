// Antialiased strokes of a strip chart's traces, straight into an image.
//
// A roll graph repaints all its traces on every display tick, and the raster
// paint engine sets up a scan conversion for each short segment. This draws the
// same look (an opaque pen of the given width with square caps, each segment
// stroked on its own, so joints blend twice as the engine's do) at about half
// the cost, by visiting only the pixels near each segment.
#pragma once

#include <QtCore/QPointF>
#include <QtCore/QRect>
#include <QtGui/QImage>

// Strokes the segments between consecutive points into image, inside clip
// (image pixels; also kept inside the image). Coverage is the pixel's share of
// the pen's rectangle, as a box filter. Points may lie far outside the image:
// each segment is cut to the clip first, so the work stays within it. The image
// must be opaque, Format_RGB32 or Format_ARGB32_Premultiplied; other formats
// are left as they are.
void StrokeTraceSegments(QImage &image, const QRect &clip, const QPointF *points, int count,
                         QRgb color, double width);
