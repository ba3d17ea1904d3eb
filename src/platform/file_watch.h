// Folder change notifications, standing in for the original's overlapped folder-change requests
// with completion routines: one inotify instance that a single thread waits on, and an eventfd
// that wakes that thread for shutdown. Only changes of names directly inside a watched folder
// are reported (no subfolders), as created, written, or renamed into the folder.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct folder_watcher;

struct folder_change {
  int watch = -1;     // the id WatchFolder returned
  std::string name;   // the file's name inside the folder
  bool overflow = false;  // changes were lost: treat every watched file as changed
};

enum class folder_wait { Changes, Woken, Failed };

folder_watcher* CreateFolderWatcher();  // null when the system refuses
void DestroyFolderWatcher(folder_watcher* watcher);

// A folder watched twice gives the same id; -1 on failure.
int WatchFolder(folder_watcher* watcher, const char* folder);
void UnwatchFolder(folder_watcher* watcher, int watch);

// Blocks until changes arrive (appended to *changes) or WakeFolderWatcher is called.
folder_wait WaitForFolderChanges(folder_watcher* watcher, std::vector<folder_change>* changes);
// Safe from any thread.
void WakeFolderWatcher(folder_watcher* watcher);

}  // namespace platform
