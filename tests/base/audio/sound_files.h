// Sound files made on the spot for the audio tests: RIFF chunks by hand, Ogg Vorbis through
// libvorbisenc.
#pragma once

#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace sound_files {

// Low byte first, as RIFF wants: 0x1234 becomes 34 12. Bits above the low 16 are dropped.
inline std::string U16(uint32_t v) { return {char(v & 255), char(v >> 8 & 255)}; }
inline std::string U32(uint32_t v) { return U16(v & 0xFFFF) + U16(v >> 16); }

// The declared size is separate from the body so a test can write a header that lies. Padding
// follows the real length: "abc" gets a zero byte after it to keep the next chunk on an even
// offset, while its declared size stays 3.
inline std::string Chunk(const std::string& id, const std::string& body, uint32_t declared) {
  std::string c = id + U32(declared) + body;
  if (body.size() % 2) c += '\0';
  return c;
}
inline std::string Chunk(const std::string& id, const std::string& body) { return Chunk(id, body, uint32_t(body.size())); }

// The fields fill 16 bytes and the zeros behind them let a longer format be cut to length: 14
// drops the bits field, 40 leaves room for an extension. For 2 channels of 16 bits at 22050, align
// is 4 and the byte rate 88200.
inline std::string Fmt(int tag, int channels, int rate, int bits, int bytes = 16) {
  const int align = channels * bits / 8;
  std::string f = U16(uint32_t(tag)) + U16(uint32_t(channels)) + U32(uint32_t(rate)) + U32(uint32_t(rate * align)) +
                  U16(uint32_t(align)) + U16(uint32_t(bits)) + std::string(64, '\0');
  return Chunk("fmt ", f.substr(0, size_t(bytes)));
}

// The extra 4 counts the "WAVE" tag, which lies inside the RIFF size.
inline std::string Riff(const std::string& chunks) { return "RIFF" + U32(uint32_t(chunks.size() + 4)) + "WAVE" + chunks; }

inline std::string Pcm16(const std::vector<int16_t>& samples) {
  std::string bytes;
  for (int16_t s : samples) bytes += U16(uint16_t(s));
  return bytes;
}

// A mono 16-bit WAV holding one value throughout: its level in the mix is easy to read back.
inline std::string SteadyWav(int16_t value, int frames, int rate = 44100) {
  return Riff(Fmt(1, 1, rate, 16) + Chunk("data", Pcm16(std::vector<int16_t>(size_t(frames), value))));
}

// A mono Ogg Vorbis sine tone.
inline std::string SineOgg(double seconds, int rate, double hz, float amplitude) {
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, 1, rate, 0.4f) != 0) return {};
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, 1);
  std::string out;
  ogg_page og;
  ogg_packet op, header, comments, codebooks;
  vorbis_analysis_headerout(&vd, &vc, &header, &comments, &codebooks);
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &comments);
  ogg_stream_packetin(&os, &codebooks);
  // Flushing, rather than waiting for full pages, ends the page after the three headers, because
  // Vorbis audio has to begin on a fresh page.
  while (ogg_stream_flush(&os, &og)) {
    out.append(reinterpret_cast<char*>(og.header), size_t(og.header_len));
    out.append(reinterpret_cast<char*>(og.body), size_t(og.body_len));
  }
  const int frames = int(seconds * rate);
  // Runs one pass beyond the last samples. With 2500 frames n is 1024, 1024, 452 and then 0, since
  // max() lifts the negative remainder to zero.
  for (int at = 0;; at += 1024) {
    const int n = std::max(0, std::min(1024, frames - at));
    if (n > 0) {
      float** buffer = vorbis_analysis_buffer(&vd, n);
      // The phase comes from the position in the whole tone, at + i, so there is no jump where two
      // blocks meet.
      for (int i = 0; i < n; ++i) buffer[0][i] = amplitude * float(std::sin(2 * M_PI * hz * (at + i) / rate));
    }
    vorbis_analysis_wrote(&vd, n);  // 0 ends the stream
    // Also runs on the pass with n at 0, which is where the encoder gives up the blocks it was
    // still holding; leaving the loop earlier would lose the end of the tone.
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      // No packet is taken here: the block goes through the bitrate manager, which hands out
      // packets below.
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      while (vorbis_bitrate_flushpacket(&vd, &op)) {
        ogg_stream_packetin(&os, &op);
        while (ogg_stream_pageout(&os, &og)) {
          out.append(reinterpret_cast<char*>(og.header), size_t(og.header_len));
          out.append(reinterpret_cast<char*>(og.body), size_t(og.body_len));
        }
      }
    }
    if (n == 0) break;
  }
  // Collects whatever pageout left in the stream because it did not yet fill a page.
  while (ogg_stream_flush(&os, &og)) {
    out.append(reinterpret_cast<char*>(og.header), size_t(og.header_len));
    out.append(reinterpret_cast<char*>(og.body), size_t(og.body_len));
  }
  // The block and the stream state depend on the ones set up before them, so they are cleared in
  // reverse order, with vi last.
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

}  // namespace sound_files
