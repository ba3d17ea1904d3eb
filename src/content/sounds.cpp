/*
 * Synthesises the game's sounds as mono float buffers at SoundRate and encodes such buffers as WAV
 * or Ogg Vorbis. Generators such as Tone, Noise and Voice return fresh buffers, MixAt adds them
 * into a growing mix, and Normalise sets the final peak. SoundFiles pairs each path with the
 * function that makes it, so nothing is synthesised until a caller runs that function. Both
 * encoders build the whole file in memory and hand it to WriteAll, which alone touches the disk.
 */
#include "content/sounds.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "content/canvas.h"

namespace content {

namespace {

constexpr float Pi = 3.14159265358979f;
constexpr float Dt = 1.0f / float(SoundRate);

using samples = std::vector<float>;

samples Silence(float seconds) { return samples(size_t(seconds * SoundRate), 0.0f); }

// Adds `in` to *out from `at` seconds on, growing *out with zeros when it is too short, so an
// empty buffer is a valid start. `at` must not be negative, because it is cast to an unsigned
// index; 0.05 s starts at sample 1102.
void MixAt(samples* out, const samples& in, float at, float gain = 1.0f) {
  const size_t start = size_t(at * SoundRate);
  if (out->size() < start + in.size()) out->resize(start + in.size(), 0.0f);
  for (size_t i = 0; i < in.size(); ++i) (*out)[start + i] += in[i] * gain;
}

// Scales the buffer so that its largest magnitude becomes `peak`: a largest value of 2 with peak
// 0.5 multiplies every sample by 0.25. A silent or empty buffer is left alone, which avoids
// dividing by zero.
void Normalise(samples* s, float peak) {
  float m = 0;
  for (float v : *s) m = std::max(m, std::fabs(v));
  if (m > 0)
    for (float& v : *s) v *= peak / m;
}

// Attack and decay envelope (seconds) over the whole buffer.
void Envelope(samples* s, float attack, float release) {
  const float n = float(s->size());
  for (size_t i = 0; i < s->size(); ++i) {
    // `left` counts from the end, so the last sample still has one step to go: with a release of
    // 0.04 s (882 samples) it keeps 1/882 of its level. Where attack and release overlap, both
    // factors apply.
    const float t = float(i) * Dt, left = (n - float(i)) * Dt;
    float e = 1.0f;
    if (attack > 0 && t < attack) e *= t / attack;
    if (release > 0 && left < release) e *= left / release;
    (*s)[i] *= e;
  }
}

// Two-pole resonant band-pass (the usual biquad), for formants and coloured noise.
struct band_pass {
  float b0, b2, a1, a2, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  band_pass(float freq, float q) {
    // `freq` must lie below half of SoundRate and `q` above zero. A larger q makes alpha smaller
    // and the band narrower, while the gain at the centre stays 1.
    const float w = 2 * Pi * freq / SoundRate, alpha = std::sin(w) / (2 * q), a0 = 1 + alpha;
    b0 = alpha / a0;
    b2 = -alpha / a0;
    a1 = -2 * std::cos(w) / a0;
    a2 = (1 - alpha) / a0;
  }
  // The filter remembers the two samples before, so feed samples in order and give every signal a
  // filter of its own.
  float operator()(float x) {
    const float y = b0 * x + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

samples Tone(float freq, float seconds, float attack, float decay_rate, float harmonics = 0.0f) {
  samples s(size_t(seconds * SoundRate));
  for (size_t i = 0; i < s.size(); ++i) {
    const float t = float(i) * Dt;
    float v = std::sin(2 * Pi * freq * t) + harmonics * std::sin(4 * Pi * freq * t) * 0.5f;
    v *= std::exp(-decay_rate * t);
    if (t < attack) v *= t / attack;
    s[i] = v;
  }
  return s;
}

samples Noise(uint32_t seed, float seconds) {
  noise_source rng(seed);
  samples s(size_t(seconds * SoundRate));
  for (float& v : s) v = rng.Signed();
  return s;
}

// A voiced sound through three formants: f0 and formants may glide over the buffer.
struct vowel {
  float f1, f2, f3;
};
constexpr vowel A{750, 1200, 2500}, E{500, 1850, 2500}, O{450, 850, 2400}, U{350, 700, 2300}, N{280, 1500, 2500};

samples Voice(uint32_t seed, float seconds, float f0_start, float f0_end, vowel from, vowel to, float breath = 0.08f) {
  noise_source rng(seed);
  samples s(size_t(seconds * SoundRate));
  float phase = 0;
  const size_t n = s.size();
  // Filters are rebuilt every 256 samples while formants glide.
  band_pass f1(from.f1, 6), f2(from.f2, 8), f3(from.f3, 10);
  for (size_t i = 0; i < n; ++i) {
    // Position in the buffer from 0 to 1; the max keeps a one-sample buffer from dividing by zero.
    const float k = float(i) / float(std::max<size_t>(1, n - 1));
    if (i % 256 == 0) {
      const vowel v{from.f1 + (to.f1 - from.f1) * k, from.f2 + (to.f2 - from.f2) * k, from.f3 + (to.f3 - from.f3) * k};
      band_pass g1(v.f1, 6), g2(v.f2, 8), g3(v.f3, 10);
      // The new coefficients take over the old filter's history. Starting from zero every 256
      // samples (about 12 ms) would break the waveform at each rebuild.
      g1.x1 = f1.x1, g1.x2 = f1.x2, g1.y1 = f1.y1, g1.y2 = f1.y2;
      g2.x1 = f2.x1, g2.x2 = f2.x2, g2.y1 = f2.y1, g2.y2 = f2.y2;
      g3.x1 = f3.x1, g3.x2 = f3.x2, g3.y1 = f3.y1, g3.y2 = f3.y2;
      f1 = g1, f2 = g2, f3 = g3;
    }
    const float f0 = f0_start + (f0_end - f0_start) * k;
    // The phase is summed step by step, in cycles, so a gliding f0 bends the pitch without jumps;
    // dropping the whole part keeps it between 0 and 1.
    phase += f0 * Dt;
    phase -= std::floor(phase);
    // The pulse is high for a tenth of each cycle. Taking off 0.1 centres it (0.1 * 0.9 - 0.9 *
    // 0.1 = 0), so the pulse train brings no constant offset into the filters.
    const float pulse = (phase < 0.1f ? 1.0f : 0.0f) - 0.1f + breath * rng.Signed();
    s[i] = f1(pulse) * 1.0f + f2(pulse) * 0.6f + f3(pulse) * 0.25f;
  }
  Envelope(&s, 0.02f, 0.04f);
  return s;
}

samples Cough(uint32_t seed, float seconds) {
  samples s = Noise(seed, seconds);
  band_pass low(500, 1.2f), mid(1400, 2.0f);
  for (size_t i = 0; i < s.size(); ++i) {
    const float t = float(i) * Dt;
    const float e = (t < 0.01f ? t / 0.01f : 1.0f) * std::exp(-t * 9.0f);
    s[i] = (low(s[i]) * 1.2f + mid(s[i]) * 0.6f) * e;
  }
  // The voiced tail of a cough.
  MixAt(&s, Voice(seed + 1, seconds * 0.5f, 160, 120, A, O, 0.5f), 0.03f, 0.35f);
  return s;
}

// A murmuring crowd: many short random syllables over low noise, wrapped so the end joins the start.
samples Crowd(uint32_t seed, float seconds, int voices, float excitement) {
  noise_source rng(seed);
  // A syllable may start just before `seconds` and run past it. The extra second holds that spill
  // for the cross-fade below.
  samples s = Silence(seconds + 1.0f);
  const vowel vowels[] = {A, E, O, U, N};
  for (int v = 0; v < voices; ++v) {
    const float pitch = 100 + 140 * rng.Uniform() + excitement * 60;
    float t = rng.Uniform() * 0.5f;
    while (t < seconds) {
      const float len = 0.08f + 0.18f * rng.Uniform();
      const vowel a = vowels[rng.Next() % 5], b = vowels[rng.Next() % 5];
      MixAt(&s, Voice(rng.Next(), len, pitch * (0.9f + 0.2f * rng.Uniform()), pitch * (0.85f + 0.3f * rng.Uniform()), a, b),
            t, 0.25f + 0.2f * rng.Uniform());
      t += len + 0.02f + 0.3f * rng.Uniform() * (1.0f - excitement * 0.5f);
    }
  }
  band_pass room(400, 0.5f);
  samples hiss = Noise(seed + 99, seconds + 1.0f);
  for (size_t i = 0; i < s.size() && i < hiss.size(); ++i) s[i] += room(hiss[i]) * 0.05f;
  // Cross-fade the tail over the head so the loop has no seam.
  const size_t n = size_t(seconds * SoundRate), fade = size_t(0.5f * SoundRate);
  for (size_t i = 0; i < fade; ++i) {
    // At i = 0 the head is wholly s[n], the sample that follows s[n - 1], so playing on from the
    // end to the start is continuous; half a second later only the head is left. This needs
    // `seconds` to be at least 0.5 and the spare second to be there.
    const float k = float(i) / float(fade);
    s[i] = s[i] * k + s[n + i] * (1 - k);
  }
  s.resize(n);
  Normalise(&s, 0.5f);
  return s;
}

samples Glass(uint32_t seed, float seconds, float weight) {
  noise_source rng(seed);
  samples s = Silence(seconds);
  // Bright shards: many short high rings at random times, on a burst of hiss.
  for (int i = 0; i < 40; ++i) {
    const float at = 0.25f * rng.Uniform() * rng.Uniform() * (1 + weight);
    MixAt(&s, Tone(2500 + 5000 * rng.Uniform(), 0.3f + 0.5f * rng.Uniform(), 0.001f, 8 + 20 * rng.Uniform()), at,
          0.15f + 0.2f * rng.Uniform());
  }
  samples burst = Noise(seed + 3, 0.4f);
  band_pass hi(4000, 0.7f);
  for (size_t i = 0; i < burst.size(); ++i) burst[i] = hi(burst[i]) * std::exp(-float(i) * Dt * 12);
  MixAt(&s, burst, 0, 1.5f);
  Normalise(&s, 0.8f);
  return s;
}

// Notes overlap when `length` exceeds `spacing`: the three notes of Invite start at 0, 0.12 and
// 0.24 s, and the last ends at 0.74 s.
samples Chime(std::initializer_list<float> notes, float spacing, float length) {
  samples s;
  float at = 0;
  for (float f : notes) {
    MixAt(&s, Tone(f, length, 0.005f, 6, 0.3f), at, 0.5f);
    at += spacing;
  }
  Normalise(&s, 0.6f);
  return s;
}

samples Walla() { return Crowd(11, 8.0f, 14, 0.0f); }
samples CrowdReaction() { return Crowd(23, 6.0f, 22, 1.0f); }
samples Ooh() {
  samples s;
  noise_source rng(31);
  for (int v = 0; v < 10; ++v) {
    const float p = 130 + 120 * rng.Uniform();
    MixAt(&s, Voice(rng.Next(), 1.4f, p, p * 0.85f, U, O), 0.1f * rng.Uniform(), 0.3f);
  }
  Envelope(&s, 0.15f, 0.5f);
  Normalise(&s, 0.7f);
  return s;
}
samples Scream() {
  samples s = Voice(41, 1.3f, 620, 480, A, E, 0.3f);
  for (size_t i = 0; i < s.size(); ++i) s[i] *= 1.0f + 0.3f * std::sin(2 * Pi * 6 * float(i) * Dt);
  Envelope(&s, 0.05f, 0.4f);
  Normalise(&s, 0.8f);
  return s;
}
samples BananaBread() {
  // "ba-na-na bread": three voiced syllables, a pause, one long one.
  samples s;
  // The first three syllables end at 0.19, 0.37 and 0.59 s, so each starts after the one before
  // it; the last runs from 0.7 to 1.02 s.
  MixAt(&s, Voice(51, 0.14f, 150, 160, U, A), 0.05f);
  MixAt(&s, Voice(52, 0.16f, 170, 150, N, A), 0.21f);
  MixAt(&s, Voice(53, 0.2f, 150, 130, N, A), 0.39f);
  MixAt(&s, Voice(54, 0.32f, 160, 120, U, E), 0.7f);
  Normalise(&s, 0.7f);
  return s;
}
samples BananaBreadCough() {
  samples s = BananaBread();
  MixAt(&s, Cough(55, 0.35f), 1.1f, 0.8f);
  Normalise(&s, 0.7f);
  return s;
}
samples SmallCough() {
  samples s = Cough(61, 0.4f);
  Normalise(&s, 0.6f);
  return s;
}
samples BigCough() {
  samples s;
  for (int i = 0; i < 3; ++i) MixAt(&s, Cough(62 + i, 0.4f), 0.38f * float(i), 1.0f - 0.15f * float(i));
  Normalise(&s, 0.7f);
  return s;
}
samples Beep() {
  samples s = Tone(1000, 0.12f, 0.003f, 0);
  Envelope(&s, 0.003f, 0.02f);
  for (float& v : s) v *= 0.5f;
  return s;
}
samples SniperGlass() { return Glass(71, 1.2f, 0.0f); }
samples Silencer() {
  samples s = Noise(81, 0.25f);
  band_pass thump(180, 0.8f), hiss(2500, 1.0f);
  for (size_t i = 0; i < s.size(); ++i) {
    const float t = float(i) * Dt;
    // Both filters must read the noise before s[i] is overwritten. The low thump fades more slowly
    // than the hiss.
    s[i] = (thump(s[i]) * 2.0f * std::exp(-t * 25) + hiss(s[i]) * 0.5f * std::exp(-t * 40));
  }
  Normalise(&s, 0.8f);
  return s;
}
samples BreakingGlass() { return Glass(91, 1.8f, 1.0f); }
samples ChatMessage() { return Chime({880, 1320}, 0.07f, 0.25f); }
samples LobbyMessage() { return Chime({660, 990}, 0.09f, 0.3f); }
samples Invite() { return Chime({523, 659, 784}, 0.12f, 0.5f); }
samples InformationBar() { return Chime({740, 587}, 0.15f, 0.45f); }
samples Clank() {
  samples s;
  const float partials[] = {410, 1130, 1720, 2650, 3910};
  // The partials are not multiples of the lowest one, which gives a metallic ring; the higher ones
  // are quieter and die away faster.
  for (int i = 0; i < 5; ++i) MixAt(&s, Tone(partials[i], 0.6f, 0.001f, 7 + 3 * float(i)), 0, 1.0f / float(i + 1));
  samples hit = Noise(101, 0.03f);
  MixAt(&s, hit, 0, 0.4f);
  Normalise(&s, 0.7f);
  return s;
}

void Put16(std::string* out, uint32_t v) {
  out->push_back(char(v & 0xff));
  out->push_back(char((v >> 8) & 0xff));
}
void Put32(std::string* out, uint32_t v) {
  Put16(out, v & 0xffff);
  Put16(out, v >> 16);
}

bool WriteAll(const std::string& filename, const std::string& bytes, std::string* error) {
  FILE* f = fopen(filename.c_str(), "wb");
  if (!f) {
    *error = "cannot create " + filename + ": " + strerror(errno);
    return false;
  }
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first in the test so that the file is closed even after a failed write, and
  // because it can itself report that buffered data did not reach the disk.
  if (fclose(f) != 0 || !ok) {
    *error = "cannot write " + filename;
    return false;
  }
  return true;
}

// Clamping first makes samples that are too loud clip instead of wrapping round; 1 becomes 32767
// and -1 becomes -32767.
int16_t Pcm(float v) { return int16_t(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f)); }

}  // namespace

const std::vector<sound_file>& SoundFiles() {
  static const std::vector<sound_file> files = {
      {"SmallCrowdWallaLoop.ogg", Walla},
      {"482028_SOUNDDOGS_Cr-loop.ogg", CrowdReaction},
      {"OOH3.WAV", Ooh},
      {"wscream.wav", Scream},
      {"bananabread.ogg", BananaBread},
      {"bananabread-cough.ogg", BananaBreadCough},
      {"walk-cough-small.wav", SmallCough},
      {"walk-cough-big.wav", BigCough},
      {"countdown-beep.wav", Beep},
      {"sniper-glass.ogg", SniperGlass},
      {"silencer.wav", Silencer},
      {"BREAKING GLASS 1.wav", BreakingGlass},
      {"chat-message.wav", ChatMessage},
      {"lobby-message.wav", LobbyMessage},
      {"invite.wav", Invite},
      {"clank.wav", Clank},
      {"Windows Information Bar.ogg", InformationBar},
  };
  return files;
}

bool WriteWav(const std::string& filename, const std::vector<float>& s, std::string* error) {
  std::string out = "RIFF";
  const uint32_t data_bytes = uint32_t(s.size() * 2);
  // The RIFF size leaves out the first 8 bytes of the file. The 36 is 4 for "WAVE", 24 for the
  // format chunk and 8 for the data header, so 1000 samples give 2036.
  Put32(&out, 36 + data_bytes);
  out += "WAVEfmt ";
  Put32(&out, 16);
  Put16(&out, 1);  // PCM
  Put16(&out, 1);  // mono
  Put32(&out, SoundRate);
  Put32(&out, SoundRate * 2);
  Put16(&out, 2);
  Put16(&out, 16);
  out += "data";
  Put32(&out, data_bytes);
  for (float v : s) Put16(&out, uint16_t(Pcm(v)));
  return WriteAll(filename, out, error);
}

bool WriteOgg(const std::string& filename, const std::vector<float>& s, std::string* error) {
  vorbis_info info;
  vorbis_info_init(&info);
  if (vorbis_encode_init_vbr(&info, 1, SoundRate, 0.4f) != 0) {
    vorbis_info_clear(&info);
    *error = "the Vorbis encoder refused mono " + std::to_string(SoundRate) + " Hz";
    return false;
  }
  vorbis_comment comment;
  vorbis_comment_init(&comment);
  vorbis_dsp_state dsp;
  vorbis_block block;
  vorbis_analysis_init(&dsp, &info);
  vorbis_block_init(&dsp, &block);
  ogg_stream_state stream;
  ogg_stream_init(&stream, 0x56515354);  // fixed serial: same bytes every build

  std::string out;
  // Copies finished pages into `out` at once, since their memory belongs to the stream. Without
  // `flush` a page comes out when enough data has gathered; with it a partly filled page is forced
  // out.
  auto take_pages = [&](bool flush) {
    ogg_page page;
    while (flush ? ogg_stream_flush(&stream, &page) : ogg_stream_pageout(&stream, &page)) {
      out.append(reinterpret_cast<const char*>(page.header), size_t(page.header_len));
      out.append(reinterpret_cast<const char*>(page.body), size_t(page.body_len));
    }
  };
  ogg_packet header, header_comment, header_code;
  vorbis_analysis_headerout(&dsp, &comment, &header, &header_comment, &header_code);
  ogg_stream_packetin(&stream, &header);
  ogg_stream_packetin(&stream, &header_comment);
  ogg_stream_packetin(&stream, &header_code);
  // Vorbis in Ogg needs the audio to begin on a fresh page, so the page with the headers is closed
  // here, before the first audio packet goes in.
  take_pages(true);

  // Takes each block the encoder has ready through analysis and bitrate management into packets.
  // One chunk may yield no block or several, so this runs after every vorbis_analysis_wrote.
  auto drain = [&]() {
    ogg_packet packet;
    while (vorbis_analysis_blockout(&dsp, &block) == 1) {
      vorbis_analysis(&block, nullptr);
      vorbis_bitrate_addblock(&block);
      while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
        ogg_stream_packetin(&stream, &packet);
        take_pages(false);
      }
    }
  };
  constexpr size_t Chunk = 4096;
  for (size_t at = 0; at < s.size(); at += Chunk) {
    const size_t n = std::min(Chunk, s.size() - at);
    float** buffer = vorbis_analysis_buffer(&dsp, int(n));
    memcpy(buffer[0], s.data() + at, n * sizeof(float));
    vorbis_analysis_wrote(&dsp, int(n));
    drain();
  }
  // Zero samples mark the end of the stream. The drain after it fetches the last blocks, and the
  // flush then writes the last, partly filled page.
  vorbis_analysis_wrote(&dsp, 0);
  drain();
  take_pages(true);

  // Torn down in the reverse order of setup: the encoder state refers to `info`, so `info` goes
  // last.
  ogg_stream_clear(&stream);
  vorbis_block_clear(&block);
  vorbis_dsp_clear(&dsp);
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  return WriteAll(filename, out, error);
}

}  // namespace content
