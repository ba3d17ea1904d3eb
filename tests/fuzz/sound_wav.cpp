// The WAV reader and sample conversion on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/audio/zsound.h"
#include "fuzz_quiet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QuietDecoderMessages();
  std::vector<int16_t> samples;
  int channels = 0, rate = 0, bits = 0;
  uint32_t bytes = 0;
  if (DecodeWavToSamples(data, size, &samples, &channels, &rate, &bits, &bytes)) {
    // Refusing the input is a normal outcome, but accepting it promises at least one sample, one
    // or two channels and a byte count no larger than the input; breaking that traps, which the
    // fuzzer reports as a crash.
    if (samples.empty() || (channels != 1 && channels != 2) || bytes > size) __builtin_trap();
  }
  return 0;
}
