#include "base/my_snprintf.h"

#include <cstdio>

int my_vsnprintf(char* buffer, int size, const char* format, va_list arguments) {
  if (size < 0 || !buffer) size = 0;
  if (!format) {
    if (size > 0) buffer[0] = 0;
    return 0;
  }
  va_list copy;
  va_copy(copy, arguments);
  const int length = vsnprintf(size > 0 ? buffer : nullptr, size_t(size), format, copy);
  va_end(copy);
  if (length < 0) {
    // An encoding error: an empty text rather than a negative length a caller would add.
    if (size > 0) buffer[0] = 0;
    return 0;
  }
  if (size > 0 && length >= size) buffer[size - 1] = 0;
  return length;
}

int my_snprintf(char* buffer, int size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = my_vsnprintf(buffer, size, format, args);
  va_end(args);
  return n;
}
