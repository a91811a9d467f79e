// Control attributes (visibility, dimming, geometry, stacking, colours,
// fonts, label), the bounding rectangle, run-time text messages, pictures
// and tooltips.
#include <QFontInfo>
#include <QLabel>
#include <cmath>

#include "ui_build.h"
#include "ui_internal.h"
#include "ui_registry.h"
#include "ui_resource.h"
#include "userint.h"

namespace {

// Attributes act on the widget: a value still on its way there goes first.
int Lookup(int panel, int control, UiControl **c) {
  // Checked first, before any handle is looked up. Callers may use the control only when the
  // result is not negative.
  if (!UiReady()) return UIE_NOT_INITIALIZED;
  int status = CheckControl(panel, control, c);
  // Flushes the pending value before the caller reads or changes the widget, so attribute calls
  // take effect in the order they were made.
  if (status == 0) (*c)->adapter->displayNow();
  return status;
}

// QColor::rgb() carries alpha in the top byte: opaque 0xFF336699 becomes 0x336699, which also
// keeps the int from going negative.
int Rgb(const QColor &c) { return static_cast<int>(c.rgb() & 0xFFFFFF); }

// Number of sibling controls drawn above this one; 0 is the front.
int ZPlane(const UiControl &c) {
  QWidget *w = c.widget;
  // Qt keeps child widgets in stacking order, later ones on top, and raise and lower move them
  // within this list.
  const QObjectList &siblings = w->parentWidget()->children();
  int above = 0;
  bool after = false;
  for (QObject *o : siblings) {
    if (o == w) {
      after = true;
    } else if (after && o->isWidgetType() && o->property("kldControl").isValid()) {
      ++above;
    }
  }
  return above;
}

void SetGeometry(UiControl &c, int attribute, int value) {
  QRect r = c.widget->geometry();
  // A negative size is no size.
  SetRectAttribute(&r, attribute, IsSizeAttribute(attribute) ? std::max(0, value) : value);
  c.widget->setGeometry(r);
  // The caption is a separate widget and has to be placed again after the control moves or changes
  // size.
  PlaceCaption(c);
}

void SetLabel(UiControl &c, const QString &text) {
  QWidget *w = c.widget;
  // The old text must be read before the new one is set, or the comparison below could not tell
  // whether the accessible name came from the label.
  QString old = c.caption ? c.caption->text() : c.adapter->ownLabel();
  // The accessible name follows the label unless the control has its own.
  bool namedByLabel = w->accessibleName() == old;
  if (c.caption) {
    c.caption->setText(text);
    PlaceCaption(c);
  } else {
    c.adapter->setOwnLabel(text);
  }
  if (namedByLabel) {
    w->setAccessibleName(text);
    // The widget that takes the focus may be an inner one, so it gets the name too.
    FocusWidgetOf(c)->setAccessibleName(text);
  }
}

}  // namespace

// Returns false and leaves value untouched for an attribute that is not geometry, which lets
// GetCtrlAttribute try this first and go on to its own switch.
bool GetRectAttribute(const QRect &r, int attribute, int *value) {
  switch (attribute) {
    case ATTR_LEFT:
      *value = r.left();
      return true;
    case ATTR_TOP:
      *value = r.top();
      return true;
    case ATTR_WIDTH:
      *value = r.width();
      return true;
    case ATTR_HEIGHT:
      *value = r.height();
      return true;
    default:
      return false;
  }
}

bool SetRectAttribute(QRect *r, int attribute, int value) {
  switch (attribute) {
    case ATTR_LEFT:
      // Moving keeps the size, where setLeft would move only the edge: left 10 and width 50, moved
      // to 30, is still 50 wide. Setting the width or height keeps the top left corner.
      r->moveLeft(value);
      return true;
    case ATTR_TOP:
      r->moveTop(value);
      return true;
    case ATTR_WIDTH:
      r->setWidth(value);
      return true;
    case ATTR_HEIGHT:
      r->setHeight(value);
      return true;
    default:
      return false;
  }
}

int SetCtrlAttribute(int panel, int control, int attribute, int value) {
  UiControl *c = nullptr;
  int status = Lookup(panel, control, &c);
  if (status < 0) return status;
  CodeChange quiet;
  QWidget *w = c->widget;
  switch (attribute) {
    case ATTR_VISIBLE:
      w->setVisible(value != 0);
      // The caption does not follow the control by itself, so it is shown, hidden and dimmed along
      // with it.
      if (c->caption) c->caption->setVisible(value != 0);
      // A control marked as on top goes back to the front each time it is shown.
      if (value != 0 && c->onTop) w->raise();
      return 0;
    case ATTR_DIMMED:
      w->setEnabled(value == 0);
      if (c->caption) c->caption->setEnabled(value == 0);
      return 0;
    case ATTR_LEFT:
    case ATTR_TOP:
    case ATTR_WIDTH:
    case ATTR_HEIGHT:
      SetGeometry(*c, attribute, value);
      return 0;
    case ATTR_ZPLANE_POSITION:
      // Just two places can be set: zero or less is the front, and any positive value is the very
      // back, whatever its size. Reading gives the actual number of controls above.
      if (value <= 0) {
        w->raise();
      } else {
        w->lower();
      }
      return 0;
    case ATTR_FRAME_COLOR:
      // Masking to 24 bits keeps a set colour at zero or more; the getter takes a negative field
      // to mean that no colour was set.
      c->frameColor = value & 0xFFFFFF;
      ApplyColors(*c);
      return 0;
    case ATTR_TEXT_COLOR:
      c->textColor = value & 0xFFFFFF;
      ApplyColors(*c);
      return 0;
    case ATTR_TEXT_BGCOLOR:
      c->bgColor = value & 0xFFFFFF;
      ApplyColors(*c);
      return 0;
    case ATTR_TEXT_POINT_SIZE:
      if (value <= 0 || value > 500) return UIE_BAD_VALUE;
      // The empty family here, and the zero size in the text overload, stand for the part of the
      // font this call does not set.
      ApplyFont(*c, QString(), value);
      return 0;
    default:
      // Anything not common to all controls is left to the adapter of this kind of control, whose
      // result is returned as it is.
      return c->adapter->setKindAttribute(attribute, value);
  }
}

int SetCtrlAttribute(int panel, int control, int attribute, double value) {
  // NaN passes the size comparison, so it needs its own test. The limit of 1e9 fits an int, and
  // the value is checked before the control is looked up.
  if (!std::isfinite(value) || std::fabs(value) > 1e9) return UIE_BAD_VALUE;
  // Rounds to nearest with halves away from zero: 2.5 gives 3 and -2.5 gives -3.
  return SetCtrlAttribute(panel, control, attribute, static_cast<int>(std::lround(value)));
}

int SetCtrlAttribute(int panel, int control, int attribute, const char *text) {
  UiControl *c = nullptr;
  int status = Lookup(panel, control, &c);
  if (status < 0) return status;
  CodeChange quiet;
  QString t = QString::fromUtf8(text ? text : "");
  switch (attribute) {
    case ATTR_TEXT_FONT:
      ApplyFont(*c, t, 0);
      return 0;
    case ATTR_LABEL_TEXT:
      SetLabel(*c, t);
      return 0;
    default:
      return UIE_BAD_ATTRIBUTE;
  }
}

int GetCtrlAttribute(int panel, int control, int attribute, int *value) {
  UiControl *c = nullptr;
  int status = Lookup(panel, control, &c);
  if (status < 0) return status;
  if (value == nullptr) return UIE_BAD_VALUE;
  QWidget *w = c->widget;
  if (GetRectAttribute(w->geometry(), attribute, value)) return 0;
  QPalette pal = w->palette();
  switch (attribute) {
    // isHidden looks at the control's own flag, so a control on a panel that is not shown still
    // reads as visible.
    case ATTR_VISIBLE:
      *value = !w->isHidden();
      return 0;
    case ATTR_DIMMED:
      *value = !w->isEnabled();
      return 0;
    case ATTR_ZPLANE_POSITION:
      *value = ZPlane(*c);
      return 0;
    // Falls back to the widget's palette when no colour has been set, so the caller gets a real
    // colour and not the negative mark.
    case ATTR_FRAME_COLOR:
      *value = c->frameColor >= 0 ? c->frameColor : Rgb(pal.color(QPalette::Mid));
      return 0;
    case ATTR_TEXT_COLOR:
      *value = c->textColor >= 0 ? c->textColor : Rgb(pal.color(QPalette::Text));
      return 0;
    case ATTR_TEXT_BGCOLOR:
      *value = c->bgColor >= 0 ? c->bgColor : Rgb(pal.color(QPalette::Base));
      return 0;
    // The result is in pixels. A font set in points reports -1 as its pixel size, and QFontInfo
    // then gives the size actually used.
    case ATTR_TEXT_POINT_SIZE:
      *value = w->font().pixelSize() > 0 ? w->font().pixelSize() : QFontInfo(w->font()).pixelSize();
      return 0;
    default:
      return c->adapter->getKindAttribute(attribute, value);
  }
}

// Reads through the int overload into a local, so value is written only on success.
int GetCtrlAttribute(int panel, int control, int attribute, double *value) {
  int v = 0;
  int status = GetCtrlAttribute(panel, control, attribute, &v);
  if (status < 0) return status;
  if (value == nullptr) return UIE_BAD_VALUE;
  *value = v;
  return 0;
}

int GetCtrlBoundingRect(int panel, int control, int *top, int *left, int *height, int *width) {
  UiControl *c = nullptr;
  int status = Lookup(panel, control, &c);
  if (status < 0) return status;
  QRect r = c->widget->geometry();  // the parent is the panel itself
  // Each output may be null when the caller does not need it.
  if (top) *top = r.top();
  if (left) *left = r.left();
  if (height) *height = r.height();
  if (width) *width = r.width();
  return 0;
}

int NewCtrl(int panel, int style, const char *label, int top, int left) {
  if (!UiReady()) return UIE_NOT_INITIALIZED;
  UiPanel *p = FindPanel(panel);
  if (p == nullptr) return UIE_BAD_HANDLE;
  if (style != CTRL_TEXT_MSG) return UIE_BAD_VALUE;
  CodeChange quiet;
  ControlDesc desc;
  // One above the highest id in use: with 1, 2 and 7 the new control gets 8, and gaps are not
  // filled. An empty panel starts at 1.
  desc.id = p->controls.empty() ? 1 : p->controls.rbegin()->first + 1;
  desc.kind = CtrlKind::TextMsg;
  desc.label = QString::fromUtf8(label ? label : "");
  desc.top = top;
  desc.left = left;
  // The entry is made first so that the control is built in its final place in the map; a failed
  // build must erase it again, or an empty control would stay behind.
  UiControl &stored = p->controls[desc.id];
  if (!BuildControl(p->widget, desc, &stored)) {
    p->controls.erase(desc.id);
    return UIE_BAD_VALUE;
  }
  AttachControlEvents(panel, stored);
  return desc.id;
}

int DisplayImageFile(int panel, int control, const char *bitmapFile) {
  UiControl *c = nullptr;
  int status = Lookup(panel, control, &c);
  if (status < 0) return status;
  // A null name is treated like an empty one.
  bool named = bitmapFile != nullptr && bitmapFile[0] != '\0';
  CodeChange quiet;
  // An empty name loads nothing: the file is not found.
  return c->adapter->showImage(named ? ResolveProgramFile(bitmapFile) : QString());
}

int SetCtrlToolTipAttribute(int panel, int control, int attribute, const char *text) {
  UiControl *c = nullptr;
  int status = Lookup(panel, control, &c);
  if (status < 0) return status;
  if (attribute != CTRL_TOOLTIP_ATTR_TEXT) return UIE_BAD_ATTRIBUTE;
  QString t = QString::fromUtf8(text ? text : "");
  c->widget->setToolTip(t);
  c->widget->setAccessibleDescription(t);
  // Assistive technology reads the description from the focused widget, which may lie inside the
  // control. Null or empty text clears the tooltip and descriptions.
  if (QWidget *focus = FocusWidgetOf(*c); focus != c->widget) focus->setAccessibleDescription(t);
  if (c->caption) c->caption->setToolTip(t);
  return 0;
}
