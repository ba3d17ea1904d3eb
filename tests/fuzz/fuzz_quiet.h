// The decoders report a refused input in the log or on the standard error stream, one line per
// load; at tens of thousands of inputs a second that is a log of many megabytes that says
// nothing. Fuzz targets turn both off. The fuzzer's own output and the sanitizers' reports are
// written through their own handles and stay.
#pragma once

#include <cstdio>

#include "base/log.h"

inline void QuietDecoderMessages() {
  static const bool quiet = [] {
    SetLogToConsole(false);
    if (FILE* null = fopen("/dev/null", "w")) stderr = null;
    return true;
  }();
  (void)quiet;
}
