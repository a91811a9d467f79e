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

QPushButton *NewButton(QWidget *panel, const ControlSpec &desc, bool latching) {
  auto *b = new QPushButton(desc.label, panel);
  b->setAutoDefault(false);
  b->setFocusPolicy(Qt::StrongFocus);
  if (latching) {
    b->setCheckable(true);
    b->setChecked(desc.value != 0);
  }
  return b;
}

QWidget *NewNumeric(QWidget *panel, const ControlSpec &desc) {
  auto *n = new QDoubleSpinBox(panel);
  n->setDecimals(desc.decimals);
  if (desc.hasRange) {
    n->setRange(desc.minimum, desc.maximum);
  } else {
    n->setRange(-1e9, 1e9);
  }
  n->setValue(desc.value);
  // The operator's number counts once it is complete (Enter, arrows, leaving).
  n->setKeyboardTracking(false);
  n->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  n->setAccelerated(true);
  if (desc.indicator) {
    n->setReadOnly(true);
    n->setButtonSymbols(QAbstractSpinBox::NoButtons);
    n->setFocusPolicy(Qt::NoFocus);
  }
  return n;
}

QWidget *NewString(QWidget *panel, const ControlSpec &desc) {
  auto *e = new QLineEdit(desc.text, panel);
  if (desc.maxLength > 0) e->setMaxLength(desc.maxLength);
  if (desc.indicator) {
    e->setReadOnly(true);
    e->setFocusPolicy(Qt::NoFocus);
  }
  return e;
}

QWidget *NewTextBox(QWidget *panel, const ControlSpec &desc) {
  auto *t = new QPlainTextEdit(panel);
  t->setPlainText(desc.text);
  t->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  if (desc.indicator) {
    t->setReadOnly(true);
    t->setFocusPolicy(Qt::NoFocus);
    t->setTextInteractionFlags(Qt::NoTextInteraction);
  }
  return t;
}

QWidget *NewRing(QWidget *panel, const ControlSpec &desc) {
  auto *r = new QComboBox(panel);
  r->setFocusPolicy(Qt::StrongFocus);
  int selected = 0;
  for (size_t i = 0; i < desc.items.size(); ++i) {
    r->addItem(desc.items[i].label, desc.items[i].value);
    if (desc.hasValue && desc.items[i].value == desc.value) selected = static_cast<int>(i);
  }
  if (!desc.items.empty()) r->setCurrentIndex(selected);
  return r;
}

QWidget *NewGraph(QWidget *panel, const ControlSpec &desc) {
  bool strip = desc.kind == CtrlKind::StripChart;
  QWidget *g = CreateGraphWidget(panel, strip);
  if (g == nullptr) return nullptr;
  if (desc.traces > 0) SetGraphAttribute(g, ATTR_NUM_TRACES, desc.traces);
  if (desc.pointsPerScreen > 0) SetGraphAttribute(g, ATTR_POINTS_PER_SCREEN, desc.pointsPerScreen);
  if (!desc.xName.isEmpty() || !desc.yName.isEmpty()) {
    SetGraphCaptions(g, desc.xName.toUtf8().constData(), desc.yName.toUtf8().constData());
  }
  if (desc.hasYRange) SetGraphAxisScaling(g, VAL_LEFT_YAXIS, VAL_MANUAL, desc.yMin, desc.yMax);
  if (desc.hasXRange && !strip) {
    SetGraphAxisScaling(g, VAL_BOTTOM_XAXIS, VAL_MANUAL, desc.xMin, desc.xMax);
  }
  return g;
}

QWidget *NewWidget(QWidget *panel, const ControlSpec &desc) {
  switch (desc.kind) {
    case CtrlKind::Command:
      return NewButton(panel, desc, false);
    case CtrlKind::Toggle:
      return NewButton(panel, desc, true);
    case CtrlKind::Radio: {
      auto *b = new QRadioButton(desc.label, panel);
      // The program decides which of a group is on; the operator may switch
      // any of them off.
      b->setAutoExclusive(false);
      b->setChecked(desc.value != 0);
      return b;
    }
    case CtrlKind::Check: {
      auto *b = new QCheckBox(desc.label, panel);
      b->setChecked(desc.value != 0);
      return b;
    }
    case CtrlKind::Switch: {
      auto *b = new SwitchButton(panel);
      b->setChecked(desc.value != 0);
      return b;
    }
    case CtrlKind::Ring:
      return NewRing(panel, desc);
    case CtrlKind::Numeric:
      return NewNumeric(panel, desc);
    case CtrlKind::Bar: {
      auto *b = new ValueBar(panel);
      b->setRange(desc.hasRange ? desc.minimum : 0, desc.hasRange ? desc.maximum : 100);
      b->setDecimals(desc.decimals);
      b->setValue(desc.value);
      if (desc.barColor >= 0) b->setBarColor(Rgb(desc.barColor));
      return b;
    }
    case CtrlKind::Slider: {
      auto *s = new SliderControl(panel);
      s->setRange(static_cast<int>(desc.hasRange ? desc.minimum : 0),
                  static_cast<int>(desc.hasRange ? desc.maximum : 100));
      s->setValue(static_cast<int>(desc.value));
      return s;
    }
    case CtrlKind::Led: {
      auto *l = new LedWidget(panel);
      l->setOn(desc.value != 0);
      if (desc.onColor >= 0) l->setOnColor(Rgb(desc.onColor));
      return l;
    }
    case CtrlKind::String:
    case CtrlKind::Combo:
      return NewString(panel, desc);
    case CtrlKind::TextBox:
      return NewTextBox(panel, desc);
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
      auto *l = new QLabel(desc.label, panel);
      return l;
    }
    case CtrlKind::Graph:
    case CtrlKind::StripChart:
      return NewGraph(panel, desc);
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

bool BuildControl(QWidget *panel, const ControlSpec &desc, UiControl *c) {
  QWidget *w = NewWidget(panel, desc);
  if (w == nullptr) return false;
  c->id = desc.id;
  c->kind = desc.kind;
  c->indicator = desc.indicator;
  c->onTop = desc.onTop;
  c->widget = w;
  c->callbackName = desc.callback;
  c->items = desc.items;
  c->otherValues = desc.otherValues;
  c->minimum = desc.hasRange ? desc.minimum : 0;
  c->maximum = desc.hasRange ? desc.maximum : 0;
  c->decimals = desc.decimals;
  c->frameColor = desc.frameColor;
  c->textColor = desc.textColor;
  c->bgColor = desc.bgColor;

  w->setObjectName(desc.constant);
  QSize hint = w->sizeHint();
  int width = desc.width > 0 ? desc.width : hint.width();
  int height = desc.height > 0 ? desc.height : hint.height();
  w->setGeometry(desc.left, desc.top, width, height);
  if (desc.kind == CtrlKind::TextMsg && (desc.width == 0 || desc.height == 0)) w->adjustSize();

  ApplyStyleName(*c, desc.style);
  ApplyColors(*c);
  if (desc.pointSize > 0) ApplyFont(*c, QString(), desc.pointSize);

  QString accessible = !desc.name.isEmpty() ? desc.name : desc.label;
  w->setAccessibleName(accessible);
  if (QWidget *focus = FocusWidgetOf(*c); focus != w) focus->setAccessibleName(accessible);
  if (!HasOwnText(desc.kind) && !desc.label.isEmpty() && desc.captionPos != "none") {
    auto *caption = new QLabel(desc.label, panel);
    caption->setObjectName(QStringLiteral("caption"));
    caption->setBuddy(FocusWidgetOf(*c));
    c->caption = caption;
    c->captionPos = !desc.captionPos.isEmpty() ? desc.captionPos
                                               : (desc.kind == CtrlKind::Led ? "right" : "top");
    PlaceCaption(*c);
    caption->setVisible(desc.visible);
  }
  w->setVisible(desc.visible);
  w->setEnabled(!desc.dimmed);
  if (c->caption) c->caption->setEnabled(!desc.dimmed);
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
