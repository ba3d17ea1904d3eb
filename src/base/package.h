// Content packages: 7z archives whose items appear to the file layer under their paths inside the
// archive. Each package is indexed once when it is registered (names, sizes, item order) and
// every registered package's entries are merged into one list sorted by name with ASCII letters
// folded to lower case, which lookups search.
//
// The archive library reads 7z as a stream: reaching an item of a solid block means decoding the
// block from its start. Registering reads only the names, so nothing is decoded before an item is
// first loaded; a load decodes forward to its item and keeps the bytes of every item it passes (up
// to PACKAGE_CACHE_LIMIT), so loads in any order decode the block at most once, and only as far
// as the furthest item loaded. A buffer handed out is the cached copy itself. Only an item not kept
// (past the cache limit, or trimmed) behind the reader is decoded again, from the block's start.
// An item that cannot be decoded is marked damaged and never tried again. Every item read is read
// whole, so its check (the archive's CRC) is made then; CheckItems reads the items not read yet,
// for a start that must know the package is whole before it uses it.
//
// A package can be decoded ahead on a thread of its own (PrefetchPackage) while start-up does
// other work; registering the same file then takes the items from it, waiting only for an item
// the thread has not reached yet. What the thread could not decode is decoded as above.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct archive;

namespace morricklib {

// The largest item we unpack; larger ones (or a lying header) fail to load.
constexpr uint64_t PACKAGE_ENTRY_SIZE_LIMIT = 256ull << 20;
// Lowers (or restores) the item size limit of packages registered later and of loads from now
// on; for tests and tools that need a small one.
void SetPackageEntrySizeLimit(uint64_t bytes);
uint64_t PackageEntrySizeLimit();
// Decoded bytes a package keeps for later loads.
constexpr uint64_t PACKAGE_CACHE_LIMIT = 512ull << 20;
// The index of a folder entry.
constexpr uint32_t PACKAGE_FOLDER_INDEX = ~0u;

class package;
struct package_prefetch;

// Starts decoding the package at path on a thread of its own, for a later RegisterPackage of the
// same path. No log lines come from it. A registration of another package drops it.
void PrefetchPackage(const char* path);

struct package_entry {
  std::string FileName;   // full path inside the archive, "/" separated; folders end in "/"
  const char* BaseName;   // after the last "/"; null for folders
  uint32_t Index;         // item index in the archive, PACKAGE_FOLDER_INDEX for folders
  uint64_t Size;          // declared size of a file
  package* Package;
};

// Names compared byte by byte with ASCII letters folded to lower case.
int CompareEntryNames(const char* a, const char* b);

class package {
 public:
  package() = default;
  ~package();
  package(const package&) = delete;
  package& operator=(const package&) = delete;

  // Opens the archive and makes its entries; the number of entries (0 on failure).
  int Init(const char* path);

  // The whole item, followed by a zero byte; null (logged) when it cannot be extracted.
  uint8_t* Extract(const package_entry& entry, uint32_t* length);
  // Reads every item not read yet (what the thread decoding ahead read is taken from it, waiting
  // for it where needed), keeping what the cache holds. False at the first item that is damaged,
  // with its name and the reason in *why.
  bool CheckItems(std::string* why);
  // True when p was handed out by this package; it is then given back.
  bool Release(const void* p);
  bool HasBufferOut() const { return !out_.empty(); }

  const std::string& Path() const { return path_; }
  // Why Init made fewer entries than the archive names: "" when it read the archive whole,
  // "not found" when there is no such file, else "damaged: " and the reason.
  const std::string& Failure() const { return failure_; }
  std::vector<package_entry>& Entries() { return entries_; }
  uint64_t CachedBytes() const { return cached_bytes_; }
  // True when the items come from a decoding started ahead for this file.
  bool Prefetched() const { return prefetch_ != nullptr; }

 private:
  struct item {
    std::vector<uint8_t> data;  // decoded bytes plus a zero byte, when cached (else empty)
    uint64_t size = 0;
    bool checked = false;  // read whole once: its check held
    bool damaged = false;  // could not be decoded; never tried again
    std::string why;
  };
  enum class read_result { read, too_large, failed };
  bool TakePrefetched(uint32_t index);
  void Decode(uint32_t index);
  bool OpenReader();
  void CloseReader();
  read_result ReadCurrentItem(item* into, int64_t declared_size, bool keep);
  void MarkDamaged(uint32_t index, const char* why);
  void TrimCache();

  std::string path_;
  std::string failure_;
  std::vector<package_entry> entries_;
  uint32_t item_count_ = 0;
  std::vector<item> items_;  // by archive index
  archive* reader_ = nullptr;
  uint32_t reader_next_ = 0;  // index of the item the reader reaches next
  uint64_t cached_bytes_ = 0;
  std::vector<uint32_t> out_;  // indices of the buffers handed out
  std::shared_ptr<package_prefetch> prefetch_;  // decoding ahead, when started for this file
};

// The registered packages, in registration order, and the merged sorted entries.
std::vector<std::unique_ptr<package>>& Packages();
std::vector<package_entry*>& PackageEntries();

// The entry of that path (folders with their trailing "/"), letter case aside; when several
// packages hold the path, the one registered first. Null for names that cannot be content.
package_entry* FindPackageEntry(const char* path);

}  // namespace morricklib
