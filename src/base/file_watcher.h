// Tells a caller that a disk file was written, so that content being edited can be reloaded
// while the program runs. The caller hands over the address of a bool; one background thread
// waits for change notifications of the file's folder and sets that bool when one names the
// file (letter case aside). The caller polls its bool, reloads and clears it. Files inside
// content packages cannot be watched.
#pragma once

struct file_watch;

// Null when the name is not a disk file. Clears *changed.
file_watch* WatchFile(const char* Filename, bool* changed);
// Stops watching and frees the record; later changes reach nobody. Null does nothing.
void UnwatchFile(file_watch* data);

// Without a caller flag: the record's own flag; with one: both must be set. False for null.
bool FileWatchChanged(file_watch* data);
void SetFileWatchChanged(file_watch* data, bool value);

// Stops the thread and frees every record (also done at exit). WatchFile starts it again.
void ShutdownFileWatcher();
