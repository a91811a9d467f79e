// Internal to the platform: one adapter per control kind. An adapter builds
// its kind's widget, holds the control's value (the model that GetCtrlVal
// reads and SetCtrlVal writes), brings the widget up to date with it, turns
// the operator's input on the widget into the kind's events, and answers for
// the attributes only its kind has. The rest of the platform asks the adapter,
// never the kind: a new kind of control is one new adapter in ui_kinds.cpp.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>

#include "ui_display.h"
#include "userint.h"

enum class CtrlKind;
struct ControlDesc;
struct UiControl;
class QObject;
class QPalette;

class ControlAdapter : public DisplayClient {
 public:
  ControlAdapter() = default;
  ~ControlAdapter() override = default;

  // ---- building
  // Creates the kind's widget on panel with the description's value; the
  // caller places it, shows it and names it.
  virtual QWidget *build(QWidget *panel, const ControlDesc &desc) = 0;
  QWidget *widget() const { return widget_; }
  // The widget that takes the keyboard focus (a part of composite widgets).
  virtual QWidget *focusWidget() const { return widget_; }
  // Kinds that show their own label need no caption beside them.
  virtual bool drawsOwnLabel() const { return false; }
  virtual QString defaultCaptionPos() const { return QStringLiteral("top"); }

  // ---- value
  // Text kinds hold text; the others a number, or nothing (UIE_BAD_VALUE).
  virtual bool holdsText() const { return false; }
  // Kinds that a text sets: text kinds, and rings by the label of an item.
  virtual bool takesText() const { return holdsText(); }
  virtual int number(double *value) const;
  virtual int setNumber(double value);
  // Non-text kinds give their number with the control's decimals, or "".
  virtual QString text() const;
  virtual int setText(const QString &text);
  // Brings the widget up to date with the value; runs at the display tick
  // after requestDisplay() (ui_display.h).
  virtual void display() {}
  // Drop-down lists (rings, combo boxes); UIE_BAD_CONTROL for other kinds.
  virtual int listCount(int *count) const;
  virtual int listEntry(int index, QString *text) const;
  // Rings whose items the program sets; UIE_BAD_CONTROL for other kinds.
  virtual int clearList() { return UIE_BAD_CONTROL; }
  virtual int insertListItem(int, const QString &, double) { return UIE_BAD_CONTROL; }

  // ---- attributes
  // The label drawn by the widget itself; false when the kind has none.
  virtual QString ownLabel() const { return QString(); }
  virtual bool setOwnLabel(const QString &) { return false; }
  // Colours beyond the common text and background ones.
  virtual void adjustPalette(QPalette &, const UiControl &) const {}
  // Kinds sized by their content (text messages) fit it again.
  virtual void fitToContent() {}
  virtual int setKindAttribute(int, int) { return UIE_BAD_ATTRIBUTE; }
  virtual int getKindAttribute(int, int *) const { return UIE_BAD_ATTRIBUTE; }
  virtual int showImage(const QString &) { return UIE_BAD_CONTROL; }

  // ---- events
  // Connects the widget's signals for operator changes: the value follows the
  // widget, then the kind's events are dispatched. context owns the connections.
  virtual void connectInput(int, int, QObject *) {}
  // Text the operator edits commits on Enter and on leaving the field.
  virtual bool commitsOnLeaving() const { return false; }
  // Enter must not also reach the widget (a combo box's list).
  virtual bool swallowsEnter() const { return false; }

 protected:
  void refreshDisplay() override {
    if (widget_) display();
  }

  QPointer<QWidget> widget_;
};

std::unique_ptr<ControlAdapter> NewControlAdapter(CtrlKind kind);
// The kind a resource file names ("command", "ring", ...).
bool ControlKindFromName(const QString &name, CtrlKind *kind);
// The combo box that replaces a string control (the toolbox's combo box):
// takes over its text, maximum length, geometry and look.
std::unique_ptr<ControlAdapter> NewComboAdapter(const ControlAdapter &string,
                                                QWidget **comboWidget);
