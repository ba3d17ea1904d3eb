// The Ogg Vorbis decoder over memory on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/audio/zsound.h"
#include "fuzz_quiet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QuietDecoderMessages();
  std::vector<int16_t> samples;
  int channels = 0, rate = 0;
  if (DecodeOggToSamples(data, size, &samples, &channels, &rate)) {
    if (samples.empty() || samples.size() % size_t(channels) != 0) __builtin_trap();
  }
  return 0;
}
