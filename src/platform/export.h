// Control images for exports: the file appears complete or not at all.
#pragma once

#include <cstddef>

// Saves what the control shows as a PNG image at the screen's pixel ratio, whole or
// not at all (file_io.h). 1 on success; 0 with the reason in error, leaving any
// earlier file at path as it was; a negative UIE_ code for a bad panel or control.
int SaveCtrlImage(int panel, int control, const char *path, char *error, size_t errorSize);
