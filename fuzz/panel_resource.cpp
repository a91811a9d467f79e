// The panel resource reader, apart from building widgets: whatever bytes the
// resource file holds, each of the six panels parses or is refused with an
// error code, and a parsed panel keeps every bound the widget builder relies
// on. (Building from a parsed panel is the load tests' business.)
#include <QByteArray>
#include <QSet>
#include <cstdlib>
#include <vector>

#include "targets.h"
#include "ui_resource.h"
#include "userint.h"

namespace {

const char kName[] = "panel_resource";
constexpr int kMaxCoordinate = 20000;

bool Placed(int top, int left, int width, int height) {
  return std::abs(top) <= kMaxCoordinate && std::abs(left) <= kMaxCoordinate && width >= 0 &&
         width <= kMaxCoordinate && height >= 0 && height <= kMaxCoordinate;
}

void CheckParsedControl(const ControlDesc &c) {
  FUZZ_CHECK(kName, c.id >= 1);
  FUZZ_CHECK(kName, Placed(c.top, c.left, c.width, c.height));
  FUZZ_CHECK(kName, !c.hasRange || c.minimum <= c.maximum);
  FUZZ_CHECK(kName, c.decimals >= 0 && c.decimals <= 6);
  FUZZ_CHECK(kName, c.maxLength >= 0 && c.maxLength <= 100000);
  FUZZ_CHECK(kName, c.pointSize >= 0 && c.pointSize <= 200);
  FUZZ_CHECK(kName, c.traces >= 0 && c.traces <= 64);
  FUZZ_CHECK(kName, c.pointsPerScreen >= 0 && c.pointsPerScreen <= 100000);
  for (int color : {c.frameColor, c.textColor, c.bgColor, c.onColor, c.barColor})
    FUZZ_CHECK(kName, color >= -1 && color <= 0xFFFFFF);
  FUZZ_CHECK(kName, c.captionPos.isEmpty() || c.captionPos == "top" || c.captionPos == "left" ||
                        c.captionPos == "right" || c.captionPos == "none");
}

}  // namespace

int FuzzPanelResource(const uint8_t *data, size_t size) {
  const QByteArray bytes =
      QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
  PanelResource resource;
  if (resource.parse(bytes) < 0) {
    FUZZ_CHECK(kName, resource.ids().empty());
    return 0;
  }
  // The six panels of the program, and whatever other ids the text has.
  std::vector<int> ids = resource.ids();
  for (int id = 1; id <= 6; ++id) ids.push_back(id);
  for (int id : ids) {
    PanelLayout layout;
    layout.id = -1;  // a refusal leaves it as it was
    const int status = resource.panel(id, &layout);
    if (status < 0) {
      FUZZ_CHECK(kName, status == UIE_BAD_RESOURCE || status == UIE_PANEL_NOT_FOUND);
      FUZZ_CHECK(kName, layout.id == -1 && layout.controls.empty());
      continue;
    }
    FUZZ_CHECK(kName, status == 0);
    FUZZ_CHECK(kName, layout.id == id);
    FUZZ_CHECK(kName, Placed(layout.top, layout.left, layout.width, layout.height));
    for (const DecorationLayout &d : layout.decorations) {
      FUZZ_CHECK(kName, d.kind == "frame");
      FUZZ_CHECK(kName, Placed(d.top, d.left, d.width, d.height));
    }
    QSet<int> controls;
    for (const ControlDesc &c : layout.controls) {
      CheckParsedControl(c);
      FUZZ_CHECK(kName, !controls.contains(c.id));  // an id names one control
      controls.insert(c.id);
    }
  }
  return 0;
}
