// The file layer: every piece of content is read through here. A name is looked for on the disk
// first and then in the registered content packages (7z archives, ".kx"), where the same path
// names the archive's item; a loose disk file of the same path wins, so content can be edited
// in place without rebuilding the package.
//
// Paths use "/". Relative paths name content: on the disk they are taken under the content root
// (the current directory unless SetContentRoot says otherwise), in the packages they are looked
// up with ASCII letters folded to lower case. A relative path with a ".." component is refused by
// every call below (false, null, or an iterator-less answer), so a name that came from a peer or
// the lobby cannot reach outside the content. Absolute paths name the program's own files (data
// directory, configuration, journals, updates): they go to the disk only, never to a package.
// Code that takes a content name from outside should also check IsContentPath, which refuses
// absolute paths too.
//
// Used from the main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// --- content root and path rules ---
// Disk folder under which relative paths are read; null or "" means the current directory.
void SetContentRoot(const char* folder);
const char* GetContentRoot();
// True for a non-empty relative path without a ".." component: a name that may name content.
bool IsContentPath(const char* path);

// --- existence tests ---
bool IsDiskFile(const char* path);
// A path ending in "/" names the folder itself.
bool IsDiskDirectory(const char* path);
// Package entries: folders are named with their trailing "/"; letter case does not matter.
bool IsPackageFile(const char* path);
bool IsPackageDirectory(const char* path);
bool IsFile(const char* path);       // disk or package
bool IsDirectory(const char* path);  // disk or package

// --- whole files ---
// The whole file, from the disk when a disk file of that name exists, else from the packages.
// The buffer holds the bytes followed by one zero byte; *length (when given) receives the byte
// count. Null when the file is found nowhere (silently) or cannot be read (logged
// "Cannot load \"%s\"\n"). Every buffer goes back through ReleaseFile; the layer expects one
// disk buffer and one package buffer out at a time and reports a second one, but stays sound.
uint8_t* LoadFile(const char* filename, uint32_t* length);
void ReleaseFile(const void* buffer);

// --- content packages ---
// Opens a 7z archive and merges its entries into the lookup; false (and "...failed" in the log)
// when it cannot be read or holds no usable entry. Items whose names are absolute or contain
// "..", and items larger than the item size limit, are left out; a damaged archive keeps the
// items indexed before the damage. *failure (when given) receives "" when the whole archive was
// read, "not found" when the file is missing, else "damaged: " and the reason.
bool RegisterPackage(const char* filename, std::string* failure = nullptr);
// Closes every package; buffers still out become invalid.
void UnregisterPackages();

// --- directory listings ---
struct directory_entry {
  static constexpr uint32_t MAX_PATH_LEN = 260;
  static constexpr uint32_t KIND_FILE = 1;
  static constexpr uint32_t KIND_FOLDER = 2;
  uint32_t Kind = 0;
  const char* Name = nullptr;  // the part of Path after the listed folder's last "/"
  char Path[MAX_PATH_LEN] = {};
};

struct directory_iterator;

// Lists a folder (ending in "/" or "\\", shorter than MAX_PATH_LEN) by a pattern ("*" any run of
// characters, "?" one, letters without regard to case; null or "*.*" for everything). The disk
// entries come first, sorted byte-wise by name, then the package entries in name order (with
// entries of deeper folders, since "*" crosses "/"), leaving out those already listed from the
// disk. The order is the same on every machine with the same content; callers rely on that.
// Null when the folder exists neither on the disk nor in a package.
directory_iterator* CreateDirectoryIterator(const char* dirpath, const char* pattern);
bool GetNextDirectoryEntry(directory_iterator* it, directory_entry* entry);
void DestroyDirectoryIterator(directory_iterator* it);

// --- line reader over a memory block ---
struct line_reader {
  const char* Line = nullptr;     // start of the current line
  const char* EndLine = nullptr;  // end of the current line (its first line feed or carriage return)
  const char* End = nullptr;      // end of the text
};

void LineReaderStart(line_reader* reader, const char* text, size_t length);
// Copies the current line into buffer (zero-terminated) and returns the number of characters
// copied. A line of size characters or more is cut after size - 1; the rest comes next call.
// Empty lines are skipped; 0 at the end of the text.
size_t LineReaderNextLine(line_reader* reader, char* buffer, size_t size);
