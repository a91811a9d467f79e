// The tool's look: one style and palette on every system, so the panels look
// the same as an operator knows them, whatever the desktop.
#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

void ApplyLook(QApplication &app) {
  if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion"))) app.setStyle(fusion);
  QPalette pal;
  const QColor panel(0xd9, 0xdd, 0xe2);
  const QColor text(0x1a, 0x1f, 0x26);
  pal.setColor(QPalette::Window, panel);
  pal.setColor(QPalette::WindowText, text);
  pal.setColor(QPalette::Base, QColor(0xfb, 0xfc, 0xfd));
  pal.setColor(QPalette::AlternateBase, QColor(0xee, 0xf1, 0xf4));
  pal.setColor(QPalette::Text, text);
  pal.setColor(QPalette::Button, QColor(0xe6, 0xe9, 0xed));
  pal.setColor(QPalette::ButtonText, text);
  pal.setColor(QPalette::Highlight, QColor(0x1f, 0x6f, 0xc5));
  pal.setColor(QPalette::HighlightedText, Qt::white);
  pal.setColor(QPalette::ToolTipBase, QColor(0xff, 0xfb, 0xd6));
  pal.setColor(QPalette::ToolTipText, text);
  pal.setColor(QPalette::Mid, QColor(0x9a, 0xa2, 0xab));
  pal.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x8f, 0x96, 0x9e));
  pal.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x8f, 0x96, 0x9e));
  pal.setColor(QPalette::Disabled, QPalette::Text, QColor(0x8f, 0x96, 0x9e));
  app.setPalette(pal);
}
