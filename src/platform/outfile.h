// The one writer of the programs' files: every file appears whole-new or stays
// untouched-old. What is written goes to a temporary file beside the target; the
// commit hands it to the file system, syncs it to disk and renames it over the
// target, checking each step. Any failure (a full disk, a file-size limit, an I/O
// error, a failed rename) gives its reason and leaves the old file byte for byte,
// with no temporary file behind. A target that is a symbolic link is written
// through it; only a writable regular file, or a name where none exists yet in an
// existing folder, is replaced so.
//
// A path that names an open descriptor (/dev/stdout, /dev/fd/N, /proc/self/fd/N),
// a device (/dev/null) or a FIFO is written as it is, as `cat > PATH` writes it,
// and never replaced: a descriptor of this process goes on where it stands (a
// file opened for appending keeps its earlier lines), the bytes go out as they
// are written, and a failure leaves what went out before it. (POSIX only.)
#pragma once

#include <cstddef>
#include <string>

typedef struct OutputFileObject *OutputFile;

// nullptr when the file cannot be written, with the reason ("not a regular file",
// "Permission denied", ...) in reason when given.
OutputFile OutputFile_Open(const char *path, std::string *reason = nullptr);
// Adds bytes, through a buffer. 0, or negative once a write has failed (the file is
// then never committed; the commit gives the reason): -errno where the system gave
// one, so -EPIPE says that the reader of a pipe has gone.
int OutputFile_Write(OutputFile file, const char *data, size_t size);
// Hands the buffered bytes to the temporary file, so that a full disk shows at
// once rather than at the commit. 0 or negative, as a write.
int OutputFile_Flush(OutputFile file);
// Makes everything written the file's content; 0, or negative with the reason of
// the first failure in reason (the old file then stays). Frees the object.
int OutputFile_Commit(OutputFile file, std::string *reason = nullptr);
// Drops what was written; the target stays as it was. Frees the object.
void OutputFile_Discard(OutputFile file);
