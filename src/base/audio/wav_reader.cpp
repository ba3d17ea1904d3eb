#include "base/audio/wav_reader.h"

#include <cstring>

namespace {

constexpr uint16_t WAVE_FORMAT_PCM = 1;
constexpr uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;
// The format record up to its extra-size field; shorter "fmt " chunks are the old 14- and
// 16-byte forms.
constexpr uint32_t FULL_FORMAT_BYTES = 18;
constexpr uint32_t OLDEST_FORMAT_BYTES = 14;
constexpr int MAX_SAMPLE_RATE = 1000000;

uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

struct chunk {
  const uint8_t* data;
  uint32_t size;  // as declared, possibly more than the file holds
};

// The first chunk with this id among [at, end), its size cut to what is there.
bool FindChunk(const uint8_t* at, const uint8_t* end, const char* id, chunk* out, bool* cut) {
  while (end - at >= 8) {
    const uint32_t declared = U32(at + 4);
    const uint8_t* body = at + 8;
    const uint64_t room = uint64_t(end - body);
    if (memcmp(at, id, 4) == 0) {
      *cut = declared > room;
      *out = {body, uint32_t(*cut ? room : declared)};
      return true;
    }
    const uint64_t skip = uint64_t(declared) + (declared & 1);  // chunks are padded to even sizes
    if (skip > room) return false;
    at = body + skip;
  }
  return false;
}

}  // namespace

bool ReadWav(const uint8_t* file, size_t length, wav_sound* out, const char** error) {
  const char* dummy;
  if (!error) error = &dummy;
  if (!file || length < 12 || memcmp(file, "RIFF", 4) != 0 || memcmp(file + 8, "WAVE", 4) != 0) {
    *error = "not a RIFF WAVE file";
    return false;
  }
  const uint8_t* end = file + length;
  const uint64_t riff_end = 8 + uint64_t(U32(file + 4));
  if (riff_end < length) end = file + riff_end;
  if (end < file + 12) end = file + 12;

  chunk fmt, data;
  bool cut = false;
  if (!FindChunk(file + 12, end, "fmt ", &fmt, &cut) || cut || fmt.size < OLDEST_FORMAT_BYTES) {
    *error = "no complete \"fmt \" chunk";
    return false;
  }
  const uint16_t tag = U16(fmt.data);
  const int channels = U16(fmt.data + 2);
  const uint32_t rate = U32(fmt.data + 4);
  const uint32_t bytes_per_second = U32(fmt.data + 8);
  int bits;
  bool pcm = tag == WAVE_FORMAT_PCM;
  if (fmt.size < FULL_FORMAT_BYTES) {
    // The short forms may lack the bit count; it follows from the byte rate.
    const uint64_t per_second = uint64_t(channels) * rate;
    bits = per_second ? int(uint64_t(bytes_per_second) * 8 / per_second) : 0;
  } else {
    bits = U16(fmt.data + 14);
    if (tag == WAVE_FORMAT_EXTENSIBLE && fmt.size >= 26) pcm = U16(fmt.data + 24) == WAVE_FORMAT_PCM;
  }
  if (!pcm) {
    *error = "not PCM";
    return false;
  }
  if (channels < 1 || channels > 2) {
    *error = "not mono or stereo";
    return false;
  }
  if (bits != 8 && bits != 16) {
    *error = "not 8 or 16 bits per sample";
    return false;
  }
  if (rate == 0 || rate > uint32_t(MAX_SAMPLE_RATE)) {
    *error = "bad sample rate";
    return false;
  }
  if (!FindChunk(file + 12, end, "data", &data, &cut)) {
    *error = "no \"data\" chunk";
    return false;
  }
  const uint32_t frame_bytes = uint32_t(channels * bits / 8);
  const uint32_t size = data.size - data.size % frame_bytes;
  if (size == 0) {
    *error = "empty \"data\" chunk";
    return false;
  }
  out->channels = channels;
  out->sample_rate = int(rate);
  out->bits_per_sample = bits;
  out->data = data.data;
  out->size = size;
  return true;
}
