// Internal to the platform: the widgets Qt does not have ready-made — panels,
// lamps, value bars, the slide switch and the slider with its readout.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFrame>
#include <QWidget>

class QLabel;
class QSlider;

// A panel: a top-level window, or a framed area inside its parent panel.
// Closing the window is only a request (EVENT_CLOSE): the program decides.
class PanelWidget : public QFrame {
  Q_OBJECT

 public:
  PanelWidget(QWidget *parent, int handle, const QString &title, bool titlebar);
  int handle() const { return handle_; }
  void setTitle(const QString &title);
  QString title() const { return title_; }
  void setDiscarding() { discarding_ = true; }
  bool discarding() const { return discarding_; }
  // Group outlines drawn on the background, under the controls.
  void addGroupFrame(const QRect &rect, const QString &label);

  static constexpr int kTitleHeight = 22;

 protected:
  void closeEvent(QCloseEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseDoubleClickEvent(QMouseEvent *event) override;
  void paintEvent(QPaintEvent *event) override;

 private:
  struct Group {
    QRect rect;
    QString label;
  };
  int handle_;
  QString title_;
  bool titlebar_;
  bool discarding_ = false;
  QList<Group> groups_;
};

// Round lamp: on shows its colour lit, off a dark glass.
class LedWidget : public QWidget {
  Q_OBJECT

 public:
  explicit LedWidget(QWidget *parent);
  void setOn(bool on);
  bool isOn() const { return on_; }
  void setOnColor(QColor color);

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  bool on_ = false;
  QColor onColor_{32, 224, 32};
};

// Numeric indicator with a bar: vertical when taller than wide, with the
// value printed under (or beside) the bar.
class ValueBar : public QWidget {
  Q_OBJECT

 public:
  explicit ValueBar(QWidget *parent);
  void setRange(double minimum, double maximum);
  void setValue(double value);
  double value() const { return value_; }
  double minimum() const { return minimum_; }
  double maximum() const { return maximum_; }
  void setBarColor(QColor color);
  void setDecimals(int decimals) { decimals_ = decimals; }

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  double minimum_ = 0, maximum_ = 100, value_ = 0;
  int decimals_ = 0;
  QColor barColor_{0, 160, 0};
};

// Slide switch with OFF / ON.
class SwitchButton : public QAbstractButton {
  Q_OBJECT

 public:
  explicit SwitchButton(QWidget *parent);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;
};

// Horizontal slider with a digital readout of its value on the right.
class SliderControl : public QWidget {
  Q_OBJECT

 public:
  explicit SliderControl(QWidget *parent);
  QSlider *slider() const { return slider_; }
  void setRange(int minimum, int maximum);
  void setValue(int value);  // no signal
  int value() const;

 protected:
  void resizeEvent(QResizeEvent *event) override;

 private:
  void showReadout(int value);
  QSlider *slider_;
  QLabel *readout_;
};
