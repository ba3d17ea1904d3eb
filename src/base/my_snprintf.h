// Bounded printf: writes at most size bytes, always terminated when size > 0, and returns the
// length the whole text would have, not counting the terminator.
#pragma once

#include <cstdarg>

int my_vsnprintf(char* buffer, int size, const char* format, va_list arguments);
int my_snprintf(char* buffer, int size, const char* format, ...) __attribute__((format(printf, 3, 4)));
