/*
 * Finds content on the disk or in the registered packages, loads and lists it, and splits text
 * blocks into lines. LoadFile notes its disk buffers in a list, and ReleaseFile searches that list
 * first to tell them from buffers that belong to a package. A directory iterator reads the disk
 * folder completely when it is created, then walks the package entries as the caller asks for
 * more. The content root and the buffer list are shared globals without a lock.
 */
#include "base/fileutils.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/assert.h"
#include "base/log.h"
#include "base/package.h"

namespace fs = std::filesystem;
using morricklib::FindPackageEntry;
using morricklib::package_entry;

namespace {

// Empty means relative paths go to the system as given. Kept without a trailing "/", except for
// the root "/" itself, since DiskPath adds the separator.
std::string ContentRoot;
// Disk buffers handed out by LoadFile and not yet released; normally at most one.
std::vector<uint8_t*> DiskBuffersOut;

bool IsAbsolute(const char* path) { return path[0] == '/'; }

// Splits at both kinds of slash and looks for a component of exactly two dots: "a/../b" and
// "a\..\b" match, "a..b/c" and ".../c" do not.
bool HasParentComponent(const char* path) {
  for (const char* p = path; *p;) {
    const char* end = p;
    while (*end && *end != '/' && *end != '\\') ++end;
    if (end - p == 2 && p[0] == '.' && p[1] == '.') return true;
    // Steps over the separator, but stays on the terminating zero so the loop ends there.
    p = *end ? end + 1 : end;
  }
  return false;
}

// Relative paths with ".." are refused everywhere; absolute ones are the program's own files.
bool Refused(const char* path) { return !IsAbsolute(path) && HasParentComponent(path); }

std::string DiskPath(const char* path) {
  if (IsAbsolute(path) || ContentRoot.empty()) return path;
  return ContentRoot + "/" + path;
}

int FoldChar(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// Within one name: "*" any run of characters, "?" one character, letters without regard to case.
bool MatchPattern(const char* pattern, const char* text) {
  // The last "*" seen and the text position where its run currently ends. Going back to the last
  // star is enough; earlier ones need no second try.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*text) {
    if (*pattern == '*') {
      star = pattern++;
      resume = text;
    } else if (*pattern == '?' || (*pattern && FoldChar(*pattern) == FoldChar(*text))) {
      ++pattern;
      ++text;
    } else if (star) {
      // Lets the star swallow one more character and tries again. "*ab" on "aab": 'a' matches, 'b'
      // fails on the second 'a', the retry starts at index 1 and matches "ab".
      pattern = star + 1;
      text = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  // Leftover stars match nothing, so "ab*" accepts "ab"; a leftover "?" still needs a character,
  // so "ab?" does not.
  return !*pattern;
}

// Makes the keys for comparing names without regard to ASCII case; other bytes stay unchanged.
std::string Folded(std::string s) {
  for (char& c : s) c = char(FoldChar(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// --- content root and path rules ---

void SetContentRoot(const char* folder) {
  ContentRoot = folder ? folder : "";
  while (ContentRoot.size() > 1 && ContentRoot.back() == '/') ContentRoot.pop_back();
}

// The pointer refers to the stored string, so do not keep it across a SetContentRoot call.
const char* GetContentRoot() { return ContentRoot.c_str(); }

bool IsContentPath(const char* path) {
  return path && path[0] && !IsAbsolute(path) && !HasParentComponent(path);
}

// --- existence tests ---

bool IsDiskFile(const char* path) {
  ASSERT(path);
  if (!path || !path[0] || Refused(path)) return false;
  std::error_code ec;
  // The error_code overload turns a missing or unreadable path into false instead of an exception.
  return fs::is_regular_file(DiskPath(path), ec);
}

bool IsDiskDirectory(const char* path) {
  ASSERT(path);
  if (!path || !path[0] || Refused(path)) return false;
  std::string p = DiskPath(path);
  // Only the last character is converted: on the disk here a backslash is an ordinary name
  // character, so "maps\" would not name the folder.
  if (p.back() == '\\') p.back() = '/';
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool IsPackageFile(const char* path) {
  ASSERT(path);
  const package_entry* e = path ? FindPackageEntry(path) : nullptr;
  // Files and folders share one lookup; the special index value marks a folder entry.
  return e && e->Index != morricklib::PACKAGE_FOLDER_INDEX;
}

bool IsPackageDirectory(const char* path) {
  ASSERT(path);
  const package_entry* e = path ? FindPackageEntry(path) : nullptr;
  return e && e->Index == morricklib::PACKAGE_FOLDER_INDEX;
}

bool IsFile(const char* path) { return IsDiskFile(path) || IsPackageFile(path); }
bool IsDirectory(const char* path) { return IsDiskDirectory(path) || IsPackageDirectory(path); }

// --- whole files ---

static uint8_t* LoadDiskFile(const char* filename, uint32_t* length) {
  const bool WholeDiskFileLocked = !DiskBuffersOut.empty();
  ASSERT(!WholeDiskFileLocked);
  FILE* f = fopen(DiskPath(filename).c_str(), "rb");
  if (!f) {
    LogPrintf(0, "Cannot load \"%s\"\n", filename);
    return nullptr;
  }
  // Stays -1 when the seek fails, so the test below also covers that case.
  long len = -1;
  if (fseek(f, 0, SEEK_END) == 0) len = ftell(f);
  // The largest accepted size is 4294967294 bytes, which leaves room for the extra zero byte
  // within 32 bits.
  if (len < 0 || uint64_t(len) >= UINT32_MAX || fseek(f, 0, SEEK_SET) != 0) {
    fclose(f);
    LogPrintf(0, "Cannot load \"%s\"\n", filename);
    return nullptr;
  }
  // An empty file still gets a one-byte buffer, so the caller can tell it from a missing file,
  // which gives null.
  auto* buffer = new uint8_t[size_t(len) + 1];
  const size_t read_len = len ? fread(buffer, 1, size_t(len), f) : 0;
  fclose(f);
  if (read_len != size_t(len)) {  // the file changed under us, or the disk failed
    delete[] buffer;
    LogPrintf(0, "Cannot load \"%s\"\n", filename);
    return nullptr;
  }
  buffer[len] = 0;
  // Written on success alone; the failures above leave the caller's value as it was.
  if (length) *length = uint32_t(len);
  DiskBuffersOut.push_back(buffer);
  return buffer;
}

uint8_t* LoadFile(const char* filename, uint32_t* length) {
  ASSERT(filename);
  if (!filename || !filename[0]) return nullptr;
  if (Refused(filename)) {
    LogPrintf(0, "Refusing to load \"%s\": a content path may not leave the content\n", filename);
    return nullptr;
  }
  // The disk file's existence settles the source: if reading it then fails, the result is null and
  // the packages are not tried.
  if (IsDiskFile(filename)) return LoadDiskFile(filename, length);
  package_entry* e = FindPackageEntry(filename);
  if (!e || e->Index == morricklib::PACKAGE_FOLDER_INDEX) return nullptr;
  return e->Package->Extract(*e, length);
}

void ReleaseFile(const void* buffer) {
  // A null call releases nothing; it checks that no disk buffer is still out.
  if (!buffer) {
    const bool WholeDiskFileLocked = !DiskBuffersOut.empty();
    ASSERT(!WholeDiskFileLocked);
    return;
  }
  auto it = std::find(DiskBuffersOut.begin(), DiskBuffersOut.end(), buffer);
  if (it != DiskBuffersOut.end()) {
    // Deletes through the list's own pointer, which has the type the array was allocated with; the
    // parameter is a const void pointer.
    delete[] *it;
    DiskBuffersOut.erase(it);
    return;
  }
  // Each package buffer goes back to the package that extracted it.
  for (auto& p : morricklib::Packages()) {
    if (p->Release(buffer)) return;
  }
  ASSERT_FAILED("ReleaseFile: %p was not handed out by LoadFile", buffer);
}

// --- directory listings ---

struct directory_iterator {
  uint32_t DirectoryLength = 0;
  char Pattern[directory_entry::MAX_PATH_LEN] = {};  // the folder followed by the pattern
  const char* NamePattern = nullptr;                  // the pattern part of Pattern
  struct disk_entry {
    std::string name;
    bool folder;
  };
  std::vector<disk_entry> Disk;  // sorted byte-wise by name
  // Both cursors only move forward, and the package one starts once the disk list is used up.
  size_t DiskNext = 0;
  size_t PackageCursor = 0;
  std::set<std::string> Listed;  // folded paths already given from the disk
};

directory_iterator* CreateDirectoryIterator(const char* dirpath, const char* pattern) {
  ASSERT(dirpath);
  if (!dirpath) return nullptr;
  auto it = std::make_unique<directory_iterator>();
  const size_t length = strlen(dirpath);
  it->DirectoryLength = uint32_t(std::min<size_t>(length, directory_entry::MAX_PATH_LEN));
  ASSERT((it->DirectoryLength > 0) && (it->DirectoryLength < directory_entry::MAX_PATH_LEN));
  // Runs before the last character is read, since an empty path has none, and keeps room for the
  // terminating zero.
  if (length == 0 || length >= directory_entry::MAX_PATH_LEN) return nullptr;
  ASSERT((dirpath[it->DirectoryLength-1] == '\\') || (dirpath[it->DirectoryLength-1] == '/'));
  if (dirpath[length - 1] != '\\' && dirpath[length - 1] != '/') return nullptr;
  // Pattern was zero-filled, so the copied folder is already terminated for the checks that use it
  // before the pattern is appended.
  for (size_t i = 0; i < length; ++i) it->Pattern[i] = dirpath[i] == '\\' ? '/' : dirpath[i];
  if (Refused(it->Pattern)) return nullptr;

  const bool on_disk = IsDiskDirectory(it->Pattern);
  const bool in_packages = IsPackageDirectory(it->Pattern);
  if (!on_disk && !in_packages) return nullptr;

  // "*.*" means every name, as it always has on the original platform.
  const char* glob = (!pattern || !strcmp(pattern, "*.*")) ? "*" : pattern;
  const size_t glen = strlen(glob);
  ASSERT((it->DirectoryLength + glen) < directory_entry::MAX_PATH_LEN);
  if (it->DirectoryLength + glen >= directory_entry::MAX_PATH_LEN) return nullptr;
  memcpy(it->Pattern + length, glob, glen + 1);
  it->NamePattern = it->Pattern + length;

  if (on_disk) {
    std::error_code ec;
    // The folder is cut out of Pattern without the glob. An error ends the loop and keeps the
    // names read so far.
    for (fs::directory_iterator d(DiskPath(std::string(it->Pattern, length).c_str()), ec), end; !ec && d != end;
         d.increment(ec)) {
      const std::string name = d->path().filename().string();
      if (!MatchPattern(it->NamePattern, name.c_str())) continue;
      // GetNextDirectoryEntry copies folder and name into a fixed array without a length test and
      // relies on this one.
      if (length + name.size() >= directory_entry::MAX_PATH_LEN) continue;
      std::error_code kind_ec;
      // A separate error code: an entry whose kind cannot be read is listed as a file and does not
      // end the loop.
      it->Disk.push_back({name, d->is_directory(kind_ec)});
    }
    // readdir's order differs between machines; both peers must see the same list.
    std::sort(it->Disk.begin(), it->Disk.end(),
              [](const directory_iterator::disk_entry& a, const directory_iterator::disk_entry& b) {
                return a.name < b.name;
              });
  }
  return it.release();
}

bool GetNextDirectoryEntry(directory_iterator* it, directory_entry* Entry) {
  ASSERT(it && Entry);
  if (!it || !Entry) return false;
  if (it->DiskNext < it->Disk.size()) {
    const auto& d = it->Disk[it->DiskNext++];
    Entry->Kind = d.folder ? directory_entry::KIND_FOLDER : directory_entry::KIND_FILE;
    memcpy(Entry->Path, it->Pattern, it->DirectoryLength);
    memcpy(Entry->Path + it->DirectoryLength, d.name.c_str(), d.name.size() + 1);
    // Name points into this same entry's Path, so a copied directory_entry still refers to the
    // original's text.
    Entry->Name = Entry->Path + it->DirectoryLength;
    // Folders get a "/" because package folder entries are stored with one; otherwise a folder
    // present in both places would be given twice.
    it->Listed.insert(Folded(std::string(Entry->Path) + (d.folder ? "/" : "")));
    return true;
  }
  const auto& all = morricklib::PackageEntries();
  const std::string folder(it->Pattern, it->DirectoryLength);
  while (it->PackageCursor < all.size()) {
    // Advances before the filters, so a skipped entry is not looked at again on the next call.
    const package_entry* e = all[it->PackageCursor++];
    const std::string& name = e->FileName;
    if (name.size() >= directory_entry::MAX_PATH_LEN) continue;
    // Only the folder's own entries, as on the disk: one more name, a folder's with its "/".
    if (name.size() <= folder.size() || Folded(name.substr(0, folder.size())) != Folded(folder)) continue;
    // For the folder "maps/", "maps/a.lvl" leaves "a.lvl" and "maps/sub/" leaves "sub", both kept;
    // "maps/sub/b.lvl" leaves "sub/b.lvl" and is dropped.
    std::string own = name.substr(folder.size());
    if (own.back() == '/') own.pop_back();
    if (own.empty() || own.find('/') != std::string::npos) continue;
    if (!MatchPattern(it->NamePattern, own.c_str())) continue;
    if (it->Listed.count(Folded(name))) continue;
    const bool is_folder = e->Index == morricklib::PACKAGE_FOLDER_INDEX;
    Entry->Kind = is_folder ? directory_entry::KIND_FOLDER : directory_entry::KIND_FILE;
    memcpy(Entry->Path, name.c_str(), name.size() + 1);
    // A folder's name is its last component with its "/", a file's the part after the last "/".
    size_t start = is_folder ? name.rfind('/', name.size() - 2) : name.rfind('/');
    // In "maps/sub/" (9 characters) the search starts at index 7, before the final slash, and
    // finds index 4, so Name becomes "sub/".
    start = start == std::string::npos ? 0 : start + 1;
    Entry->Name = Entry->Path + start;
    return true;
  }
  return false;
}

void DestroyDirectoryIterator(directory_iterator* it) {
  ASSERT(it);
  delete it;
}

// --- line reader ---

static const char* FindLineEnd(const char* p, const char* end) {
  while (p < end && *p != '\n' && *p != '\r') ++p;
  return p;
}

// Keeps pointers into the caller's text, which must outlive the reader. A null text gives a reader
// that returns 0 at once.
void LineReaderStart(line_reader* reader, const char* text, size_t length) {
  reader->Line = text;
  reader->End = text ? text + length : text;
  reader->EndLine = FindLineEnd(reader->Line, reader->End);
}

size_t LineReaderNextLine(line_reader* reader, char* buffer, size_t size) {
  if (size > 0) buffer[0] = 0;
  // One character and its terminating zero need two bytes; a smaller buffer could make no
  // progress.
  if (!reader->Line || size < 2) return 0;
  // Empty lines are never returned, including any before the first line.
  while (reader->Line == reader->EndLine && reader->Line < reader->End) {
    while (reader->Line < reader->End && (*reader->Line == '\n' || *reader->Line == '\r')) ++reader->Line;
    // Reached for an empty line and also after a fully returned line, whose break is still ahead:
    // "a\r\n\nb" gives "a", then "b".
    reader->EndLine = FindLineEnd(reader->Line, reader->End);
  }
  const char* line = reader->Line;
  const char* endline = reader->EndLine;
  const char* end = reader->End;
  ASSERT((line <= endline) && (endline <= end));
  if (line >= end) return 0;
  const size_t len = size_t(endline - line);
  // A line of exactly size characters is cut too, as the zero needs a place. With size 4, "abcdef"
  // comes as "abc" and then "def".
  if (len >= size) {
    // Cut: size - 1 characters now, the rest of the line on the next call.
    memcpy(buffer, line, size - 1);
    buffer[size - 1] = 0;
    // EndLine stays put, so the next call continues inside this line and skips no breaks.
    reader->Line += size - 1;
    return size - 1;
  }
  memcpy(buffer, line, len);
  buffer[len] = 0;
  // Stops on the line break itself; the next call steps over it.
  reader->Line = endline;
  return len;
}
