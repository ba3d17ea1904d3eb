// Which key an update must be signed with: the release key built in (update_key.h), unless the
// install folder itself holds a key file "update-key.pub" (32 raw bytes, as "scripts/sign-update
// keygen" writes it). A private build or a test installation trusts its own key that way.
//
// The file is trusted only where it gives nobody a power they did not already have: it must be a
// plain file (not a link), writable by no one but its owner, and owned by root or by the owner of
// the install folder — whoever can write it can already replace the programs beside it. There is
// deliberately no switch or environment variable for the key. A file that fails these checks is
// ignored with a reason and the release key stays in force. Header-only so that the game and the
// helper (which links none of the online code) read it the same way.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <string>

#include "online/update_key.h"

namespace lobby {

inline constexpr const char* UPDATE_KEY_FILE = "update-key.pub";

enum class folder_key { none, read, refused };

// Reads "<folder>/update-key.pub" into *key. `none` when there is no such file; `refused` with
// the reason in *why when it exists but is not safe or not a key.
inline folder_key ReadFolderUpdateKey(const std::string& folder, std::array<uint8_t, 32>* key, std::string* why) {
  const std::string path = folder + "/" + UPDATE_KEY_FILE;
  auto refuse = [&](const std::string& reason) {
    if (why) *why = path + " " + reason;
    return folder_key::refused;
  };
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return folder_key::none;
    return refuse("cannot be opened or is a link");
  }
  struct stat st, dir;
  folder_key result = folder_key::read;
  std::string reason;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    reason = "is not a plain file";
  } else if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    reason = "is writable by others than its owner";
  } else if (stat(folder.c_str(), &dir) != 0 || (st.st_uid != 0 && st.st_uid != dir.st_uid)) {
    reason = "belongs to neither root nor the owner of the install folder";
  } else if (st.st_size != off_t(key->size())) {
    reason = "is not a 32-byte public key";
  } else {
    std::array<uint8_t, 32> bytes{};
    size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
      if (n <= 0) break;
      got += size_t(n);
    }
    if (got != bytes.size())
      reason = "cannot be read";
    else
      *key = bytes;
  }
  close(fd);
  if (!reason.empty()) result = refuse(reason);
  return result;
}

// The key updates for this install folder must be signed with; *note says where it came from
// when it is not the built-in release key (or why a key file was ignored).
inline std::array<uint8_t, 32> TrustedUpdateKey(const std::string& folder, std::string* note) {
  std::array<uint8_t, 32> key = RELEASE_UPDATE_KEY;
  std::string why;
  switch (ReadFolderUpdateKey(folder, &key, &why)) {
    case folder_key::none:
      if (note) note->clear();
      break;
    case folder_key::read:
      if (note) *note = "update key from " + folder + "/" + UPDATE_KEY_FILE;
      break;
    case folder_key::refused:
      key = RELEASE_UPDATE_KEY;
      if (note) *note = "ignoring " + why + "; the release key stays in force";
      break;
  }
  return key;
}

}  // namespace lobby
