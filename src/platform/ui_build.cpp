// Builds a control from its description (the widget comes from its kind's
// adapter), places captions, and orders keyboard focus by layout.
#include "ui_build.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <algorithm>

#include "ui_kinds.h"

namespace {

// The OR sets the alpha byte to opaque: 0x00FF00 becomes 0xFF00FF00.
QColor Rgb(int rgb) { return QColor::fromRgb(static_cast<QRgb>(rgb) | 0xFF000000u); }

// An unknown or empty style leaves the widget as it is. BuildControl runs this before ApplyColors
// and ApplyFont, so explicit colours and sizes of a description win over the style's.
void ApplyStyleName(UiControl &c, const QString &style) {
  QWidget *w = c.widget;
  QPalette pal = w->palette();
  if (style == "status") {
    // A dark read-out line, like the display of an instrument.
    pal.setColor(QPalette::Base, QColor(0x12, 0x1a, 0x22));
    pal.setColor(QPalette::Text, QColor(0x8c, 0xf0, 0x8c));
    w->setPalette(pal);
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The system's fixed font brings its own size; the widget's point size replaces it.
    f.setPointSize(w->font().pointSize());
    w->setFont(f);
  } else if (style == "help") {
    pal.setColor(QPalette::Base, QColor(0xff, 0xfb, 0xd6));
    pal.setColor(QPalette::Text, QColor(0x20, 0x20, 0x20));
    w->setPalette(pal);
    QFont f = w->font();
    f.setPixelSize(11);
    w->setFont(f);
    // Frame, document margin and scroll bars exist on a plain text edit; another kind with this
    // style gets just the palette and font.
    if (auto *t = qobject_cast<QPlainTextEdit *>(w)) {
      t->setFrameStyle(QFrame::Box | QFrame::Plain);
      t->document()->setDocumentMargin(3);
      t->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
      t->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
  }
}

}  // namespace

// The match ignores case and returns the caller's spelling. An empty family, or one that is not
// installed, falls back to the application font's family.
QString FontFamilyOrDefault(const QString &family) {
  if (!family.isEmpty() && QFontDatabase::families().contains(family, Qt::CaseInsensitive)) {
    return family;
  }
  return QApplication::font().family();
}

QWidget *FocusWidgetOf(const UiControl &control) { return control.adapter->focusWidget(); }

void ApplyColors(UiControl &c) {
  QWidget *w = c.widget;
  if (w == nullptr) return;
  QPalette pal = w->palette();
  // A negative colour means "not set" and keeps what the palette has, including a style's colours;
  // 0 is black and is applied.
  if (c.textColor >= 0) {
    QColor t = Rgb(c.textColor);
    // Widgets read their text colour from different roles: labels from WindowText, edit fields
    // from Text, buttons from ButtonText. Setting one role alone would miss some kinds.
    pal.setColor(QPalette::WindowText, t);
    pal.setColor(QPalette::Text, t);
    pal.setColor(QPalette::ButtonText, t);
  }
  if (c.bgColor >= 0) {
    QColor b = Rgb(c.bgColor);
    pal.setColor(QPalette::Window, b);
    pal.setColor(QPalette::Base, b);
    pal.setColor(QPalette::Button, b);
  }
  // The adapter sees the palette last, after the colours are in and before the widget gets it, so
  // it can override them for its kind.
  c.adapter->adjustPalette(pal, c);
  w->setPalette(pal);
}

void ApplyFont(UiControl &c, const QString &family, int pointSize) {
  QWidget *w = c.widget;
  if (w == nullptr) return;
  QFont f = w->font();
  // A null family keeps the present one, while an empty but non-null string selects the
  // application's default family.
  if (!family.isNull()) f.setFamily(FontFamilyOrDefault(family));
  // Sizes count in pixels, as the panels were laid out in pixels.
  if (pointSize > 0) f.setPixelSize(pointSize);
  w->setFont(f);
  // This must follow setFont, so that the adapter fits the widget with the new font.
  c.adapter->fitToContent();
}

bool BuildControl(QWidget *panel, const ControlDesc &desc, UiControl *c) {
  std::unique_ptr<ControlAdapter> adapter = NewControlAdapter(desc.kind);
  QWidget *w = adapter ? adapter->build(panel, desc) : nullptr;
  // Nothing in *c has been written yet, so a failed build leaves the caller's control untouched.
  if (w == nullptr) return false;
  // The adapter moves in first because ApplyColors, ApplyFont and FocusWidgetOf all call through
  // c->adapter.
  c->adapter = std::move(adapter);
  c->id = desc.id;
  c->kind = desc.kind;
  c->indicator = desc.indicator;
  c->onTop = desc.onTop;
  c->widget = w;
  c->callbackName = desc.callback;
  c->frameColor = desc.frameColor;
  c->textColor = desc.textColor;
  c->bgColor = desc.bgColor;

  w->setObjectName(desc.constant);
  QSize hint = w->sizeHint();
  // Each dimension falls back to the size hint by itself: width 120 and height 0 with a hint of 80
  // x 24 give 120 x 24.
  int width = desc.width > 0 ? desc.width : hint.width();
  int height = desc.height > 0 ? desc.height : hint.height();
  w->setGeometry(desc.left, desc.top, width, height);
  if (desc.width == 0 || desc.height == 0) c->adapter->fitToContent();

  // The order matters: style, then colours, then size. The null family passed to ApplyFont keeps
  // the style's font, so "status" with size 14 stays fixed-width at 14 pixels.
  ApplyStyleName(*c, desc.style);
  ApplyColors(*c);
  if (desc.pointSize > 0) ApplyFont(*c, QString(), desc.pointSize);

  QString accessible = !desc.name.isEmpty() ? desc.name : desc.label;
  w->setAccessibleName(accessible);
  if (QWidget *focus = FocusWidgetOf(*c); focus != w) focus->setAccessibleName(accessible);
  if (!c->adapter->drawsOwnLabel() && !desc.label.isEmpty() && desc.captionPos != "none") {
    auto *caption = new QLabel(desc.label, panel);
    caption->setObjectName(QStringLiteral("caption"));
    // As the caption's buddy, the focus widget receives the focus when a mnemonic in the label is
    // pressed.
    caption->setBuddy(FocusWidgetOf(*c));
    c->caption = caption;
    c->captionPos = !desc.captionPos.isEmpty() ? desc.captionPos : c->adapter->defaultCaptionPos();
    // Comes after the fonts and fitting above, since the caption is placed against the widget's
    // final geometry, and after caption and captionPos are set, since both are read.
    PlaceCaption(*c);
    caption->setVisible(desc.visible);
  }
  w->setVisible(desc.visible);
  w->setEnabled(!desc.dimmed);
  if (c->caption) c->caption->setEnabled(!desc.dimmed);
  return true;
}

// Works from the widget's current geometry, so it can be called again after a move or resize.
// Without a caption it does nothing.
void PlaceCaption(UiControl &c) {
  if (!c.caption || !c.widget) return;
  QLabel *cap = c.caption;
  QRect body = c.widget->geometry();
  QSize size = cap->sizeHint();
  if (c.captionPos == "left") {
    // Leaves six pixels free: a caption 40 wide beside a body at x 100 starts at 54 and covers 54
    // to 93.
    cap->setGeometry(body.left() - size.width() - 6,
                     body.top() + (body.height() - size.height()) / 2, size.width(), size.height());
  } else if (c.captionPos == "right") {
    // QRect::right() is the last pixel inside, so +7 also leaves six free: a body covering 100 to
    // 149 puts the caption at 156.
    cap->setGeometry(body.right() + 7, body.top() + (body.height() - size.height()) / 2,
                     size.width(), size.height());
  } else {
    // Every other position means above, with one free pixel row. The caption is at least as wide
    // as the body.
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
    // The position is that of the control's outer widget; an inner focus widget's pos() would be
    // relative to its composite, not to the panel.
    QPoint at = origin + c.widget->pos();
    blocks.push_back({at, {{at, w}}});
  }
  auto it = children.find(panel.handle);
  if (it != children.end()) {
    for (UiPanel *child : it->second) {
      if (!child->widget) continue;
      QPoint at = origin + child->widget->pos();
      std::vector<FocusItem> inner;
      // The child sorts its own controls first, then enters the parent's sort as a single block,
      // so its controls are never mixed with the parent's.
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
    // Height is measured from the row's first block, not from the previous one, so rows cannot
    // creep downwards: with y 10, 16 and 20, the first two form a row and 20 starts the next.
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

// Handle 0 as parent means a top-level panel, which is nobody's child. Only panels reachable from
// root are ordered.
void OrderFocus(UiPanel &root, const std::vector<UiPanel *> &all) {
  std::map<int, std::vector<UiPanel *>> children;
  for (UiPanel *p : all) {
    if (p->parentHandle != 0) children[p->parentHandle].push_back(p);
  }
  std::vector<FocusItem> items;
  CollectFocus(root, QPoint(0, 0), &items, children);
  // Chains neighbours from front to back, as each call places the second widget after the first.
  // Fewer than two items need no call.
  for (size_t i = 1; i < items.size(); ++i)
    QWidget::setTabOrder(items[i - 1].widget, items[i].widget);
}

// A name with either kind of slash is returned unchanged; a bare name is looked for beside the
// executable, not in the working directory.
QString ResolveProgramFile(const char *name) {
  QString file = QString::fromUtf8(name ? name : "");
  if (file.contains('/') || file.contains('\\')) return file;
  return QDir(QCoreApplication::applicationDirPath()).filePath(file);
}
