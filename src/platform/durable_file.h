// Files the game writes in its own folders: durable replacement, and creation that never follows
// a link planted at the name. Durable replacement puts the data on the disk before the new file
// takes the old one's name, so a crash or power loss leaves either the old file or the new one,
// never a torn one. Stands in for the Windows text-mode write that truncated the file in place.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

namespace platform {

// fflush and fsync of an open file; false on any failure.
bool FlushFileToDisk(FILE* file);
// Renames from over to in one step, then syncs the folder so the rename itself is durable.
bool ReplaceFileDurably(const char* from, const char* to);

// A new file (mode 0600, or `mode` less the umask) for writing; null (errno set) when anything has
// the name already, a symbolic link included, so a planted link can never redirect the write.
FILE* CreateNewFile(const char* path, unsigned mode = 0600);
// Opens a file for reading and appending, made (mode 0600) when missing; null (errno set) when the
// name is a symbolic link or not a regular file.
FILE* OpenFileForAppending(const char* path);
// The temporary a save of `path` writes first: "<path>.<process id>.tmp", created as a new file
// (mode as for CreateNewFile). One left by an earlier process with this id is stale and is
// replaced. Null (errno set) on failure; the name in *temporary either way.
FILE* CreateTemporaryBeside(const char* path, std::string* temporary, unsigned mode = 0600);
// Writes a whole file the durable way: `write` fills the temporary beside `path`, which is flushed
// to the disk and only then renamed over `path`. A process killed meanwhile leaves the old file (or
// none) and a temporary that RemoveStaleTemporaries clears. False (the temporary gone, errno set)
// when anything failed or `write` answered false.
bool WriteFileDurably(const char* path, const std::function<bool(FILE*)>& write, unsigned mode = 0600);

// The same for code that runs in a signal handler, with no allocation and no stdio:
// the temporary's name "<path>.<process id>.tmp" into out; false when it does not fit.
bool FormatTemporaryName(const char* path, long process_id, char* out, size_t size);
// Opens that temporary as a new file (replacing a stale one); -1 (errno set) on failure.
int CreateTemporaryDescriptor(const char* temporary, unsigned mode = 0600);
// Gives the finished file `from` the name `to` in one step, but never over a file that has the
// name already (false, errno EEXIST, `from` left); then syncs the folder.
bool MoveToFreeNameDurably(const char* from, const char* to);

// Tests only: told each temporary's name once it exists, before the save writes into it. Also
// called from a crash report's signal handler, so a hook must be async-signal-safe.
extern void (*TemporaryMadeHook)(const char* temporary);
// Removes the temporaries "<path>.<process id>.tmp" that processes which no longer run left
// behind (killed during a save); the number removed. A killed writer not yet reaped (a zombie)
// no longer runs, nor does one whose pid a process started after the temporary's last write has
// taken over; a process that cannot be told apart from the writer keeps its temporary.
int RemoveStaleTemporaries(const char* path);
// True when a file can be made in the folder (made as a new, uniquely named file and removed).
bool CanCreateFilesIn(const std::string& folder);

}  // namespace platform
