// Internal to the platform: the resource file (JSON) read into plain
// descriptions of one panel and its controls. Every value is checked for type
// and range here, so the widget builder never meets a surprise.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <utility>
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

struct DecorationLayout {
  QString kind;  // "frame": a titled group outline
  QString label;
  int top = 0, left = 0, width = 0, height = 0;
};

struct PanelLayout {
  int id = 0;
  QString constant, title, callback;
  int top = 0, left = 0, width = 400, height = 300;
  bool titlebar = false;
  std::vector<DecorationLayout> decorations;
  std::vector<ControlDesc> controls;
};

// Parsing, apart from any file and any widget. Any bytes are safe input.
class PanelResource {
 public:
  // The resource text read as a whole: 0, or UIE_BAD_RESOURCE when it is not
  // JSON, is larger than 4 MB, has no "panels" array or a panel whose id is
  // missing, out of range or given twice; it then holds no panel.
  int parse(const QByteArray &bytes);
  // The panel ids of the text, in its order.
  std::vector<int> ids() const;
  // One panel: 0 and *out filled, else UIE_BAD_RESOURCE (any value of the
  // wrong type or out of range, a control id given twice) or
  // UIE_PANEL_NOT_FOUND, and *out untouched.
  int panel(int resourceId, PanelLayout *out) const;

 private:
  std::vector<std::pair<int, QJsonObject>> panels_;
};

// parse, then panel.
int ParsePanelLayout(const QByteArray &bytes, int resourceId, PanelLayout *out);
// Reads the file and parses it as above; UIE_FILE_NOT_FOUND when it cannot be read.
int ReadPanelLayout(const QString &path, int resourceId, PanelLayout *out);
