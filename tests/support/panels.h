// The six panels of the resource file, loaded once per test program, for suites
// that drive the panels without the whole start-up.
#pragma once

// Points pPA ... pConn at the loaded panels; returns 1, or 0 when a panel did not load.
int UseTestPanels(void);
