// RIFF WAVE files in memory: finds the format and the sample data of an uncompressed PCM sound.
// Every chunk is bounded by the file; anything this program cannot play is refused with a reason.
#pragma once

#include <cstddef>
#include <cstdint>

struct wav_sound {
  int channels = 0;         // 1 or 2
  int sample_rate = 0;      // Hz
  int bits_per_sample = 0;  // 8 (unsigned) or 16 (signed little-endian)
  const uint8_t* data = nullptr;  // inside the file
  uint32_t size = 0;              // bytes, whole frames only
};

// False with *error naming what is wrong (a static text).
bool ReadWav(const uint8_t* file, size_t length, wav_sound* out, const char** error);
