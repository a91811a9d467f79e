// Reads one panel of the resource file. Anything of the wrong type, out of a
// sane range or duplicated makes the panel unusable (UIE_BAD_RESOURCE) rather
// than half-built: a damaged file must never crash the program or show a
// panel with silently missing controls.
#include "ui_resource.h"

#include <QColor>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <cmath>
#include <utility>

#include "ui_kinds.h"

namespace {

constexpr qint64 kMaxResourceBytes = 4 * 1024 * 1024;
constexpr double kMaxCoordinate = 20000;
constexpr double kMaxId = 1000000;
constexpr double kMaxMagnitude = 1e12;

// Collects the first type or range fault; every getter returns a default once
// one has been found, so parsing can run to the end without branching.
class Reader {
 public:
  bool ok() const { return ok_; }
  void fail() { ok_ = false; }

  // An absent key is no fault: it gives the fallback and leaves *present false. A bad value gives
  // the fallback and *present false as well, but also records the fault. Both limits are
  // inclusive.
  double number(const QJsonObject &o, const char *key, double fallback, double lo, double hi,
                bool *present = nullptr) {
    if (present) *present = false;
    if (!o.contains(key)) return fallback;
    QJsonValue v = o.value(key);
    // Finiteness is tested separately because a NaN would pass both comparisons.
    if (!v.isDouble() || !std::isfinite(v.toDouble()) || v.toDouble() < lo || v.toDouble() > hi) {
      fail();
      return fallback;
    }
    if (present) *present = true;
    return v.toDouble();
  }

  int integer(const QJsonObject &o, const char *key, int fallback, double lo, double hi,
              bool required = false) {
    if (!o.contains(key)) {
      if (required) fail();
      return fallback;
    }
    double d = number(o, key, fallback, lo, hi);
    // JSON has one number type, so 2.0 is accepted as 2 while 2.5 is a fault.
    if (d != std::floor(d)) {
      fail();
      return fallback;
    }
    // The cast cannot overflow: the largest limit passed in this file is 0xFFFFFF, well within
    // int.
    return static_cast<int>(d);
  }

  QString text(const QJsonObject &o, const char *key, bool required = false) {
    if (!o.contains(key)) {
      if (required) fail();
      return QString();
    }
    QJsonValue v = o.value(key);
    if (!v.isString()) {
      fail();
      return QString();
    }
    return v.toString();
  }

  bool flag(const QJsonObject &o, const char *key, bool fallback) {
    if (!o.contains(key)) return fallback;
    QJsonValue v = o.value(key);
    if (!v.isBool()) {
      fail();
      return fallback;
    }
    return v.toBool();
  }

  // "#RRGGBB" or a number 0xRRGGBB; -1 when absent.
  int color(const QJsonObject &o, const char *key) {
    if (!o.contains(key)) return -1;
    QJsonValue v = o.value(key);
    if (v.isString()) {
      QColor c = QColor::fromString(v.toString());
      if (!c.isValid()) {
        fail();
        return -1;
      }
      // Dropping the alpha byte keeps the result non-negative, so it cannot be mistaken for the -1
      // of an absent colour: "#FF8000" gives 0xFF8000, or 16744448.
      return static_cast<int>(c.rgb() & 0xFFFFFF);
    }
    return integer(o, key, -1, 0, 0xFFFFFF);
  }

  QJsonObject object(const QJsonValue &v) {
    // For a wrong type, toObject() gives an empty object, so the caller can go on reading keys
    // from it without a check.
    if (!v.isObject()) fail();
    return v.toObject();
  }

  QJsonArray array(const QJsonObject &o, const char *key) {
    if (!o.contains(key)) return QJsonArray();
    QJsonValue v = o.value(key);
    if (!v.isArray()) fail();
    return v.toArray();
  }

 private:
  bool ok_ = true;
};

// The values passed in serve as the fallbacks: a panel without "width" keeps the 400 of
// PanelLayout, a control keeps 0. Positions may be negative, sizes may not.
void ReadGeometry(Reader &r, const QJsonObject &o, int *top, int *left, int *width, int *height) {
  *top = r.integer(o, "top", *top, -kMaxCoordinate, kMaxCoordinate);
  *left = r.integer(o, "left", *left, -kMaxCoordinate, kMaxCoordinate);
  *width = r.integer(o, "width", *width, 0, kMaxCoordinate);
  *height = r.integer(o, "height", *height, 0, kMaxCoordinate);
}

// Reads every key even after a fault. The result means something only if r.ok() still holds, which
// ReadPanel tests once at its end.
ControlDesc ReadControl(Reader &r, const QJsonValue &value) {
  ControlDesc c;
  QJsonObject o = r.object(value);
  c.id = r.integer(o, "id", 0, 1, kMaxId, true);
  c.constant = r.text(o, "constant", true);
  if (!ControlKindFromName(r.text(o, "kind", true), &c.kind)) r.fail();
  c.label = r.text(o, "label");
  c.name = r.text(o, "name");
  c.callback = r.text(o, "callback");
  c.captionPos = r.text(o, "label_pos");
  if (!c.captionPos.isEmpty() && c.captionPos != "top" && c.captionPos != "left" &&
      c.captionPos != "right" && c.captionPos != "none")
    r.fail();
  c.style = r.text(o, "style");
  ReadGeometry(r, o, &c.top, &c.left, &c.width, &c.height);
  c.visible = r.flag(o, "visible", true);
  c.dimmed = r.flag(o, "dimmed", false);
  c.indicator = r.flag(o, "indicator", false);
  c.onTop = r.flag(o, "on_top", false);
  c.otherValues = r.flag(o, "other_values", false);

  for (const QJsonValue &itemValue : r.array(o, "items")) {
    QJsonObject item = r.object(itemValue);
    RingItem ri;
    ri.label = r.text(item, "label", true);
    bool present = false;
    ri.value = r.number(item, "value", 0, -kMaxMagnitude, kMaxMagnitude, &present);
    // number() does not mind a missing key, and 0 is a legal value, so present is what makes
    // "value" required here.
    if (!present) r.fail();
    c.items.push_back(ri);
  }

  bool hasMin = false, hasMax = false;
  c.minimum = r.number(o, "min", 0, -kMaxMagnitude, kMaxMagnitude, &hasMin);
  c.maximum = r.number(o, "max", 0, -kMaxMagnitude, kMaxMagnitude, &hasMax);
  // A range needs both ends or neither: "min" alone leaves hasMin true and hasMax false and fails.
  // With neither, both ends are 0 and pass; equal ends are allowed too.
  if (hasMin != hasMax || c.minimum > c.maximum) r.fail();
  c.hasRange = hasMin && hasMax;
  // A string goes to text and leaves hasValue false. Everything else goes to number(), so true or
  // an array is a fault, while a missing key just leaves hasValue false.
  if (o.value("value").isString()) {
    c.text = r.text(o, "value");
  } else {
    c.value = r.number(o, "value", 0, -kMaxMagnitude, kMaxMagnitude, &c.hasValue);
  }
  c.decimals = r.integer(o, "decimals", 0, 0, 6);
  c.maxLength = r.integer(o, "max_length", 0, 0, 100000);

  c.frameColor = r.color(o, "frame_color");
  c.textColor = r.color(o, "text_color");
  c.bgColor = r.color(o, "bg_color");
  c.onColor = r.color(o, "on_color");
  c.barColor = r.color(o, "bar_color");
  c.pointSize = r.integer(o, "point_size", 0, 0, 200);

  c.traces = r.integer(o, "traces", 0, 0, 64);
  c.pointsPerScreen = r.integer(o, "points_per_screen", 0, 0, 100000);
  c.xName = r.text(o, "x_name");
  c.yName = r.text(o, "y_name");
  bool hasXMin = false, hasXMax = false, hasYMin = false, hasYMax = false;
  c.xMin = r.number(o, "x_min", 0, -kMaxMagnitude, kMaxMagnitude, &hasXMin);
  c.xMax = r.number(o, "x_max", 0, -kMaxMagnitude, kMaxMagnitude, &hasXMax);
  c.yMin = r.number(o, "y_min", 0, -kMaxMagnitude, kMaxMagnitude, &hasYMin);
  c.yMax = r.number(o, "y_max", 0, -kMaxMagnitude, kMaxMagnitude, &hasYMax);
  if (hasXMin != hasXMax || hasYMin != hasYMax) r.fail();
  c.hasXRange = hasXMin && hasXMax;
  c.hasYRange = hasYMin && hasYMax;
  return c;
}

// Works on a local layout and moves it to *out only when no fault was found, so a failed read
// leaves the caller's layout alone.
int ReadPanel(Reader &r, const QJsonObject &o, PanelLayout *out) {
  PanelLayout p;
  p.id = r.integer(o, "id", 0, 1, kMaxId, true);
  p.constant = r.text(o, "constant", true);
  p.title = r.text(o, "title");
  p.callback = r.text(o, "callback");
  ReadGeometry(r, o, &p.top, &p.left, &p.width, &p.height);
  p.titlebar = r.flag(o, "titlebar", false);
  for (const QJsonValue &v : r.array(o, "decorations")) {
    QJsonObject d = r.object(v);
    DecorationLayout ds;
    ds.kind = r.text(d, "kind", true);
    if (ds.kind != "frame") r.fail();
    ds.label = r.text(d, "label");
    ReadGeometry(r, d, &ds.top, &ds.left, &ds.width, &ds.height);
    p.decorations.push_back(ds);
  }
  QSet<int> ids;
  for (const QJsonValue &v : r.array(o, "controls")) {
    ControlDesc c = ReadControl(r, v);
    // LoadPanel stores controls by id, so two with the same id would share one entry.
    if (ids.contains(c.id)) r.fail();
    ids.insert(c.id);
    p.controls.push_back(c);
  }
  if (!r.ok()) return UIE_BAD_RESOURCE;
  *out = std::move(p);
  return 0;
}

}  // namespace

int PanelResource::parse(const QByteArray &bytes) {
  // Emptied first, and filled again only at the very end, so every early return leaves no panels
  // from this text or the one before.
  panels_.clear();
  if (bytes.size() > kMaxResourceBytes) return UIE_BAD_RESOURCE;
  QJsonParseError error{};
  QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return UIE_BAD_RESOURCE;
  QJsonValue panels = doc.object().value("panels");
  if (!panels.isArray()) return UIE_BAD_RESOURCE;

  // Panel ids must be well-formed and unique across the file, so that an id
  // names exactly one panel.
  Reader r;
  QSet<int> seen;
  std::vector<std::pair<int, QJsonObject>> found;
  // Only the ids are checked here; the rest stays JSON until panel() reads it. A fault in one
  // panel's controls therefore does not stop another panel of the same file from loading.
  for (const QJsonValue &v : panels.toArray()) {
    QJsonObject o = r.object(v);
    int id = r.integer(o, "id", 0, 1, kMaxId, true);
    if (!r.ok() || seen.contains(id)) return UIE_BAD_RESOURCE;
    seen.insert(id);
    found.emplace_back(id, o);
  }
  panels_ = std::move(found);
  return 0;
}

std::vector<int> PanelResource::ids() const {
  std::vector<int> all;
  for (const auto &[id, object] : panels_) all.push_back(id);
  return all;
}

int PanelResource::panel(int resourceId, PanelLayout *out) const {
  for (const auto &[id, object] : panels_) {
    if (id != resourceId) continue;
    // A new Reader for each call, because a recorded fault is never cleared.
    Reader r;
    return ReadPanel(r, object, out);
  }
  return UIE_PANEL_NOT_FOUND;
}

int ParsePanelLayout(const QByteArray &bytes, int resourceId, PanelLayout *out) {
  PanelResource resource;
  const int status = resource.parse(bytes);
  return status < 0 ? status : resource.panel(resourceId, out);
}

int ReadPanelLayout(const QString &path, int resourceId, PanelLayout *out) {
  QFile file(path);
  if (!file.exists()) return UIE_FILE_NOT_FOUND;
  if (!file.open(QIODevice::ReadOnly)) return UIE_FILE_NOT_FOUND;
  // Keeps an oversized file from being read into memory.
  if (file.size() > kMaxResourceBytes) return UIE_BAD_RESOURCE;
  // Asks for one byte more than the limit: should the file have grown since the size test, parse()
  // sees it as too large and refuses it instead of reading a cut-off text.
  return ParsePanelLayout(file.read(kMaxResourceBytes + 1), resourceId, out);
}
