// POSIX fsync and rename(2) for durable saves; the folder sync is best effort (some file systems
// refuse fsync on a directory, and the rename has happened by then anyway). New files are made
// with O_EXCL | O_NOFOLLOW, or by mkstemp in the same folder. A move that must not replace uses
// renameat2's RENAME_NOREPLACE, or link(2) and unlink(2) where the file system lacks it.
#include "platform/durable_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace platform {

namespace {

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The folder of `path` synced, from a copy on the stack (no allocation: a crash report calls it).
void SyncFolderOf(const char* path) {
  char folder[4096];
  const char* slash = strrchr(path, '/');
  size_t n = slash ? size_t(slash - path) : 0;
  if (slash && n == 0) n = 1;  // the root
  if (n >= sizeof folder) return;
  if (n)
    memcpy(folder, path, n);
  else
    folder[n++] = '.';
  folder[n] = 0;
  int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

// A process that took the pid over this long after the temporary was last written is not its
// writer. Generous, so that a wall clock set forward while a save runs cannot make its own writer
// look younger than its file.
constexpr double TAKEN_OVER_MARGIN_SECONDS = 60;

// The state letter and start (seconds of the wall clock) of a process, from /proc; false when it
// cannot be read (no /proc, or a process hidden from us).
bool ReadProcessStart(long pid, char* state, double* started) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  FILE* f = fopen(path, "re");
  if (!f) return false;
  char text[1024];
  const size_t n = fread(text, 1, sizeof text - 1, f);
  fclose(f);
  text[n] = 0;
  // "pid (name) state ppid ...": the name may hold blanks and brackets, so the fields are read
  // from after its last ')'; the start is the 22nd field, in clock ticks after the boot.
  const char* p = strrchr(text, ')');
  if (!p) return false;
  p += 1;
  char* end = nullptr;
  unsigned long long ticks = 0;
  for (int field = 3; field <= 22; ++field) {
    while (*p == ' ') ++p;
    if (!*p) return false;
    if (field == 3) *state = *p;
    if (field == 22) {
      errno = 0;
      ticks = strtoull(p, &end, 10);
      if (end == p || errno) return false;
    }
    while (*p && *p != ' ') ++p;
  }
  const long per_second = sysconf(_SC_CLK_TCK);
  timespec now_wall{}, now_boot{};
  if (per_second <= 0 || clock_gettime(CLOCK_REALTIME, &now_wall) != 0 || clock_gettime(CLOCK_BOOTTIME, &now_boot) != 0)
    return false;
  const double age = double(now_boot.tv_sec) + double(now_boot.tv_nsec) * 1e-9 - double(ticks) / double(per_second);
  *started = double(now_wall.tv_sec) + double(now_wall.tv_nsec) * 1e-9 - age;
  return true;
}

// Whether process `pid` may still be writing a temporary last written at `written` (wall-clock
// seconds). A zombie has ended and only waits for its parent to reap it; a process started well
// after the temporary's last write has only taken its writer's pid over. Whatever cannot be told
// counts as a writer: a temporary a writer still holds is never taken from it.
bool MayStillWrite(long pid, double written) {
  if (pid <= 0 || pid > 0x7fffffffL) return false;
  if (kill(pid_t(pid), 0) != 0 && errno != EPERM) return false;
  char state = 0;
  double started = 0;
  if (!ReadProcessStart(pid, &state, &started)) return true;
  if (state == 'Z' || state == 'X') return false;
  return started <= written + TAKEN_OVER_MARGIN_SECONDS;
}

}  // namespace

bool FlushFileToDisk(FILE* file) {
  if (!file || fflush(file) != 0) return false;
  return fsync(fileno(file)) == 0;
}

bool ReplaceFileDurably(const char* from, const char* to) {
  if (!from || !to || rename(from, to) != 0) return false;
  SyncFolderOf(to);
  return true;
}

bool MoveToFreeNameDurably(const char* from, const char* to) {
  if (!from || !to) {
    errno = EINVAL;
    return false;
  }
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: a second name that fails when taken, then the first goes.
    if (link(from, to) != 0) return false;
    unlink(from);
  }
  SyncFolderOf(to);
  return true;
}

FILE* CreateNewFile(const char* path, unsigned mode) {
  if (!path) {
    errno = EINVAL;
    return nullptr;
  }
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_t(mode));
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, "wb");
  if (!file) close(fd);
  return file;
}

FILE* OpenFileForAppending(const char* path) {
  if (!path) {
    errno = EINVAL;
    return nullptr;
  }
  int fd = open(path, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return nullptr;
  }
  FILE* file = fdopen(fd, "a+");
  if (!file) close(fd);
  return file;
}

void (*TemporaryMadeHook)(const char* temporary) = nullptr;

bool FormatTemporaryName(const char* path, long process_id, char* out, size_t size) {
  if (!path || !out || size == 0) return false;
  char digits[24];
  size_t d = 0;
  unsigned long v = process_id < 0 ? 0 : (unsigned long)process_id;
  do {
    digits[d++] = char('0' + v % 10);
    v /= 10;
  } while (v && d < sizeof digits);
  const size_t length = strlen(path);
  if (length + 1 + d + 4 + 1 > size) return false;
  memcpy(out, path, length);
  size_t at = length;
  out[at++] = '.';
  while (d) out[at++] = digits[--d];
  memcpy(out + at, ".tmp", 5);
  return true;
}

int CreateTemporaryDescriptor(const char* temporary, unsigned mode) {
  if (!temporary) {
    errno = EINVAL;
    return -1;
  }
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = open(temporary, flags, mode_t(mode));
  if (fd < 0 && errno == EEXIST) {
    // This process is not saving anything else under that name: it is an earlier one's leftover
    // (or a planted link, which unlink removes without touching what it points at).
    unlink(temporary);
    fd = open(temporary, flags, mode_t(mode));
  }
  if (fd >= 0 && TemporaryMadeHook) TemporaryMadeHook(temporary);
  return fd;
}

FILE* CreateTemporaryBeside(const char* path, std::string* temporary, unsigned mode) {
  std::string name = std::string(path ? path : "") + "." + std::to_string(getpid()) + ".tmp";
  if (temporary) *temporary = name;
  if (!path) {
    errno = EINVAL;
    return nullptr;
  }
  int fd = CreateTemporaryDescriptor(name.c_str(), mode);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, "wb");
  if (!file) {
    const int error = errno;
    close(fd);
    unlink(name.c_str());
    errno = error;
  }
  return file;
}

bool WriteFileDurably(const char* path, const std::function<bool(FILE*)>& write, unsigned mode) {
  std::string temporary;
  FILE* file = CreateTemporaryBeside(path, &temporary, mode);
  if (!file) return false;
  errno = 0;
  bool written = write(file);
  int error = written ? 0 : (errno ? errno : EIO);
  if (!FlushFileToDisk(file) && written) {
    written = false;
    error = errno;
  }
  if (fclose(file) != 0 && written) {
    written = false;
    error = errno;
  }
  if (written && !ReplaceFileDurably(temporary.c_str(), path)) {
    written = false;
    error = errno;
  }
  if (!written) {
    unlink(temporary.c_str());
    errno = error;
  }
  return written;
}

int RemoveStaleTemporaries(const char* path) {
  if (!path || !path[0]) return 0;
  const std::string full(path);
  const std::string folder = FolderOf(full);
  const size_t slash = full.rfind('/');
  const std::string prefix = (slash == std::string::npos ? full : full.substr(slash + 1)) + ".";
  DIR* dir = opendir(folder.c_str());
  if (!dir) return 0;
  int removed = 0;
  while (dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    const size_t length = strlen(name);
    if (length <= prefix.size() + 4 || strncmp(name, prefix.c_str(), prefix.size()) != 0 ||
        strcmp(name + length - 4, ".tmp") != 0)
      continue;
    const std::string digits(name + prefix.size(), length - prefix.size() - 4);
    if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const long pid = strtol(digits.c_str(), nullptr, 10);
    const std::string temporary = folder + "/" + name;
    struct stat st;
    if (pid == long(getpid()) || lstat(temporary.c_str(), &st) != 0 ||
        MayStillWrite(pid, double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) * 1e-9))
      continue;
    if (unlink(temporary.c_str()) == 0) ++removed;
  }
  closedir(dir);
  return removed;
}

bool CanCreateFilesIn(const std::string& folder) {
  std::string probe = folder;
  if (probe.empty()) return false;
  if (probe.back() != '/') probe += '/';
  probe += ".velquist-probe-XXXXXX";
  int fd = mkstemp(probe.data());
  if (fd < 0) return false;
  close(fd);
  unlink(probe.c_str());
  return true;
}

}  // namespace platform
