// Internal to the platform: the resource file (JSON) read into plain
// descriptions of one panel and its controls. Every value is checked for type
// and range here, so the widget builder never meets a surprise.
#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

#include "ui_model.h"

struct ControlDesc {
  int id = 0;
  QString constant;
  CtrlKind kind = CtrlKind::TextMsg;
  QString label, name, callback, captionPos, style;
  int top = 0, left = 0, width = 0, height = 0;  // 0 width/height: the kind's own size
  bool visible = true, dimmed = false, indicator = false, onTop = false, otherValues = false;
  std::vector<RingItem> items;
  bool hasRange = false;
  double minimum = 0, maximum = 0;
  double value = 0;  // numbers, rings, on/off kinds
  bool hasValue = false;
  QString text;  // strings and text boxes
  int decimals = 0;
  int maxLength = 0;  // strings: 0 no limit
  int frameColor = -1, textColor = -1, bgColor = -1, onColor = -1, barColor = -1;
  int pointSize = 0;
  // graphs and strip charts
  int traces = 0, pointsPerScreen = 0;
  QString xName, yName;
  bool hasXRange = false, hasYRange = false;
  double xMin = 0, xMax = 0, yMin = 0, yMax = 0;
};

struct DecorationSpec {
  QString kind;  // "frame": a titled group outline
  QString label;
  int top = 0, left = 0, width = 0, height = 0;
};

struct PanelSpec {
  int id = 0;
  QString constant, title, callback;
  int top = 0, left = 0, width = 400, height = 300;
  bool titlebar = false;
  std::vector<DecorationSpec> decorations;
  std::vector<ControlDesc> controls;
};

// Parsing, apart from any file and any widget: the panel resourceId of the
// resource text. 0 and *out filled, else UIE_BAD_RESOURCE (not JSON, more than
// 4 MB, any value of the wrong type or out of range, a duplicated panel or
// control id) or UIE_PANEL_NOT_FOUND; *out is then untouched. Any bytes are
// safe input.
int ParsePanelSpec(const QByteArray &bytes, int resourceId, PanelSpec *out);
// Reads the file and parses it as above; UIE_FILE_NOT_FOUND when it cannot be read.
int ReadPanelSpec(const QString &path, int resourceId, PanelSpec *out);
