// The link as the panels use it: opening and closing it with the connection
// settings, and what the panels do with the identification's result.
#pragma once

// Opens the link the window's connection settings name (WindowTarget) and shows
// the outcome; 1 when it opened.
int OpenLink(void);
// Identifies the sensor and acts on the result: the command buttons and the
// first read of the parameter set, or the connection panel for a new attempt.
// 1 when the sensor answered with its firmware text.
int InitDataExchange(void);
