// A content package from outside: the bytes become a package file that is registered, listed
// and loaded entry by entry.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/assert.h"
#include "base/fileutils.h"
#include "base/log.h"
#include "base/package.h"
#include "platform/platform.h"
#include "fuzz_quiet.h"

// The archive library sizes some buffers from the archive's own claims and copes when the memory
// cannot be had; under the sanitizer such a request must fail as it would, not end the run. A
// claim of more than half a gigabyte fails as on a machine without it: granted, a few hundred
// bytes of header had it fill 1.7 GB, past the run's memory limit.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1:max_allocation_size_mb=512"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QuietDecoderMessages();
  AssertsEnabled = 0;
  static const std::string path = "/tmp/vq-fuzz-package-" + std::to_string(platform::CurrentProcessId()) + ".kx";
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);

  SetContentRoot("/nonexistent-vq-fuzz-root");
  if (RegisterPackage(path.c_str())) {
    // Half the inputs are checked whole first, as start-up does; the others load item by item.
    if (size % 2) morricklib::Packages().back()->CheckItems(nullptr);
    std::vector<std::string> names;
    for (const morricklib::package_entry* e : morricklib::PackageEntries()) names.push_back(e->FileName);
    for (const std::string& folder : names) {
      if (folder.empty() || folder.back() != '/') continue;
      if (directory_iterator* it = CreateDirectoryIterator(folder.c_str(), nullptr)) {
        directory_entry entry;
        while (GetNextDirectoryEntry(it, &entry)) {
        }
        DestroyDirectoryIterator(it);
      }
    }
    for (const std::string& name : names) {
      uint32_t length = 0;
      if (uint8_t* bytes = LoadFile(name.c_str(), &length)) {
        if (bytes[length] != 0) __builtin_trap();
        ReleaseFile(bytes);
      }
    }
    UnregisterPackages();
  }
  SetContentRoot(nullptr);
  remove(path.c_str());
  return 0;
}
