// A byte source over an open file or a memory block, read by the image codecs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct data_source {
  FILE* File = nullptr;            // file form, or null for the memory form
  const uint8_t* Start = nullptr;  // memory form
  const uint8_t* Current = nullptr;
  size_t Size = 0;
};

data_source DataSourceFromFile(FILE* file);
data_source DataSourceFromMemory(const void* data, size_t size);

// Reads exactly n bytes; false (and nothing consumed from memory) when fewer remain.
bool DataSourceRead(data_source* source, void* destination, size_t n);
// The next byte as 0..255, or -1 when none remains.
int DataSourceGetChar(data_source* source);
// origin: 0 start, 1 current, 2 end. Memory: the new position must lie in [0, size); -1 otherwise,
// position unchanged. Returns 0 on success.
int DataSourceSeek(data_source* source, long offset, int origin);
// The position, or -1 for an empty source.
long DataSourceTell(data_source* source);
