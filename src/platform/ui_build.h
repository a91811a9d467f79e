// Internal to the platform: building control widgets from their description
// and applying the look-related attributes.
#pragma once

#include "ui_model.h"
#include "ui_resource.h"

// Creates the widget of one control on panel and fills control. The widget
// is placed and shown or hidden as the description says; events are not yet
// attached. Returns false when the kind cannot be built here.
bool BuildControl(QWidget *panel, const ControlDesc &desc, UiControl *control);

// Colour and font attributes.
void ApplyColors(UiControl &control);
void ApplyFont(UiControl &control, const QString &family, int pointSize);
QString FontFamilyOrDefault(const QString &family);

// The widget that holds the value for kinds built from composites.
QWidget *FocusWidgetOf(const UiControl &control);
