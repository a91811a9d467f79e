// Output files that appear whole or not at all: written under a temporary name
// beside the target and renamed over it on commit, like the INI files. A target
// that is a symbolic link is written through it; one that is not a regular file
// is refused.
#pragma once

#include <cstddef>

typedef struct OutputFileObject *OutputFile;

// nullptr when the file cannot be created (folder missing or not writable).
OutputFile OutputFile_Open(const char *path);
// 0, or negative once a write has failed (the file is then never committed).
int OutputFile_Write(OutputFile file, const char *data, size_t size);
// Makes the written text the file's content; 0 or negative. Frees the object.
int OutputFile_Commit(OutputFile file);
// Drops what was written; the target stays as it was. Frees the object.
void OutputFile_Discard(OutputFile file);
