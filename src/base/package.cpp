#include "base/package.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "base/assert.h"
#include "base/fileutils.h"
#include "base/log.h"
#include "base/profiler.h"

namespace morricklib {

namespace {

constexpr size_t READ_BLOCK = 1 << 16;
// Atomic: a thread decoding ahead reads it.
std::atomic<uint64_t> EntrySizeLimit{PACKAGE_ENTRY_SIZE_LIMIT};

int Fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

std::string FoldedName(const std::string& name) {
  std::string folded = name;
  for (char& c : folded) c = char(Fold(static_cast<unsigned char>(c)));
  return folded;
}

// The next code point of UTF-8 text; a malformed or overlong sequence gives one byte as U+FFFD.
uint32_t NextCodePoint(const unsigned char** text) {
  const unsigned char* p = *text;
  const unsigned lead = p[0];
  const int extra = lead < 0x80 ? 0 : (lead >> 5) == 6 ? 1 : (lead >> 4) == 14 ? 2 : (lead >> 3) == 30 ? 3 : -1;
  uint32_t code = extra == 0 ? lead : extra == 1 ? (lead & 0x1F) : extra == 2 ? (lead & 0x0F) : (lead & 0x07);
  for (int i = 1; i <= extra; ++i) {
    if ((p[i] & 0xC0) != 0x80) {
      *text = p + 1;
      return 0xFFFD;
    }
    code = (code << 6) | (p[i] & 0x3F);
  }
  static constexpr uint32_t shortest[4] = {0, 0x80, 0x800, 0x10000};
  if (extra < 0 || code < shortest[extra]) {
    *text = p + 1;
    return 0xFFFD;
  }
  *text = p + 1 + extra;
  return code;
}

// The item's name as 8-bit text with "/" separators. Characters beyond the 8-bit range become
// "_" (and are reported), as content names are plain ASCII. The archive's names are read as
// UTF-8, which does not depend on the program's locale (the wide form does: under the C locale
// it gives nothing for a name that is not ASCII).
std::string ItemName(archive_entry* e) {
  std::string name;
  if (const char* utf8 = archive_entry_pathname_utf8(e)) {
    for (const auto* p = reinterpret_cast<const unsigned char*>(utf8); *p;) {
      const uint32_t unit = NextCodePoint(&p);
      if (unit >= 256) {
        ASSERT_FAILED("wide char found: %lc (0x%04x)", wint_t(unit), unit);
        name.push_back('_');
      } else {
        name.push_back(unit == '\\' ? '/' : char(unit));
      }
    }
  } else if (const char* narrow = archive_entry_pathname(e)) {
    for (; *narrow; ++narrow) name.push_back(*narrow == '\\' ? '/' : *narrow);
  }
  return name;
}

// The archive library converts names through the calling thread's locale, and under the C locale
// (the program's) it drops any name that is not ASCII. A UTF-8 locale for this thread alone, while
// names are read, makes the names the same whatever the program's locale is.
class utf8_names {
 public:
  utf8_names() {
    static const locale_t utf8 = [] {
      for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
        if (locale_t l = newlocale(LC_CTYPE_MASK, name, locale_t(0))) return l;
      }
      return locale_t(0);
    }();
    if (utf8) previous_ = uselocale(utf8);
  }
  ~utf8_names() {
    if (previous_) uselocale(previous_);
  }
  utf8_names(const utf8_names&) = delete;
  utf8_names& operator=(const utf8_names&) = delete;

 private:
  locale_t previous_ = locale_t(0);
};

archive* OpenArchive(const std::string& path, std::string* failure) {
  archive* a = archive_read_new();
  if (!a) {
    if (failure) *failure = "damaged: out of memory";
    return nullptr;
  }
  archive_read_support_format_7zip(a);
  if (archive_read_open_filename(a, path.c_str(), READ_BLOCK) != ARCHIVE_OK) {
    if (failure) {
      const char* why = archive_error_string(a);
      *failure = std::string("damaged: ") + (why ? why : "not a 7z archive");
    }
    archive_read_free(a);
    return nullptr;
  }
  return a;
}

// Reads the data of the item the reader stands on straight into a buffer, followed by a zero
// byte. The declared size is only a first guess: the bytes are taken as they come, up to the entry
// limit. An item past the limit leaves the reader usable (the next header skips the rest); a read
// error does not.
enum class read_outcome { read, too_large, failed };
read_outcome ReadItemData(archive* reader, int64_t declared_size, uint64_t limit, std::vector<uint8_t>* out) {
  constexpr uint64_t FIRST_GUESS_LIMIT = 1u << 20;
  std::vector<uint8_t> bytes;
  const uint64_t guess = declared_size < 0 ? 0 : uint64_t(declared_size);
  // Two bytes over the guess: the zero, and room for the read that finds the item's end, so an
  // item of its declared size is read without growing the buffer.
  bytes.resize(size_t(std::min({guess, FIRST_GUESS_LIMIT, limit})) + 2);
  size_t used = 0;
  for (;;) {
    if (bytes.size() - used < 2) {
      // Room for one byte past the limit tells an item of exactly the limit from a larger one.
      if (bytes.size() >= limit + 2) return read_outcome::too_large;
      bytes.resize(size_t(std::min<uint64_t>(std::max<size_t>(bytes.size() * 2, READ_BLOCK), limit + 2)));
    }
    // One byte stays free for the terminating zero.
    const la_ssize_t n = archive_read_data(reader, bytes.data() + used, bytes.size() - used - 1);
    if (n < 0) return read_outcome::failed;
    if (n == 0) break;
    used += size_t(n);
    if (used > limit) return read_outcome::too_large;
  }
  bytes.resize(used + 1);
  if (bytes.capacity() > bytes.size() + 1) bytes.shrink_to_fit();
  bytes[used] = 0;
  out->swap(bytes);
  return read_outcome::read;
}

bool EntryLess(const package_entry* a, const package_entry* b) {
  return CompareEntryNames(a->FileName.c_str(), b->FileName.c_str()) < 0;
}

}  // namespace

// Items decoded ahead, by archive index, shared by the decoding thread and the package that takes
// them. Items [0, reached) are settled: decoded bytes plus a zero, or empty when not kept (a folder,
// too large, past the cache limit, or damaged); passed tells an item read whole (its check held),
// damage why one could not be.
struct package_prefetch {
  std::string path;
  std::filesystem::file_time_type written;
  uintmax_t size = 0;
  uint64_t limit = 0;  // the item size limit when it started
  std::mutex lock;
  std::condition_variable progress;
  std::vector<std::vector<uint8_t>> items;
  std::vector<bool> passed;
  std::vector<std::string> damage;
  uint32_t reached = 0;
  bool finished = false;
  bool stop = false;
};

namespace {

std::mutex PendingPrefetchLock;
std::shared_ptr<package_prefetch> PendingPrefetch;

bool SameFile(const package_prefetch& p, const std::string& path) {
  std::error_code ec1, ec2;
  const auto written = std::filesystem::last_write_time(path, ec1);
  const auto size = std::filesystem::file_size(path, ec2);
  return p.path == path && !ec1 && !ec2 && written == p.written && size == p.size;
}

void DecodeAhead(const std::shared_ptr<package_prefetch>& p) {
  archive* reader = OpenArchive(p->path, nullptr);
  const uint64_t limit = p->limit;
  uint64_t kept = 0;
  while (reader) {
    archive_entry* e = nullptr;
    const int ret = archive_read_next_header(reader, &e);
    if (ret != ARCHIVE_OK && ret != ARCHIVE_WARN) break;
    const bool is_file = archive_entry_filetype(e) != AE_IFDIR;
    const int64_t declared = archive_entry_size(e);
    std::vector<uint8_t> bytes;
    bool spent = false, passed = false;
    std::string damage;
    // Every item is read whole, so that its check is made now; what the cache cannot hold is
    // dropped once read.
    if (is_file && declared >= 0 && uint64_t(declared) <= limit) {
      const read_outcome r = ReadItemData(reader, declared, limit, &bytes);
      passed = r == read_outcome::read;
      spent = r == read_outcome::failed;
      if (r == read_outcome::too_large) damage = "larger than the item size limit";
      if (spent) damage = archive_error_string(reader) ? archive_error_string(reader) : "unreadable data";
      if (!passed || kept + bytes.size() > PACKAGE_CACHE_LIMIT) std::vector<uint8_t>().swap(bytes);
      kept += bytes.size();
    }
    std::lock_guard<std::mutex> hold(p->lock);
    p->items.push_back(std::move(bytes));
    p->passed.push_back(passed);
    p->damage.push_back(std::move(damage));
    ++p->reached;
    p->progress.notify_all();
    if (spent || p->stop) break;
  }
  if (reader) archive_read_free(reader);
  std::lock_guard<std::mutex> hold(p->lock);
  p->finished = true;
  p->progress.notify_all();
}

void DropPendingPrefetch() {
  std::shared_ptr<package_prefetch> dropped;
  {
    std::lock_guard<std::mutex> hold(PendingPrefetchLock);
    dropped.swap(PendingPrefetch);
  }
  if (!dropped) return;
  std::lock_guard<std::mutex> hold(dropped->lock);
  dropped->stop = true;
}

std::shared_ptr<package_prefetch> TakePendingPrefetch(const std::string& path) {
  std::shared_ptr<package_prefetch> p;
  {
    std::lock_guard<std::mutex> hold(PendingPrefetchLock);
    p.swap(PendingPrefetch);
  }
  if (p && SameFile(*p, path)) return p;
  if (p) {
    std::lock_guard<std::mutex> hold(p->lock);
    p->stop = true;
  }
  return nullptr;
}

}  // namespace

void PrefetchPackage(const char* path) {
  if (!path) return;
  auto p = std::make_shared<package_prefetch>();
  p->path = path;
  p->limit = EntrySizeLimit;
  std::error_code ec1, ec2;
  p->written = std::filesystem::last_write_time(p->path, ec1);
  p->size = std::filesystem::file_size(p->path, ec2);
  if (ec1 || ec2) return;
  DropPendingPrefetch();
  {
    std::lock_guard<std::mutex> hold(PendingPrefetchLock);
    PendingPrefetch = p;
  }
  // The thread owns its share: a package dropped or destroyed only tells it to stop.
  try {
    std::thread([p] { DecodeAhead(p); }).detach();
  } catch (const std::system_error&) {
    DropPendingPrefetch();  // no thread: the package decodes on demand
  }
}

void SetPackageEntrySizeLimit(uint64_t bytes) { EntrySizeLimit = bytes; }
uint64_t PackageEntrySizeLimit() { return EntrySizeLimit; }

int CompareEntryNames(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const int ca = Fold(static_cast<unsigned char>(*a));
    const int cb = Fold(static_cast<unsigned char>(*b));
    if (ca != cb || !ca) return ca - cb;
  }
}

std::vector<std::unique_ptr<package>>& Packages() {
  static auto* list = new std::vector<std::unique_ptr<package>>();
  return *list;
}

std::vector<package_entry*>& PackageEntries() {
  static auto* list = new std::vector<package_entry*>();
  return *list;
}

package::~package() {
  ASSERT(out_.empty());
  auto& all = PackageEntries();
  all.erase(std::remove_if(all.begin(), all.end(), [this](package_entry* e) { return e->Package == this; }),
            all.end());
  CloseReader();
  if (prefetch_) {
    std::lock_guard<std::mutex> hold(prefetch_->lock);
    prefetch_->stop = true;
  }
}

int package::Init(const char* path) {
  ASSERT(path && entries_.empty() && !reader_);
  if (!path) return 0;
  path_ = path;
  failure_.clear();
  std::error_code ec;
  if (!std::filesystem::exists(path_, ec)) {
    failure_ = "not found";
    return 0;
  }
  const utf8_names names;
  archive* a = OpenArchive(path_, &failure_);
  if (!a) return 0;

  // Items keep their archive index; folders named by their files but missing as items are added,
  // so every file's folder can be listed. Only the names are read here: the archive keeps them
  // apart from the data, so nothing is decoded until an item is first loaded, and what start-up
  // never loads is never decoded.
  std::set<std::string> folders;
  std::vector<package_entry> files;
  archive_entry* e = nullptr;
  int ret;
  uint32_t index = 0;
  reader_ = a;
  while ((ret = archive_read_next_header(reader_, &e)) == ARCHIVE_OK || ret == ARCHIVE_WARN) {
    const uint32_t item_index = index++;
    std::string name = ItemName(e);
    const bool is_folder = archive_entry_filetype(e) == AE_IFDIR;
    while (!name.empty() && name.back() == '/') name.pop_back();
    if (!IsContentPath(name.c_str())) {
      LogPrintf(0, "Package \"%s\": item \"%s\" left out (not a content path)\n", path_.c_str(), name.c_str());
      continue;
    }
    const int64_t size = archive_entry_size(e);
    if (!is_folder && size > int64_t(EntrySizeLimit)) {
      LogPrintf(0, "Package \"%s\": item \"%s\" left out (%lld bytes, more than %llu)\n", path_.c_str(),
                name.c_str(), static_cast<long long>(size), static_cast<unsigned long long>(EntrySizeLimit));
      continue;
    }
    for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
      folders.insert(name.substr(0, slash + 1));
    }
    if (is_folder) {
      folders.insert(name + "/");
      continue;
    }
    files.push_back({name, nullptr, item_index, uint64_t(size < 0 ? 0 : size), this});
  }
  if (ret != ARCHIVE_EOF) {
    // What was indexed before the damage stays usable.
    const char* why = archive_error_string(reader_);
    if (!why) why = "unreadable archive";
    failure_ = std::string("damaged: ") + why;
    LogPrintf(0, "Package \"%s\" is damaged after %u items: %s\n", path_.c_str(), index, why);
  }
  // The listing reader stands past the last item; the first load opens the archive again.
  CloseReader();
  item_count_ = index;
  items_.resize(item_count_);
  prefetch_ = TakePendingPrefetch(path_);

  // Folders that differ only in letter case are one folder to the lookup.
  std::set<std::string> seen;
  for (const std::string& folder : folders) {
    if (seen.insert(FoldedName(folder)).second) {
      entries_.push_back({folder, nullptr, PACKAGE_FOLDER_INDEX, 0, this});
    }
  }
  for (package_entry& f : files) entries_.push_back(std::move(f));
  for (package_entry& entry : entries_) {
    if (entry.Index == PACKAGE_FOLDER_INDEX) continue;
    const size_t last = entry.FileName.rfind('/');
    entry.BaseName = entry.FileName.c_str() + (last == std::string::npos ? 0 : last + 1);
  }
  if (entries_.empty() && failure_.empty()) failure_ = "damaged: no usable item";
  return int(entries_.size());
}

// Waits for the thread decoding ahead to settle the item and takes what it found: the bytes, that
// the item was read whole, or that it is damaged. False when the bytes are still to be decoded.
bool package::TakePrefetched(uint32_t index) {
  if (!prefetch_) return false;
  std::unique_lock<std::mutex> hold(prefetch_->lock);
  prefetch_->progress.wait(hold, [&] { return prefetch_->reached > index || prefetch_->finished; });
  if (prefetch_->reached <= index) return false;
  if (!prefetch_->damage[index].empty()) {
    MarkDamaged(index, prefetch_->damage[index].c_str());
    return true;
  }
  if (prefetch_->passed[index]) items_[index].checked = true;
  std::vector<uint8_t>& bytes = prefetch_->items[index];
  if (bytes.empty()) return false;
  if (bytes.size() - 1 > EntrySizeLimit) return false;  // the limit was lowered since
  items_[index].size = bytes.size() - 1;
  items_[index].data.swap(bytes);
  cached_bytes_ += items_[index].size + 1;
  return true;
}

void package::CloseReader() {
  if (reader_) archive_read_free(reader_);
  reader_ = nullptr;
  reader_next_ = 0;
}

bool package::OpenReader() {
  CloseReader();
  reader_ = OpenArchive(path_, nullptr);
  return reader_ != nullptr;
}

package::read_result package::ReadCurrentItem(item* into, int64_t declared_size, bool keep) {
  std::vector<uint8_t> bytes;
  const read_outcome r = ReadItemData(reader_, declared_size, EntrySizeLimit, &bytes);
  if (r != read_outcome::read) return r == read_outcome::too_large ? read_result::too_large : read_result::failed;
  into->checked = true;
  if (!keep) return read_result::read;
  into->size = bytes.size() - 1;
  into->data.swap(bytes);
  cached_bytes_ += into->size + 1;
  return read_result::read;
}

void package::TrimCache() {
  for (uint32_t i = 0; i < item_count_ && cached_bytes_ > PACKAGE_CACHE_LIMIT; ++i) {
    if (items_[i].data.empty() || std::find(out_.begin(), out_.end(), i) != out_.end()) continue;
    cached_bytes_ -= items_[i].size + 1;
    std::vector<uint8_t>().swap(items_[i].data);
  }
}

void package::MarkDamaged(uint32_t index, const char* why) {
  items_[index].damaged = true;
  items_[index].why = why && why[0] ? why : "unreadable data";
}

// Settles the item: its bytes cached, or marked damaged. Decodes forward to it, reading whole every
// item it passes (keeping what the cache holds); going back means starting the archive again. A bad
// item is marked so that it is never decoded again, and the others stay loadable.
void package::Decode(uint32_t index) {
  if (!items_[index].data.empty() || items_[index].damaged) return;
  if (TakePrefetched(index) && (!items_[index].data.empty() || items_[index].damaged)) return;
  if (!reader_ || reader_next_ > index) {
    if (!OpenReader()) MarkDamaged(index, "the archive cannot be opened again");
  }
  while (reader_ && reader_next_ <= index) {
    archive_entry* e = nullptr;
    const int ret = archive_read_next_header(reader_, &e);
    if (ret != ARCHIVE_OK && ret != ARCHIVE_WARN) {
      const char* why = archive_error_string(reader_);
      for (uint32_t i = reader_next_; i <= index; ++i) MarkDamaged(i, why);
      CloseReader();
      break;
    }
    const uint32_t at = reader_next_++;
    const bool wanted = at == index;
    const bool is_file = archive_entry_filetype(e) != AE_IFDIR;
    const int64_t declared = archive_entry_size(e);
    item& passing = items_[at];
    // Items left out for their size are no entries; one already read has been checked.
    const bool entry_size = declared >= 0 && uint64_t(declared) <= EntrySizeLimit;
    if (!wanted && (!is_file || !entry_size || passing.checked)) continue;
    if (!passing.data.empty() || passing.damaged) continue;
    const bool keep = wanted || cached_bytes_ + uint64_t(declared) <= PACKAGE_CACHE_LIMIT;
    const read_result r = ReadCurrentItem(&passing, declared, keep);
    if (r == read_result::too_large) {
      MarkDamaged(at, "larger than the item size limit");
    } else if (r == read_result::failed) {
      // The reader is spent: the wanted item, not reached, fails for the same reason.
      const std::string why = archive_error_string(reader_) ? archive_error_string(reader_) : "";
      for (uint32_t i = at; i <= index; ++i) MarkDamaged(i, why.c_str());
      CloseReader();
    }
  }
}

uint8_t* package::Extract(const package_entry& entry, uint32_t* length) {
  const bool CurrentExtracted = !out_.empty();
  ASSERT(!CurrentExtracted);
  ASSERT(entry.Index < item_count_);
  if (entry.Index >= item_count_) return nullptr;
  const uint32_t index = entry.Index;
  Decode(index);
  if (items_[index].damaged || items_[index].data.empty()) {
    LogPrintf(0, "Cannot load \"%s\" from package \"%s\": damaged (%s)\n", entry.FileName.c_str(), path_.c_str(),
              items_[index].damaged ? items_[index].why.c_str() : "not found in the archive");
    return nullptr;
  }
  if (items_[index].size > UINT32_MAX) return nullptr;
  out_.push_back(index);
  TrimCache();
  if (length) *length = uint32_t(items_[index].size);
  return items_[index].data.data();
}

bool package::CheckItems(std::string* why) {
  PROF_ZONE("morricklib::package::CheckItems");
  // In archive order: the reader only goes forward.
  std::vector<const package_entry*> files;
  for (const package_entry& e : entries_)
    if (e.Index != PACKAGE_FOLDER_INDEX) files.push_back(&e);
  std::sort(files.begin(), files.end(), [](const package_entry* a, const package_entry* b) { return a->Index < b->Index; });
  for (const package_entry* e : files) {
    item& it = items_[e->Index];
    if (!it.checked && !it.damaged) TakePrefetched(e->Index);
    if (!it.checked && !it.damaged) Decode(e->Index);
    TrimCache();
    if (it.damaged) {
      if (why) *why = "\"" + e->FileName + "\" cannot be read (" + it.why + ")";
      return false;
    }
  }
  return true;
}

bool package::Release(const void* p) {
  for (size_t i = 0; i < out_.size(); ++i) {
    if (!items_[out_[i]].data.empty() && items_[out_[i]].data.data() == p) {
      out_.erase(out_.begin() + long(i));
      return true;
    }
  }
  return false;
}

package_entry* FindPackageEntry(const char* path) {
  PROF_ZONE("morricklib::FindPackageEntry");
  if (!path || !IsContentPath(path)) return nullptr;
  auto& all = PackageEntries();
  auto it = std::lower_bound(all.begin(), all.end(), path, [](const package_entry* e, const char* p) {
    return CompareEntryNames(e->FileName.c_str(), p) < 0;
  });
  if (it == all.end() || CompareEntryNames((*it)->FileName.c_str(), path) != 0) return nullptr;
  return *it;
}

}  // namespace morricklib

bool RegisterPackage(const char* filename, std::string* failure) {
  ASSERT(filename);
  if (failure) failure->clear();
  if (!filename) return false;
  using namespace morricklib;
  LogPrintf(0, "Registering package: \"%s\"...\n", filename);
  auto p = std::make_unique<package>();
  const int count = p->Init(filename);
  if (failure) *failure = p->Failure();
  if (count == 0) {
    LogPrintf(0, "Package \"%s\": %s\n", filename, p->Failure().c_str());
    LogPrintf(0, "...failed!\n");
    return false;
  }
  for (package_entry& e : p->Entries()) PackageEntries().push_back(&e);
  // Stable, so that of two packages holding one path the first registered is found.
  std::stable_sort(PackageEntries().begin(), PackageEntries().end(), EntryLess);
  Packages().push_back(std::move(p));
  LogPrintf(0, "...%d entries, done.\n", count);
  return true;
}

void UnregisterPackages() {
  auto& list = morricklib::Packages();
  for (auto& p : list) p.reset();
  list.clear();
  morricklib::PackageEntries().clear();
}
