// Durable replacement of a file: the data is on the disk before the new file takes the old one's
// name, so a crash or power loss leaves either the old file or the new one, never a torn one.
// Stands in for the Windows text-mode write that truncated the file in place.
#pragma once

#include <cstdio>

namespace platform {

// fflush and fsync of an open file; false on any failure.
bool FlushFileToDisk(FILE* file);
// Renames from over to in one step, then syncs the folder so the rename itself is durable.
bool ReplaceFileDurably(const char* from, const char* to);

}  // namespace platform
