// Packs a folder into the 7z content package the game registers. Entries go in byte-wise name
// order with no times, owners or other host details, so the same files give the same bytes.
#pragma once

#include <string>

namespace content {

// Every regular file below `folder`, stored under its path relative to it ("/" separated).
// False with *error naming the file or the archive step that failed.
bool WritePackage(const std::string& folder, const std::string& package, int* entries, std::string* error);

}  // namespace content
