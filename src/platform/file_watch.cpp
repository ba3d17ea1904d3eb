/*
 * Reports file changes in watched folders to a thread that blocks in poll on two descriptors, one
 * for inotify and one for wake-ups. Folders are added and removed by id on the shared inotify
 * instance, and each wait returns either a batch of changes or the news that it was woken.
 */
#include "platform/file_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform {

struct folder_watcher {
  int inotify = -1;
  int wake = -1;
};

namespace {
// Created, written (each write and the final close) and renamed in: what an editor's save does.
constexpr uint32_t CHANGE_MASK = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_ONLYDIR;
}  // namespace

// Both descriptors are non-blocking: the wait reads inotify until nothing is left, which would
// otherwise hang on the last read.
folder_watcher* CreateFolderWatcher() {
  auto* w = new folder_watcher;
  w->inotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  w->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (w->inotify < 0 || w->wake < 0) {
    DestroyFolderWatcher(w);
    return nullptr;
  }
  return w;
}

// No thread may still be waiting on the watcher: wake it and let it finish first.
void DestroyFolderWatcher(folder_watcher* watcher) {
  if (!watcher) return;
  if (watcher->inotify >= 0) close(watcher->inotify);
  if (watcher->wake >= 0) close(watcher->wake);
  delete watcher;
}

int WatchFolder(folder_watcher* watcher, const char* folder) {
  if (!watcher || !folder) return -1;
  return inotify_add_watch(watcher->inotify, folder, CHANGE_MASK);
}

// Changes already queued under this id can still be delivered afterwards.
void UnwatchFolder(folder_watcher* watcher, int watch) {
  if (watcher && watch >= 0) inotify_rm_watch(watcher->inotify, watch);
}

folder_wait WaitForFolderChanges(folder_watcher* watcher, std::vector<folder_change>* changes) {
  if (!watcher) return folder_wait::Failed;
  pollfd fds[2] = {{watcher->inotify, POLLIN, 0}, {watcher->wake, POLLIN, 0}};
  for (;;) {
    const int n = poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return folder_wait::Failed;
    break;
  }
  // A wake-up wins over pending changes, which stay queued in the kernel for the next wait. The
  // read resets the counter, so several wake-ups before it count as one.
  if (fds[1].revents & POLLIN) {
    uint64_t count;
    if (read(watcher->wake, &count, sizeof count) < 0) {
      // Nothing to do: the counter was drained by an earlier read.
    }
    return folder_wait::Woken;
  }
  if (!(fds[0].revents & POLLIN)) return folder_wait::Failed;
  alignas(inotify_event) char buffer[16384];
  for (;;) {
    const ssize_t len = read(watcher->inotify, buffer, sizeof buffer);
    if (len < 0 && errno == EINTR) continue;
    if (len <= 0) break;
    // Records vary in length: a 16-byte header plus e->len bytes of padded name, so "a.lvl" padded
    // to 16 bytes advances at by 32.
    for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= len;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      folder_change c;
      c.watch = e->wd;
      c.overflow = (e->mask & IN_Q_OVERFLOW) != 0;
      if (e->len) c.name = e->name;  // zero-padded by the kernel
      // Events without a name, such as the notice that a watch was removed, are dropped, so
      // Changes may come back with nothing appended.
      if (c.overflow || !c.name.empty()) changes->push_back(std::move(c));
      at += ssize_t(sizeof(inotify_event)) + e->len;
    }
  }
  return folder_wait::Changes;
}

// The counter keeps its value until read, so a wake-up sent before the wait begins is not lost.
void WakeFolderWatcher(folder_watcher* watcher) {
  if (!watcher) return;
  const uint64_t one = 1;
  if (write(watcher->wake, &one, sizeof one) < 0) {
    // The counter is full only after 2^64 - 2 wake-ups; the thread is awake anyway.
  }
}

}  // namespace platform
