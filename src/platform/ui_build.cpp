// Builds the widget of each control kind from its description, places
// captions, and orders keyboard focus by layout.
#include "ui_build.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTextDocument>
#include <algorithm>
#include <cmath>

#include "ui_graph.h"
#include "ui_widgets.h"

namespace {

QColor Rgb(int rgb) { return QColor::fromRgb(static_cast<QRgb>(rgb) | 0xFF000000u); }

// Kinds that carry their own text need no separate caption.
bool HasOwnText(CtrlKind kind) {
  return kind == CtrlKind::Command || kind == CtrlKind::Toggle || kind == CtrlKind::Radio ||
         kind == CtrlKind::Check || kind == CtrlKind::TextMsg || kind == CtrlKind::Decoration ||
         kind == CtrlKind::Picture;
}

QPushButton *NewButton(QWidget *panel, const ControlSpec &spec, bool latching) {
  auto *b = new QPushButton(spec.label, panel);
  b->setAutoDefault(false);
  b->setFocusPolicy(Qt::StrongFocus);
  if (latching) {
    b->setCheckable(true);
    b->setChecked(spec.value != 0);
  }
  return b;
}

QWidget *NewNumeric(QWidget *panel, const ControlSpec &spec) {
  auto *n = new QDoubleSpinBox(panel);
  n->setDecimals(spec.decimals);
  if (spec.hasRange) {
    n->setRange(spec.minimum, spec.maximum);
  } else {
    n->setRange(-1e9, 1e9);
  }
  n->setValue(spec.value);
  // The operator's number counts once it is complete (Enter, arrows, leaving).
  n->setKeyboardTracking(false);
  n->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  n->setAccelerated(true);
  if (spec.indicator) {
    n->setReadOnly(true);
    n->setButtonSymbols(QAbstractSpinBox::NoButtons);
    n->setFocusPolicy(Qt::NoFocus);
  }
  return n;
}

QWidget *NewString(QWidget *panel, const ControlSpec &spec) {
  auto *e = new QLineEdit(spec.text, panel);
  if (spec.maxLength > 0) e->setMaxLength(spec.maxLength);
  if (spec.indicator) {
    e->setReadOnly(true);
    e->setFocusPolicy(Qt::NoFocus);
  }
  return e;
}

QWidget *NewTextBox(QWidget *panel, const ControlSpec &spec) {
  auto *t = new QPlainTextEdit(panel);
  t->setPlainText(spec.text);
  t->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  if (spec.indicator) {
    t->setReadOnly(true);
    t->setFocusPolicy(Qt::NoFocus);
    t->setTextInteractionFlags(Qt::NoTextInteraction);
  }
  return t;
}

QWidget *NewRing(QWidget *panel, const ControlSpec &spec) {
  auto *r = new QComboBox(panel);
  r->setFocusPolicy(Qt::StrongFocus);
  int selected = 0;
  for (size_t i = 0; i < spec.items.size(); ++i) {
    r->addItem(spec.items[i].label, spec.items[i].value);
    if (spec.hasValue && spec.items[i].value == spec.value) selected = static_cast<int>(i);
  }
  if (!spec.items.empty()) r->setCurrentIndex(selected);
  return r;
}

QWidget *NewGraph(QWidget *panel, const ControlSpec &spec) {
  bool strip = spec.kind == CtrlKind::StripChart;
  QWidget *g = CreateGraphWidget(panel, strip);
  if (g == nullptr) return nullptr;
  if (spec.traces > 0) SetGraphAttribute(g, ATTR_NUM_TRACES, spec.traces);
  if (spec.pointsPerScreen > 0) SetGraphAttribute(g, ATTR_POINTS_PER_SCREEN, spec.pointsPerScreen);
  if (!spec.xName.isEmpty() || !spec.yName.isEmpty()) {
    SetGraphCaptions(g, spec.xName.toUtf8().constData(), spec.yName.toUtf8().constData());
  }
  if (spec.hasYRange) SetGraphAxisScaling(g, VAL_LEFT_YAXIS, VAL_MANUAL, spec.yMin, spec.yMax);
  if (spec.hasXRange && !strip) {
    SetGraphAxisScaling(g, VAL_BOTTOM_XAXIS, VAL_MANUAL, spec.xMin, spec.xMax);
  }
  return g;
}

QWidget *NewWidget(QWidget *panel, const ControlSpec &spec) {
  switch (spec.kind) {
    case CtrlKind::Command:
      return NewButton(panel, spec, false);
    case CtrlKind::Toggle:
      return NewButton(panel, spec, true);
    case CtrlKind::Radio: {
      auto *b = new QRadioButton(spec.label, panel);
      // The program decides which of a group is on; the operator may switch
      // any of them off.
      b->setAutoExclusive(false);
      b->setChecked(spec.value != 0);
      return b;
    }
    case CtrlKind::Check: {
      auto *b = new QCheckBox(spec.label, panel);
      b->setChecked(spec.value != 0);
      return b;
    }
    case CtrlKind::Switch: {
      auto *b = new SwitchButton(panel);
      b->setChecked(spec.value != 0);
      return b;
    }
    case CtrlKind::Ring:
      return NewRing(panel, spec);
    case CtrlKind::Numeric:
      return NewNumeric(panel, spec);
    case CtrlKind::Bar: {
      auto *b = new ValueBar(panel);
      b->setRange(spec.hasRange ? spec.minimum : 0, spec.hasRange ? spec.maximum : 100);
      b->setDecimals(spec.decimals);
      b->setValue(spec.value);
      if (spec.barColor >= 0) b->setBarColor(Rgb(spec.barColor));
      return b;
    }
    case CtrlKind::Slider: {
      auto *s = new SliderControl(panel);
      s->setRange(static_cast<int>(spec.hasRange ? spec.minimum : 0),
                  static_cast<int>(spec.hasRange ? spec.maximum : 100));
      s->setValue(static_cast<int>(spec.value));
      return s;
    }
    case CtrlKind::Led: {
      auto *l = new LedWidget(panel);
      l->setOn(spec.value != 0);
      if (spec.onColor >= 0) l->setOnColor(Rgb(spec.onColor));
      return l;
    }
    case CtrlKind::String:
    case CtrlKind::Combo:
      return NewString(panel, spec);
    case CtrlKind::TextBox:
      return NewTextBox(panel, spec);
    case CtrlKind::Decoration: {
      auto *f = new QFrame(panel);
      f->setFrameStyle(QFrame::NoFrame);
      f->setAutoFillBackground(true);
      return f;
    }
    case CtrlKind::Picture: {
      auto *l = new QLabel(panel);
      l->setAlignment(Qt::AlignCenter);
      return l;
    }
    case CtrlKind::TextMsg: {
      auto *l = new QLabel(spec.label, panel);
      return l;
    }
    case CtrlKind::Graph:
    case CtrlKind::StripChart:
      return NewGraph(panel, spec);
  }
  return nullptr;
}

void ApplyStyleName(UiControl &c, const QString &style) {
  QWidget *w = c.widget;
  QPalette pal = w->palette();
  if (style == "status") {
    // A dark read-out line, like the display of an instrument.
    pal.setColor(QPalette::Base, QColor(0x12, 0x1a, 0x22));
    pal.setColor(QPalette::Text, QColor(0x8c, 0xf0, 0x8c));
    w->setPalette(pal);
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPointSize(w->font().pointSize());
    w->setFont(f);
  } else if (style == "help") {
    pal.setColor(QPalette::Base, QColor(0xff, 0xfb, 0xd6));
    pal.setColor(QPalette::Text, QColor(0x20, 0x20, 0x20));
    w->setPalette(pal);
    QFont f = w->font();
    f.setPixelSize(11);
    w->setFont(f);
    if (auto *t = qobject_cast<QPlainTextEdit *>(w)) {
      t->setFrameStyle(QFrame::Box | QFrame::Plain);
      t->document()->setDocumentMargin(3);
      t->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
      t->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
  }
}

}  // namespace

QString FontFamilyOrDefault(const QString &family) {
  if (!family.isEmpty() && QFontDatabase::families().contains(family, Qt::CaseInsensitive)) {
    return family;
  }
  return QApplication::font().family();
}

QWidget *FocusWidgetOf(const UiControl &control) {
  if (auto *s = qobject_cast<SliderControl *>(control.widget.data())) return s->slider();
  return control.widget;
}

void ApplyColors(UiControl &c) {
  QWidget *w = c.widget;
  if (w == nullptr) return;
  QPalette pal = w->palette();
  if (c.textColor >= 0) {
    QColor t = Rgb(c.textColor);
    pal.setColor(QPalette::WindowText, t);
    pal.setColor(QPalette::Text, t);
    pal.setColor(QPalette::ButtonText, t);
  }
  if (c.bgColor >= 0) {
    QColor b = Rgb(c.bgColor);
    pal.setColor(QPalette::Window, b);
    pal.setColor(QPalette::Base, b);
    pal.setColor(QPalette::Button, b);
    if (c.kind == CtrlKind::TextMsg || c.kind == CtrlKind::Picture) w->setAutoFillBackground(true);
  }
  if (c.kind == CtrlKind::Decoration && c.frameColor >= 0) {
    pal.setColor(QPalette::Window, Rgb(c.frameColor));
  }
  w->setPalette(pal);
}

void ApplyFont(UiControl &c, const QString &family, int pointSize) {
  QWidget *w = c.widget;
  if (w == nullptr) return;
  QFont f = w->font();
  if (!family.isNull()) f.setFamily(FontFamilyOrDefault(family));
  // Sizes count in pixels, as the panels were laid out in pixels.
  if (pointSize > 0) f.setPixelSize(pointSize);
  w->setFont(f);
  if (c.kind == CtrlKind::TextMsg) w->adjustSize();
}

bool BuildControl(QWidget *panel, const ControlSpec &spec, UiControl *c) {
  QWidget *w = NewWidget(panel, spec);
  if (w == nullptr) return false;
  c->id = spec.id;
  c->kind = spec.kind;
  c->indicator = spec.indicator;
  c->onTop = spec.onTop;
  c->widget = w;
  c->callbackName = spec.callback;
  c->items = spec.items;
  c->otherValues = spec.otherValues;
  c->minimum = spec.hasRange ? spec.minimum : 0;
  c->maximum = spec.hasRange ? spec.maximum : 0;
  c->decimals = spec.decimals;
  c->frameColor = spec.frameColor;
  c->textColor = spec.textColor;
  c->bgColor = spec.bgColor;

  w->setObjectName(spec.constant);
  QSize hint = w->sizeHint();
  int width = spec.width > 0 ? spec.width : hint.width();
  int height = spec.height > 0 ? spec.height : hint.height();
  w->setGeometry(spec.left, spec.top, width, height);
  if (spec.kind == CtrlKind::TextMsg && (spec.width == 0 || spec.height == 0)) w->adjustSize();

  ApplyStyleName(*c, spec.style);
  ApplyColors(*c);
  if (spec.pointSize > 0) ApplyFont(*c, QString(), spec.pointSize);

  QString accessible = !spec.name.isEmpty() ? spec.name : spec.label;
  w->setAccessibleName(accessible);
  if (QWidget *focus = FocusWidgetOf(*c); focus != w) focus->setAccessibleName(accessible);
  if (!HasOwnText(spec.kind) && !spec.label.isEmpty() && spec.captionPos != "none") {
    auto *caption = new QLabel(spec.label, panel);
    caption->setObjectName(QStringLiteral("caption"));
    caption->setBuddy(FocusWidgetOf(*c));
    c->caption = caption;
    c->captionPos = !spec.captionPos.isEmpty() ? spec.captionPos
                                               : (spec.kind == CtrlKind::Led ? "right" : "top");
    PlaceCaption(*c);
    caption->setVisible(spec.visible);
  }
  w->setVisible(spec.visible);
  w->setEnabled(!spec.dimmed);
  if (c->caption) c->caption->setEnabled(!spec.dimmed);
  return true;
}

void PlaceCaption(UiControl &c) {
  if (!c.caption || !c.widget) return;
  QLabel *cap = c.caption;
  QRect body = c.widget->geometry();
  QSize size = cap->sizeHint();
  if (c.captionPos == "left") {
    cap->setGeometry(body.left() - size.width() - 6,
                     body.top() + (body.height() - size.height()) / 2, size.width(), size.height());
  } else if (c.captionPos == "right") {
    cap->setGeometry(body.right() + 7, body.top() + (body.height() - size.height()) / 2,
                     size.width(), size.height());
  } else {
    cap->setGeometry(body.left(), body.top() - size.height() - 1,
                     std::max(size.width(), body.width()), size.height());
  }
}

namespace {

struct FocusItem {
  QPoint at;  // top, left in the root panel
  QWidget *widget;
};

void CollectFocus(UiPanel &panel, QPoint origin, std::vector<FocusItem> *items,
                  const std::map<int, std::vector<UiPanel *>> &children) {
  // A child panel's controls follow each other, placed where the panel sits.
  std::vector<std::pair<QPoint, std::vector<FocusItem>>> blocks;
  for (auto &[id, c] : panel.controls) {
    QWidget *w = FocusWidgetOf(c);
    if (w == nullptr || !(w->focusPolicy() & Qt::TabFocus)) continue;
    QPoint at = origin + c.widget->pos();
    blocks.push_back({at, {{at, w}}});
  }
  auto it = children.find(panel.handle);
  if (it != children.end()) {
    for (UiPanel *child : it->second) {
      if (!child->widget) continue;
      QPoint at = origin + child->widget->pos();
      std::vector<FocusItem> inner;
      CollectFocus(*child, at, &inner, children);
      blocks.push_back({at, inner});
    }
  }
  // Rows first, then left to right within a row; controls a few pixels
  // apart in height still read as one row.
  std::stable_sort(blocks.begin(), blocks.end(),
                   [](const auto &a, const auto &b) { return a.first.y() < b.first.y(); });
  constexpr int kRowTolerance = 8;
  for (size_t rowStart = 0; rowStart < blocks.size();) {
    size_t rowEnd = rowStart + 1;
    while (rowEnd < blocks.size() &&
           blocks[rowEnd].first.y() - blocks[rowStart].first.y() <= kRowTolerance) {
      ++rowEnd;
    }
    std::stable_sort(blocks.begin() + rowStart, blocks.begin() + rowEnd,
                     [](const auto &a, const auto &b) { return a.first.x() < b.first.x(); });
    rowStart = rowEnd;
  }
  for (auto &b : blocks) items->insert(items->end(), b.second.begin(), b.second.end());
}

}  // namespace

void OrderFocus(UiPanel &root, const std::vector<UiPanel *> &all) {
  std::map<int, std::vector<UiPanel *>> children;
  for (UiPanel *p : all) {
    if (p->parentHandle != 0) children[p->parentHandle].push_back(p);
  }
  std::vector<FocusItem> items;
  CollectFocus(root, QPoint(0, 0), &items, children);
  for (size_t i = 1; i < items.size(); ++i)
    QWidget::setTabOrder(items[i - 1].widget, items[i].widget);
}

QString ResolveProgramFile(const char *name) {
  QString file = QString::fromUtf8(name ? name : "");
  if (file.contains('/') || file.contains('\\')) return file;
  return QDir(QCoreApplication::applicationDirPath()).filePath(file);
}
