// Property text to and from files. Reading by name goes through the file layer (loose disk files
// first, then the content packages); saving never leaves a half-written or emptied file behind.
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "base/fileutils.h"
#include "base/log.h"
#include "platform/durable_file.h"
#include "platform/platform.h"
#include "property/property_internal.h"
#include "property/property_text.h"

// Loading reads a whole file or stream into memory and hands the bytes with their length to
// ParseProperties; the tree that comes back keeps no hold on the buffer. A tree can come back
// together with an error, so a non-null result does not prove that the text was read to its end.
// Saving builds the complete text first, then writes, flushes and closes a temporary file before
// moving it over the target. The stream functions leave File open for the caller.
property* LoadProperties(const char* Filename, property_parse_error* Error) {
  if (!Filename) return nullptr;
  uint32_t length = 0;
  uint8_t* buffer = LoadFile(Filename, &length);
  if (!buffer) return nullptr;
  // Passing own keeps ParseProperties from logging the error itself, so it is reported once, here,
  // with the file name.
  property_parse_error own;
  property* root = ParseProperties(reinterpret_cast<const char*>(buffer), Error ? Error : &own, length);
  ReleaseFile(buffer);
  if (!Error && own.Message[0]) {
    LogPrintf(0, "%s, line %d: %s\n", Filename, own.Line, own.Message);
    struct {
      property_parse_error* Error;
    } Context{&own};
    ASSERT(Context.Error->Message[0] == 0);
  }
  return root;
}

property* ParsePropertiesFromStream(FILE* File, property_parse_error* Error) {
  if (!File) return nullptr;
  std::string text;
  // The size is only a hint for reserve; a stream that cannot seek leaves it at -1 and is still
  // read to its end.
  long size = -1;
  if (fseek(File, 0, SEEK_END) == 0) {
    size = ftell(File);
    fseek(File, 0, SEEK_SET);
  }
  try {
    if (size > 0) text.reserve(size_t(size));
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, File)) > 0) text.append(chunk, n);
  } catch (const std::bad_alloc&) {
    property_parse_error own;
    property_parse_error* record = Error ? Error : &own;
    record->Line = 1;
    snprintf(record->Message, sizeof record->Message, "Unable to allocate %d bytes for file buffer",
             int(size > 0 ? size : long(text.size())));
    return nullptr;
  }
  return ParseProperties(text.data(), Error, int64_t(text.size()));
}

bool WritePropertiesToStream(FILE* File, const property* Root) {
  if (!File || !Root) return false;
  std::string text = WritePropertiesToString(Root);
  return fwrite(text.data(), 1, text.size(), File) == text.size();
}

bool SavePropertiesToFile(const char* Filename, const property* Root) {
  // Checked before the file is touched: a missing tree must not empty the old file.
  if (!Filename || !Root) return false;
  std::string text = WritePropertiesToString(Root);
  std::string temporary;
  FILE* file = platform::CreateTemporaryBeside(Filename, &temporary);
  if (!file) {
    // Saved at once, because logging may change errno.
    const int error = errno;
    LogPrintf(0, "Cannot save \"%s\": %s (the old file is kept)\n", Filename, strerror(error));
    errno = error;
    return false;
  }
  int error = 0;
  bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
  if (!written) error = errno;
  // Flush and close run even after a failed write, but only the first failure sets error.
  if (!platform::FlushFileToDisk(file) && written) {
    written = false;
    error = errno;
  }
  if (fclose(file) != 0 && written) {
    written = false;
    error = errno;
  }
  // Reached only when every earlier step succeeded, so a partial text cannot replace the old file.
  if (written && !platform::ReplaceFileDurably(temporary.c_str(), Filename)) {
    written = false;
    error = errno;
  }
  if (!written) {
    LogPrintf(0, "Cannot save \"%s\": %s (the old file is kept)\n", Filename, strerror(error));
    remove(temporary.c_str());
    errno = error;  // the caller may report the reason too
    return false;
  }
  return true;
}
