/*
 * Watches single disk files through notifications on their folders and raises flags when one of
 * them is named. WatchFile splits an absolute path into folder and file name and hands a record to
 * one shared watcher object, which starts its thread with the first record. The thread waits
 * without the lock, then takes the mutex to match the changes against the records; adding,
 * removing, querying and resetting take the same mutex. The caller's bool is written through the
 * record, so it must stay alive until the record is removed or the watcher is shut down.
 */
#include "base/file_watcher.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/assert.h"
#include "base/fileutils.h"
#include "platform/file_watch.h"

struct file_watch {
  std::atomic<bool> changed{false};
  bool* caller_flag = nullptr;  // the caller's bool; null once the caller let go
  std::string folder;           // absolute, ending in "/"
  std::string file_name;
  // Stays -1 until Add stores the platform's id; records of one folder can hold the same id.
  int watch = -1;
};

namespace {

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    // Only ASCII letters fold: "Map.LVL" equals "map.lvl", while '@' (64) and '`' (96) also differ
    // by 32 but stay distinct.
    if (x != y && !(x >= 'A' && x <= 'Z' && x + 32 == y) && !(y >= 'A' && y <= 'Z' && y + 32 == x)) return false;
  }
  return true;
}

// The caller reads its bool without a lock; a write once per change is read as true or false.
void SetFlags(file_watch* w, bool value) {
  // Both callers hold the mutex, so the record cannot be erased between these two writes.
  w->changed.store(value, std::memory_order_relaxed);
  if (w->caller_flag) std::atomic_ref<bool>(*w->caller_flag).store(value, std::memory_order_relaxed);
}

class watcher {
 public:
  ~watcher() { Shutdown(); }

  // The returned pointer is a handle, and growing the vector does not move the record it names. On
  // failure the record is freed here.
  file_watch* Add(std::unique_ptr<file_watch> record) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!Start()) return nullptr;
    record->watch = platform::WatchFolder(system_, record->folder.c_str());
    if (record->watch < 0) return nullptr;
    records_.push_back(std::move(record));
    return records_.back().get();
  }

  void Remove(file_watch* record) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = Find(record);
    ASSERT(it != records_.end());
    if (it == records_.end()) return;
    // Copied first, because erasing frees the record.
    const int watch = (*it)->watch;
    records_.erase(it);
    // One system watch serves every record of a folder; it goes with the last of them.
    const bool still_used = std::any_of(records_.begin(), records_.end(),
                                        [watch](const std::unique_ptr<file_watch>& r) { return r->watch == watch; });
    if (!still_used) platform::UnwatchFolder(system_, watch);
  }

  // With a caller flag, clearing that bool after a reload is enough to make this false, although
  // the record's own flag stays set.
  bool Changed(file_watch* record) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (Find(record) == records_.end()) return false;
    const bool own = record->changed.load(std::memory_order_relaxed);
    if (!record->caller_flag) return own;
    return own && std::atomic_ref<bool>(*record->caller_flag).load(std::memory_order_relaxed);
  }

  void SetChanged(file_watch* record, bool value) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (Find(record) != records_.end()) SetFlags(record, value);
  }

  // Sets stopping_ before waking the thread, so the thread sees it on return from its wait. The
  // join happens outside the lock because Run needs the mutex to read stopping_; holding it here
  // would deadlock. Records and the system object go after the join, when nothing uses them.
  void Shutdown() {
    std::thread thread;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (!system_) return;
      stopping_ = true;
      platform::WakeFolderWatcher(system_);
      thread.swap(thread_);
    }
    if (thread.joinable()) thread.join();
    std::lock_guard<std::mutex> hold(mutex_);
    records_.clear();
    platform::DestroyFolderWatcher(system_);
    system_ = nullptr;
    stopping_ = false;
  }

 private:
  std::vector<std::unique_ptr<file_watch>>::iterator Find(file_watch* record) {
    return std::find_if(records_.begin(), records_.end(),
                        [record](const std::unique_ptr<file_watch>& r) { return r.get() == record; });
  }

  // Called with the mutex held. A non-null system_ means already started, and it is set before the
  // thread that reads it exists.
  bool Start() {
    if (system_) return true;
    system_ = platform::CreateFolderWatcher();
    ASSERT(system_);
    if (!system_) return false;
    thread_ = std::thread([this] { Run(); });
    return true;
  }

  void Run() {
    std::vector<platform::folder_change> changes;
    for (;;) {
      changes.clear();
      const platform::folder_wait result = platform::WaitForFolderChanges(system_, &changes);
      std::lock_guard<std::mutex> hold(mutex_);
      if (stopping_ || result == platform::folder_wait::Failed) return;
      for (const platform::folder_change& c : changes) {
        for (auto& r : records_) {
          // Lost notifications may have named any file: every watched file counts as changed.
          if (c.overflow || (r->watch == c.watch && SameNameIgnoringCase(r->file_name, c.name))) {
            SetFlags(r.get(), true);
          }
        }
      }
    }
  }

  std::mutex mutex_;
  platform::folder_watcher* system_ = nullptr;
  std::thread thread_;
  bool stopping_ = false;
  std::vector<std::unique_ptr<file_watch>> records_;
};

watcher& Watcher() {
  static watcher w;  // stopped and joined when the program's static data is torn down
  return w;
}

}  // namespace

file_watch* WatchFile(const char* Filename, bool* changed) {
  ASSERT(Filename);
  if (!Filename || !IsDiskFile(Filename)) return nullptr;
  std::string path = Filename;
  if (path[0] != '/' && GetContentRoot()[0]) path = std::string(GetContentRoot()) + "/" + path;
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec || !absolute.has_filename()) return nullptr;

  auto record = std::make_unique<file_watch>();
  record->caller_flag = changed;
  // Cleared before Add, so a change reported right after registration is not wiped out.
  if (changed) *changed = false;
  record->file_name = absolute.filename().string();
  record->folder = absolute.parent_path().string();
  // "/home/maps" becomes "/home/maps/", while the root "/" is left as it is.
  if (record->folder.empty() || record->folder.back() != '/') record->folder += '/';
  return Watcher().Add(std::move(record));
}

void UnwatchFile(file_watch* data) {
  if (data) Watcher().Remove(data);
}

bool FileWatchChanged(file_watch* data) { return data && Watcher().Changed(data); }

void SetFileWatchChanged(file_watch* data, bool value) {
  if (data) Watcher().SetChanged(data, value);
}

void ShutdownFileWatcher() { Watcher().Shutdown(); }
