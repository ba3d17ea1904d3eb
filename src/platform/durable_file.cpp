// POSIX fsync and rename(2) for durable saves; the folder sync is best effort (some file systems
// refuse fsync on a directory, and the rename has happened by then anyway).
#include "platform/durable_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace platform {

bool FlushFileToDisk(FILE* file) {
  if (!file || fflush(file) != 0) return false;
  return fsync(fileno(file)) == 0;
}

bool ReplaceFileDurably(const char* from, const char* to) {
  if (!from || !to || rename(from, to) != 0) return false;
  std::string folder(to);
  size_t slash = folder.rfind('/');
  folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
  return true;
}

}  // namespace platform
