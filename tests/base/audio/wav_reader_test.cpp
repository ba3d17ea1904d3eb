/*
 * Runs ReadWav over a table of WAV files built in memory, some playable and some malformed. Each
 * file is passed as raw bytes. An accepted one must report the expected format and a sample range
 * inside those bytes, and a refused one must come with an error text.
 */
#include <string>

#include "base/audio/wav_reader.h"
#include "sound_files.h"
#include "support/test_fixture.h"

namespace {

using namespace sound_files;

// Refused files leave the fields after ok at zero, as they are never compared.
struct wav_case {
  const char* what;
  std::string file;
  bool ok;
  int channels = 0, rate = 0, bits = 0;
  uint32_t size = 0;
};

TEST(WavReader, AcceptsPlayablePcmAndRefusesTheRest) {
  // Eight bytes: four mono 16-bit samples or two stereo frames.
  const std::string four = Pcm16({1, 2, 3, 4});
  std::string extensible = Fmt(0xFFFE, 2, 44100, 16, 40);
  // The 8 skips the chunk's id and size, so this is byte 24 of the format body, which Fmt left
  // zero.
  extensible[8 + 24] = 1;  // the sub-format's first field: PCM
  // Two rows need arithmetic. The 14-byte format has no bits field, but 22050 bytes a second at
  // 11025 mono frames is 2 bytes a sample, so 16 bits. The overlong data chunk declares 1000 bytes
  // where 9 follow; with 4-byte stereo frames that leaves 8.
  const wav_case cases[] = {
      {"16-bit stereo", Riff(Fmt(1, 2, 22050, 16) + Chunk("data", four)), true, 2, 22050, 16, 8},
      {"8-bit mono", Riff(Fmt(1, 1, 8000, 8) + Chunk("data", "\x80\x81\x7f")), true, 1, 8000, 8, 3},
      {"14-byte format: bits from the byte rate", Riff(Fmt(1, 1, 11025, 16, 14) + Chunk("data", four)), true, 1,
       11025, 16, 8},
      {"extensible PCM", Riff(extensible + Chunk("data", four)), true, 2, 44100, 16, 8},
      {"odd chunk before the format", Riff(Chunk("LIST", "abc") + Fmt(1, 1, 8000, 16) + Chunk("data", four)), true, 1,
       8000, 16, 8},
      {"data longer than the file: cut to whole frames",
       Riff(Fmt(1, 2, 8000, 16) + "data" + U32(1000) + four + "\x05"), true, 2, 8000, 16, 8},
      {"14-byte format with no channels", Riff(Fmt(1, 0, 11025, 16, 14) + Chunk("data", four)), false},
      {"float samples", Riff(Fmt(3, 1, 8000, 32, 18) + Chunk("data", four)), false},
      {"24-bit", Riff(Fmt(1, 1, 8000, 24) + Chunk("data", four)), false},
      {"three channels", Riff(Fmt(1, 3, 8000, 16) + Chunk("data", Pcm16({1, 2, 3}))), false},
      {"rate 0", Riff(Fmt(1, 1, 0, 16) + Chunk("data", four)), false},
      {"no data", Riff(Fmt(1, 1, 8000, 16)), false},
      {"empty data", Riff(Fmt(1, 1, 8000, 16) + Chunk("data", "")), false},
      {"less than one frame", Riff(Fmt(1, 2, 8000, 16) + Chunk("data", "\1\2")), false},
      {"huge chunk in front", Riff("JUNK" + U32(0xFFFFFFF0u) + Fmt(1, 1, 8000, 16) + Chunk("data", four)), false},
      {"format cut short", Riff("fmt " + U32(16) + "\1\0\1\0"), false},
      {"not RIFF", "RIFX" + Riff(Fmt(1, 1, 8000, 16)).substr(4), false},
      {"nothing", "", false},
  };
  for (const wav_case& c : cases) {
    wav_sound wav;
    const char* error = nullptr;
    const bool ok = ReadWav(reinterpret_cast<const uint8_t*>(c.file.data()), c.file.size(), &wav, &error);
    EXPECT_EQ(ok, c.ok) << c.what << ": " << (error ? error : "");
    if (!ok) {
      EXPECT_NE(error, nullptr) << c.what;
      continue;
    }
    // A file accepted by mistake has already failed the check above, and its row holds no format
    // to compare.
    if (!c.ok) continue;
    EXPECT_EQ(wav.channels, c.channels) << c.what;
    EXPECT_EQ(wav.sample_rate, c.rate) << c.what;
    EXPECT_EQ(wav.bits_per_sample, c.bits) << c.what;
    EXPECT_EQ(wav.size, c.size) << c.what;
    // The samples are a view into the input, not a copy, so the file's bytes must outlive wav.
    EXPECT_GE(wav.data, reinterpret_cast<const uint8_t*>(c.file.data()));
    EXPECT_LE(wav.data + wav.size, reinterpret_cast<const uint8_t*>(c.file.data()) + c.file.size()) << c.what;
  }
}

}  // namespace
