// Whole-file writes for exports: the file appears complete or not at all.
#pragma once

#include <cstddef>

// Writes data as the file's whole content through a temporary file in the same
// folder, renamed over the target at the end. 1 on success; 0 with the reason in
// error, leaving any earlier file at path as it was.
int WriteFileAtomically(const char *path, const void *data, size_t size, char *error,
                        size_t errorSize);
// Saves what the control shows as a PNG image at the screen's pixel ratio, written as
// above. 1 on success, else 0 (or a negative UIE_ code for a bad panel or control).
int SaveCtrlImage(int panel, int control, const char *path, char *error, size_t errorSize);
