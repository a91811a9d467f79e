// Panels and the instrument-style widgets: lamps, value bars, slide switch,
// slider with readout.
#include "ui_widgets.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <cmath>

#include "ui_internal.h"
#include "ui_model.h"

// ---- PanelWidget ----

PanelWidget::PanelWidget(QWidget *parent, int handle, const QString &title, bool titlebar)
    : QFrame(parent), handle_(handle), title_(title), titlebar_(titlebar) {
  setObjectName(QStringLiteral("panel"));
  setAccessibleName(title);
  // Without a parent the panel is a window of its own and the system shows the title. A child gets
  // a raised frame one pixel wide instead, and paintEvent starts the title bar inside that width.
  if (parent == nullptr) {
    setWindowTitle(title);
  } else {
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
  }
  setAutoFillBackground(true);
}

void PanelWidget::setTitle(const QString &title) {
  title_ = title;
  setAccessibleName(title);
  // A child panel has no window title; its text shows only in the painted bar, which the update
  // below redraws.
  if (isWindow()) setWindowTitle(title);
  update();
}

void PanelWidget::addGroupFrame(const QRect &rect, const QString &label) {
  // Groups are painted in the order they were added, so a later one covers an earlier one where
  // they overlap.
  groups_.append({rect, label});
  update();
}

void PanelWidget::closeEvent(QCloseEvent *event) {
  // setDiscarding must come before close() for the close to go through; otherwise it ends as an
  // event to the callback.
  if (discarding_) {
    event->accept();
    return;
  }
  // The window stays; the panel's callback decides what a close means.
  event->ignore();
  // The event is already answered at this point, and no member is used once the callback returns.
  DispatchPanelEvent(handle_, EVENT_CLOSE, 0, 0);
}

void PanelWidget::mousePressEvent(QMouseEvent *event) {
  // A click on the background belongs to this panel, not to the one around it.
  event->accept();
}

void PanelWidget::mouseDoubleClickEvent(QMouseEvent *event) {
  // Accepted for every button, so the double click does not travel on to the parent panel; only
  // the right button is reported.
  event->accept();
  if (event->button() == Qt::RightButton) {
    QPoint p = event->position().toPoint();
    // The row goes first and the column second, both relative to this panel's top left corner.
    DispatchPanelEvent(handle_, EVENT_RIGHT_DOUBLE_CLICK, p.y(), p.x());
  }
}

void PanelWidget::paintEvent(QPaintEvent *event) {
  QFrame::paintEvent(event);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  // Streaming repaints small widgets on the panel many times a second: groups
  // and title bar away from them are clipped off anyway, so not laid out at all.
  const QRegion &exposed = event->region();
  for (const Group &g : groups_) {
    if (!exposed.intersects(g.rect)) continue;
    QFontMetrics fm(font());
    // The top edge drops by half a text line so that the outline runs through the middle of the
    // label: a group at y 10 with a font 16 high gets its edge at about 18. The half pixels put
    // the 1-pixel pen on whole pixels, which keeps the lines sharp.
    QRectF box = QRectF(g.rect).adjusted(0.5, fm.height() / 2.0, -0.5, -0.5);
    p.setPen(QPen(palette().color(QPalette::Mid), 1));
    p.setBrush(palette().color(QPalette::Window).lighter(104));
    p.drawRoundedRect(box, 4, 4);
    // The label's band across the panel: measuring the text costs more than the box.
    if (!g.label.isEmpty() &&
        exposed.intersects(QRect(0, g.rect.top(), width(), 2 * fm.height()))) {
      QFont f = font();
      f.setBold(true);
      p.setFont(f);
      QFontMetrics bfm(f);
      QRect text(g.rect.left() + 10, g.rect.top(), bfm.horizontalAdvance(g.label) + 8,
                 bfm.height());
      // Wipes the outline behind the label, so this has to come after the box and before the text.
      p.fillRect(text, palette().color(QPalette::Window));
      p.setPen(palette().color(QPalette::WindowText));
      p.drawText(text, Qt::AlignCenter, g.label);
    }
  }
  // Painted after the groups, so the bar covers any group that reaches under it.
  const QRect bar(frameWidth(), frameWidth(), width() - 2 * frameWidth(), kTitleHeight);
  if (titlebar_ && exposed.intersects(bar)) {
    QLinearGradient grad(bar.topLeft(), bar.bottomLeft());
    grad.setColorAt(0, QColor(0x2a, 0x4a, 0x6e));
    grad.setColorAt(1, QColor(0x1c, 0x33, 0x4d));
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(bar, grad);
    QFont f = font();
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(bar.adjusted(8, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft, title_);
  }
}

// ---- LedWidget ----

LedWidget::LedWidget(QWidget *parent) : QWidget(parent) { setFocusPolicy(Qt::NoFocus); }

void LedWidget::setOn(bool on) {
  // Setting the same state again neither repaints nor notifies accessibility clients.
  if (on == on_) return;
  on_ = on;
  update();
  NotifyAccessibleChecked(this);
}

void LedWidget::setOnColor(QColor color) {
  onColor_ = color;
  update();
}

void LedWidget::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  // The lamp is a circle on the shorter side, less a pixel at each edge for the outline. A 20 by
  // 16 widget gives d = 14 with its corner at (3, 1).
  qreal d = std::min(width(), height()) - 2;
  QRectF r((width() - d) / 2, (height() - d) / 2, d, d);
  QColor base = on_ ? onColor_ : onColor_.darker(420);
  // The bright spot sits up and left of the centre, which makes the disc look domed.
  QRadialGradient g(r.center() - QPointF(d / 6, d / 6), d / 1.6);
  g.setColorAt(0, on_ ? base.lighter(170) : base.lighter(130));
  g.setColorAt(1, base);
  p.setPen(QPen(QColor(40, 40, 40), 1.2));
  p.setBrush(g);
  p.drawEllipse(r);
}

// ---- ValueBar ----

ValueBar::ValueBar(QWidget *parent) : QWidget(parent) { setFocusPolicy(Qt::NoFocus); }

void ValueBar::setRange(double minimum, double maximum) {
  minimum_ = minimum;
  maximum_ = maximum;
  update();
}

void ValueBar::setValue(double value) {
  if (value == value_) return;
  value_ = value;
  update();
  NotifyAccessibleValue(this, value);
}

void ValueBar::setBarColor(QColor color) {
  barColor_ = color;
  update();
}

void ValueBar::paintEvent(QPaintEvent *) {
  QPainter p(this);
  QFontMetrics fm(font());
  bool vertical = height() > width();
  QString text = QString::number(value_, 'f', decimals_);
  // The horizontal well leaves room for five digits whatever the value is, so the bar does not
  // change length as the number grows.
  QRect well =
      vertical ? QRect(0, 0, width(), height() - fm.height() - 2)
               : QRect(0, 0, width() - fm.horizontalAdvance(QStringLiteral("00000")) - 4, height());
  p.fillRect(well, QColor(0x16, 0x1c, 0x22));
  double span = maximum_ - minimum_;
  // An empty or reversed range shows an empty bar and avoids dividing by zero.
  double fraction = span > 0 ? (value_ - minimum_) / span : 0;
  // Only the bar is limited: with a range of 0 to 100, a value of 130 fills it while the text
  // still says 130.
  fraction = std::clamp(fraction, 0.0, 1.0);
  // The 3-pixel border is just as wide as the ticks are long, so the fill never covers them.
  QRect inner = well.adjusted(3, 3, -3, -3);
  // Scale ticks at quarters help reading the level at a glance.
  p.setPen(QColor(0x50, 0x5a, 0x64));
  for (int i = 1; i < 4; ++i) {
    if (vertical) {
      int y = inner.bottom() - inner.height() * i / 4;
      p.drawLine(well.left(), y, well.left() + 2, y);
      p.drawLine(well.right() - 2, y, well.right(), y);
    } else {
      int x = inner.left() + inner.width() * i / 4;
      p.drawLine(x, well.top(), x, well.top() + 2);
      p.drawLine(x, well.bottom() - 2, x, well.bottom());
    }
  }
  QRect fill = inner;
  if (vertical) {
    // QRect's bottom is its last row, hence the + 1: with 80 rows and a fraction of 0.25, the top
    // lands so that exactly 20 rows are filled. At 0 the top passes the bottom and the rectangle
    // is invalid, so nothing is drawn.
    fill.setTop(inner.bottom() - static_cast<int>(std::lround(inner.height() * fraction)) + 1);
  } else {
    fill.setWidth(static_cast<int>(std::lround(inner.width() * fraction)));
  }
  if (fill.isValid()) {
    QLinearGradient g(fill.topLeft(), vertical ? fill.topRight() : fill.bottomLeft());
    g.setColorAt(0, barColor_.lighter(140));
    g.setColorAt(0.5, barColor_);
    g.setColorAt(1, barColor_.darker(140));
    p.fillRect(fill, g);
  }
  p.setPen(QColor(0x70, 0x78, 0x80));
  // A 1-pixel pen draws one pixel beyond the rectangle's size; the - 1 keeps the outline inside
  // the well.
  p.drawRect(well.adjusted(0, 0, -1, -1));
  p.setPen(palette().color(QPalette::WindowText));
  QRect textRect = vertical ? QRect(0, height() - fm.height(), width(), fm.height())
                            : QRect(well.right() + 4, 0, width() - well.right() - 4, height());
  p.drawText(textRect, Qt::AlignCenter, text);
}

// ---- SwitchButton ----

SwitchButton::SwitchButton(QWidget *parent) : QAbstractButton(parent) {
  setCheckable(true);
  setFocusPolicy(Qt::StrongFocus);
}

QSize SwitchButton::sizeHint() const { return {72, 24}; }

void SwitchButton::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
  qreal radius = track.height() / 2;
  bool on = isChecked();
  QColor trackColor = on ? QColor(0x2e, 0x9d, 0x3a) : QColor(0x8a, 0x90, 0x96);
  if (!isEnabled()) trackColor = trackColor.lighter(140);
  p.setPen(QPen(trackColor.darker(150), 1));
  p.setBrush(trackColor);
  p.drawRoundedRect(track, radius, radius);
  qreal knobD = track.height() - 4;
  // At 72 by 24 the track is 70 by 22 and the knob 18 wide, at x 51 when on and 3 when off.
  qreal knobX = on ? track.right() - knobD - 2 : track.left() + 2;
  QRectF knob(knobX, track.top() + 2, knobD, knobD);
  QLinearGradient g(knob.topLeft(), knob.bottomLeft());
  g.setColorAt(0, QColor(250, 250, 250));
  g.setColorAt(1, QColor(200, 204, 208));
  p.setBrush(g);
  p.setPen(QPen(QColor(90, 90, 90), 1));
  p.drawEllipse(knob);
  QFont f = font();
  f.setBold(true);
  p.setFont(f);
  p.setPen(Qt::white);
  // The text is centred in the part of the track that the knob leaves free.
  QRectF label =
      on ? QRectF(track.left() + 6, track.top(), track.width() - knobD - 10, track.height())
         : QRectF(knob.right() + 2, track.top(), track.right() - knob.right() - 6, track.height());
  p.drawText(label, Qt::AlignCenter, on ? tr("ON") : tr("OFF"));
  if (hasFocus()) {
    p.setPen(QPen(palette().color(QPalette::Highlight), 1.5, Qt::DotLine));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(track.adjusted(-0.5, -0.5, 0.5, 0.5), radius, radius);
  }
}

// ---- SliderControl ----

SliderControl::SliderControl(QWidget *parent)
    : QWidget(parent), slider_(new QSlider(Qt::Horizontal, this)), readout_(new QLabel(this)) {
  slider_->setTickPosition(QSlider::TicksBelow);
  // Operator drags report their value once, on release.
  slider_->setTracking(false);
  readout_->setAlignment(Qt::AlignCenter);
  readout_->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  readout_->setObjectName(QStringLiteral("readout"));
  setFocusProxy(slider_);
  // With tracking off, valueChanged waits for the release, so sliderMoved keeps the readout
  // following the drag. Keyboard steps arrive through valueChanged.
  QObject::connect(slider_, &QSlider::sliderMoved, readout_, [this](int v) { showReadout(v); });
  QObject::connect(slider_, &QSlider::valueChanged, readout_, [this](int v) { showReadout(v); });
}

void SliderControl::setRange(int minimum, int maximum) {
  // A new range can shift the value and emit valueChanged. Blocking keeps that from every
  // listener, the readout's own included, so the text is refreshed by hand below.
  QSignalBlocker block(slider_);
  slider_->setRange(minimum, maximum);
  // Short ranges would divide down to 0, so the step is at least 1: 0 to 5 gives 1, 0 to 255 gives
  // 25.
  slider_->setTickInterval(std::max(1, (maximum - minimum) / 10));
  slider_->setPageStep(std::max(1, (maximum - minimum) / 20));
  showReadout(slider_->value());
}

void SliderControl::setValue(int value) {
  QSignalBlocker block(slider_);
  slider_->setValue(value);
  // Read back from the slider because it limits the value to its range: 120 on a 0 to 100 slider
  // shows 100.
  showReadout(slider_->value());
}

int SliderControl::value() const { return slider_->value(); }

void SliderControl::showReadout(int value) { readout_->setText(QString::number(value)); }

void SliderControl::resizeEvent(QResizeEvent *) {
  int readoutWidth = 52;
  // At a width of 200 the slider gets 142, then a gap of 6, and the readout starts at 148. A
  // widget too narrow for both leaves the slider at 0 rather than negative.
  slider_->setGeometry(0, 0, std::max(0, width() - readoutWidth - 6), height());
  int h = std::min(height(), 24);
  readout_->setGeometry(width() - readoutWidth, (height() - h) / 2, readoutWidth, h);
}
