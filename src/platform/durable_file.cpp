// POSIX fsync and rename(2) for durable saves; the folder sync is best effort (some file systems
// refuse fsync on a directory, and the rename has happened by then anyway). New files are made
// with O_EXCL | O_NOFOLLOW, or by mkstemp in the same folder.
#include "platform/durable_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {

namespace {

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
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
  int fd = open(FolderOf(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
  return true;
}

FILE* CreateNewFile(const char* path) {
  if (!path) {
    errno = EINVAL;
    return nullptr;
  }
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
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

void (*TemporaryMadeHook)(const std::string& temporary) = nullptr;

FILE* CreateTemporaryBeside(const char* path, std::string* temporary) {
  std::string name = std::string(path ? path : "") + "." + std::to_string(getpid()) + ".tmp";
  if (temporary) *temporary = name;
  if (!path) {
    errno = EINVAL;
    return nullptr;
  }
  FILE* file = CreateNewFile(name.c_str());
  if (!file && errno == EEXIST) {
    // This process is not saving anything else under that name: it is an earlier one's leftover
    // (or a planted link, which unlink removes without touching what it points at).
    unlink(name.c_str());
    file = CreateNewFile(name.c_str());
  }
  if (file && TemporaryMadeHook) TemporaryMadeHook(name);
  return file;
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
