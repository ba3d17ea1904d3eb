// The writers' temporary files. A save writes "<name>.tmp" and renames it over the target, so the
// temporary name is predictable: it is created exclusively and never through a symbolic link,
// or a link planted under that name would make a save overwrite whatever it points to.
#pragma once

#include <cstddef>
#include <string>

namespace rig_file {

// Opens `path` for writing as a new file; a leftover of an interrupted save (or a link) under
// that name is removed first, never followed. -1 when the file cannot be made.
int CreateExclusive(const std::string& path);
// Writes every byte and closes; false on any failure (fd is closed anyway).
bool WriteAllAndClose(int fd, const void* data, std::size_t size);
bool Rename(const std::string& from, const std::string& to);
void Remove(const std::string& path);

}  // namespace rig_file
