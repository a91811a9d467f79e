// Whole-file reads and all-or-nothing replacement. A write goes through the one
// writer (outfile.h): to a temporary file beside the target, renamed over it once
// complete and on disk, so a failed or killed write leaves the old file whole.
#pragma once

#include <string>

// Reads a regular file whole into bytes. A folder, pipe or device, or a file
// that cannot be opened, gives false and empty bytes.
bool ReadWholeFile(const char *path, std::string *bytes);

// Replaces the file with bytes. A symbolic link is written through (the file
// it names is replaced and the link stays); only a writable regular file, or
// a name where none exists yet, may be replaced. A descriptor, device or FIFO
// is written as it is, never replaced (outfile.h). False leaves the old file as
// it was and no temporary file behind, with the reason ("No space left on
// device") in reason when given.
bool ReplaceWholeFile(const char *path, const std::string &bytes, std::string *reason = nullptr);

// Removes the temporary files that a replacement of path, killed half way,
// can leave beside it. Returns how many were removed.
int RemoveLeftoverTempFiles(const char *path);
