// The link as the panels use it: opening and closing it with the connection
// settings, and what the panels do with the identification's result.
#pragma once

#include "link_target.h"

// Opens the window's link to the target (the connection panel's, read once by the
// command, or the settings') and shows the outcome; 1 when it opened.
int OpenLink(const LinkTarget &target);
// Identifies the sensor and acts on the result: the command buttons and the
// first read of the parameter set, or the connection panel for a new attempt.
// 1 when the sensor answered with its firmware text.
int InitDataExchange(void);
