// Whole-file decoders of the sound module: PCM WAV and Ogg Vorbis, from memory.
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstring>

#include "base/audio/wav_reader.h"
#include "base/audio/zsound.h"

namespace {

// Past this many decoded bytes a file is cut short: ten minutes of 48 kHz stereo.
constexpr size_t MAX_DECODED_BYTES = size_t(10) * 60 * 48000 * 4;
constexpr int OGG_READ_BYTES = 32768;

// A read cursor over bytes the caller owns. current stays between data and data + size until
// closing makes both pointers null.
struct ogg_memory {
  const uint8_t* data;
  const uint8_t* current;
  size_t size;
};

bool Valid(const ogg_memory* m) { return m && m->data && m->current && m->current >= m->data; }

// Works like fread, copying whole elements and returning their number. With 10 bytes left, size 4
// and count 5, it copies 8 bytes and returns 2. The test for size 0 also guards the division.
size_t OggRead(void* out, size_t size, size_t count, void* source) {
  auto* m = static_cast<ogg_memory*>(source);
  if (!Valid(m) || size == 0) return 0;
  const size_t left = m->size - size_t(m->current - m->data);
  const size_t elements = std::min(left / size, count);
  memcpy(out, m->current, elements * size);
  m->current += elements * size;
  return elements;
}

// The stream is read front to back only.
int OggSeek(void*, ogg_int64_t, int) { return -1; }

// Nothing is freed, as the bytes belong to the caller; with null pointers, later reads return 0.
int OggClose(void* source) {
  auto* m = static_cast<ogg_memory*>(source);
  if (m) m->data = m->current = nullptr;
  return 0;
}

long OggTell(void* source) {
  auto* m = static_cast<ogg_memory*>(source);
  return Valid(m) ? long(m->current - m->data) : -1;
}

}  // namespace

bool DecodeWavToSamples(const uint8_t* data, size_t size, std::vector<int16_t>* samples, int* channels,
                        int* rate, int* bits_per_sample, uint32_t* data_bytes) {
  wav_sound wav;
  // wav.data points into data, so the samples must be copied out before the caller releases the
  // file.
  if (!ReadWav(data, size, &wav, nullptr)) return false;
  samples->clear();
  if (wav.bits_per_sample == 8) {
    samples->resize(wav.size);
    // Unsigned bytes are centred on 128: 0 becomes -32768, 128 becomes 0 and 255 becomes 32512.
    for (uint32_t i = 0; i < wav.size; ++i) (*samples)[i] = int16_t((int(wav.data[i]) - 128) * 256);
  } else {
    samples->resize(wav.size / 2);
    // The low byte comes first: 0x34 0x12 gives 0x1234. ReadWav leaves whole frames only, so the
    // size is even here.
    for (uint32_t i = 0; i < wav.size / 2; ++i)
      (*samples)[i] = int16_t(uint16_t(wav.data[2 * i] | wav.data[2 * i + 1] << 8));
  }
  *channels = wav.channels;
  *rate = wav.sample_rate;
  *bits_per_sample = wav.bits_per_sample;
  *data_bytes = wav.size;
  return true;
}

bool DecodeOggToSamples(const uint8_t* data, size_t size, std::vector<int16_t>* samples, int* channels,
                        int* rate) {
  if (!data || size == 0) return false;
  ogg_memory source{data, data, size};
  // Because the seek callback fails, vorbisfile treats the source as an unseekable stream.
  const ov_callbacks callbacks = {&OggRead, &OggSeek, &OggClose, &OggTell};
  OggVorbis_File file;
  // A failed open leaves nothing to clear.
  if (ov_open_callbacks(&source, &file, nullptr, 0, callbacks) != 0) return false;

  const vorbis_info* info = ov_info(&file, -1);
  bool ok = info && (info->channels == 1 || info->channels == 2) && info->rate > 0 && info->rate <= 1000000;
  if (ok) {
    *channels = info->channels;
    *rate = int(info->rate);
    samples->clear();
    std::vector<char> block(OGG_READ_BYTES);
    int link = 0;
    for (;;) {
      // Asks for little-endian, 2-byte, signed samples. A call may fill only part of the block, so
      // got decides how much is appended.
      const long got = ov_read(&file, block.data(), OGG_READ_BYTES, 0, 2, 1, &link);
      if (got <= 0) break;  // the end, or damage: keep what decoded cleanly before it
      const vorbis_info* now = ov_info(&file, link);
      if (!now || now->channels != *channels) break;  // a chained stream of another layout
      // Tested before appending, so a block that would pass the limit is dropped whole.
      if ((samples->size() + size_t(got) / 2) * 2 > MAX_DECODED_BYTES) break;
      const size_t at = samples->size();
      samples->resize(at + size_t(got) / 2);
      memcpy(samples->data() + at, block.data(), size_t(got) / 2 * 2);
    }
    // Keeps whole frames: 5 samples of stereo are cut to 4.
    samples->resize(samples->size() - samples->size() % size_t(*channels));
    ok = !samples->empty();
  }
  // Needed on both outcomes once the open has succeeded; it calls OggClose, so source must still
  // exist.
  ov_clear(&file);
  return ok;
}
