// POSIX calls for the model writers' temporary files (see tempfile.h).
#include "skeletal/tempfile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace rig_file {

namespace {

int OpenNew(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

}  // namespace

int CreateExclusive(const std::string& path) {
  int fd = OpenNew(path);
  if (fd < 0 && errno == EEXIST) {
    // unlink removes a link itself, not its target. If something is planted again in between,
    // the second exclusive create fails and the save is refused.
    if (::unlink(path.c_str()) != 0) return -1;
    fd = OpenNew(path);
  }
  return fd;
}

bool WriteAllAndClose(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  bool ok = true;
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) ok = false;
  return ok;
}

bool Rename(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0; }

void Remove(const std::string& path) { ::unlink(path.c_str()); }

}  // namespace rig_file
