// Whole-file reads and all-or-nothing replacement. A write goes through the one
// writer (outfile.h): to a temporary file beside the target, renamed over it once
// complete and on disk, so a failed or killed write leaves the old file whole.
#pragma once

#include <cstddef>
#include <string>

enum : size_t { READ_LIMIT_DEFAULT = 16u << 20 };

// Reads a regular file whole into bytes, at most limit bytes of it. False gives
// empty bytes and, in reason when given, why: the system's words for a file
// that cannot be opened ("No such file or directory", "Permission denied"),
// the kind of what is no regular file ("Is a folder, not a file"; a named
// pipe, a device or a socket alike) or "Larger than 1 MiB". Only a regular file is ever opened, so
// a FIFO without a writer or a terminal never blocks the caller and a device sees no open.
bool ReadWholeFile(const char *path, std::string *bytes, size_t limit = READ_LIMIT_DEFAULT,
                   std::string *reason = nullptr);
// Whether path names a regular file this process may open for reading (for a
// file another library reads, such as a certificate). False with the reason as
// ReadWholeFile gives it. Nothing is read.
bool CheckReadableFile(const char *path, std::string *reason);
// What stays the same however a file or device is named (through a link, with
// "." or ".." in the path, a second device node of it): its device number for a
// device, its file system and inode for any other existing file, else the path
// made absolute and normal.
std::string FileIdentity(const char *path);
// Whether path names the file, pipe or terminal standard output is open on
// ("/dev/stdout", or the file it was redirected to), so that a command's own
// words do not land among the data written there.
bool IsStandardOutputFile(const char *path);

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
