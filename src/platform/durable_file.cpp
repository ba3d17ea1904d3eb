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

bool ProcessRuns(long pid) {
  if (pid <= 0 || pid > 0x7fffffffL) return false;
  return kill(pid_t(pid), 0) == 0 || errno == EPERM;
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
    if (pid == long(getpid()) || ProcessRuns(pid)) continue;
    if (unlink((folder + "/" + name).c_str()) == 0) ++removed;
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
