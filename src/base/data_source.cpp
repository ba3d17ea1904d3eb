// Byte source over an open file or a memory block. A byte reads as 0..255 and -1 means only the
// end, so a 0xFF in a picture never looks like the end of the data.
#include "base/data_source.h"

#include <cstring>

// Nothing here closes the file; that stays with the caller. A null file gives a source that reads
// as empty.
data_source DataSourceFromFile(FILE* file) {
  data_source s;
  s.File = file;
  return s;
}

// The block is referenced, not copied, so it must outlive the source.
data_source DataSourceFromMemory(const void* data, size_t size) {
  data_source s;
  s.Start = static_cast<const uint8_t*>(data);
  s.Current = s.Start;
  s.Size = data ? size : 0;
  return s;
}

static size_t Remaining(const data_source* s) {
  // Reads and seeks keep Current between Start and Start + Size, so the subtraction cannot wrap.
  return s->Size - static_cast<size_t>(s->Current - s->Start);
}

bool DataSourceRead(data_source* source, void* destination, size_t n) {
  if (!source) return false;
  // Unlike the memory form, a short file read still consumes the bytes it got.
  if (source->File) return n == 0 || fread(destination, 1, n, source->File) == n;
  if (n == 0) return true;
  if (!source->Start || Remaining(source) < n) return false;
  memcpy(destination, source->Current, n);
  source->Current += n;
  return true;
}

int DataSourceGetChar(data_source* source) {
  if (!source) return -1;
  if (source->File) return fgetc(source->File);
  if (!source->Start || Remaining(source) == 0) return -1;
  return *source->Current++;
}

int DataSourceSeek(data_source* source, long offset, int origin) {
  if (!source) return -1;
  // Any origin other than 0 and 1 counts from the end here, while the memory form refuses unknown
  // origins.
  if (source->File) return fseek(source->File, offset, origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END) == 0 ? 0 : -1;
  if (!source->Start) return -1;
  int64_t base;
  switch (origin) {
    case 0: base = 0; break;
    case 1: base = source->Current - source->Start; break;
    case 2: base = static_cast<int64_t>(source->Size); break;
    default: return -1;
  }
  const int64_t position = base + static_cast<int64_t>(offset);
  // In a 10-byte block, origin 2 with offset -1 gives 9, but offset 0 gives 10 and is refused.
  // Only reading brings Current to the end.
  if (position < 0 || position >= static_cast<int64_t>(source->Size)) return -1;
  source->Current = source->Start + position;
  return 0;
}

long DataSourceTell(data_source* source) {
  if (!source) return -1;
  if (source->File) return ftell(source->File);
  if (!source->Start) return -1;
  return static_cast<long>(source->Current - source->Start);
}
