/*
 * Resamples and sums 16-bit sounds into one stereo stream. CreateVoice hands out raw pointers to
 * voices that the mixer owns and keeps until it is destroyed. Play and Stop keep a voice's playing
 * flag in step with its entry in playing_, and Mix walks that list, advancing each position and
 * dropping voices that reach their end. The setters store a control and recompute the left and
 * right gains, so Mix only multiplies.
 */
#include "base/audio/mixer.h"

#include <algorithm>
#include <cmath>

namespace {

// Positions are frames in 32.32 fixed point.
constexpr int FRACTION_BITS = 32;
constexpr double FRACTION_ONE = 4294967296.0;

// Hundredths of a decibel to a linear factor; the bottom of the range is silence.
float Attenuation(int hundredths_db) {
  // The formula alone would give 0.00001 at -10000, so true silence needs its own case. For
  // comparison, -2000 gives 0.1.
  if (hundredths_db <= MIXER_VOLUME_MIN) return 0;
  return float(std::pow(10.0, double(hundredths_db) / 2000.0));
}

}  // namespace

struct mixer_voice {
  std::vector<int16_t> samples;
  int channels = 1;
  uint64_t frames = 0;
  uint64_t end = 0;  // frames in fixed point

  int volume = 0;
  int pan = 0;
  uint32_t frequency = 0;
  float left = 1, right = 1;

  bool playing = false;
  bool looping = false;
  // Stays below end between calls, so its whole part is a valid frame index when Mix starts.
  uint64_t position = 0;

  void UpdateGains() {
    const float gain = Attenuation(volume);
    // The pan law of a hardware sound buffer: only the side away from the pan is attenuated.
    left = gain * (pan > 0 ? Attenuation(-pan) : 1.0f);
    // At full volume, a pan of 600 leaves right at 1 and scales left by 10^(-0.3), about 0.5.
    right = gain * (pan < 0 ? Attenuation(pan) : 1.0f);
  }
};

mixer::mixer(int output_rate) : output_rate_(output_rate > 0 ? output_rate : 44100) {
  accumulator_.reserve(2 * 4096);
  playing_.reserve(64);
}

mixer::~mixer() = default;

mixer_voice* mixer::CreateVoice(std::vector<int16_t> samples, int channels, uint32_t frequency) {
  // At least one whole frame is required: Mix computes frames - 1 and takes positions modulo end.
  if ((channels != 1 && channels != 2) || samples.size() < size_t(channels)) return nullptr;
  auto voice = std::make_unique<mixer_voice>();
  voice->channels = channels;
  // Must be counted before samples is moved from. A trailing half frame is dropped: 5 stereo
  // samples make 2 frames.
  voice->frames = samples.size() / size_t(channels);
  voice->end = voice->frames << FRACTION_BITS;
  voice->samples = std::move(samples);
  voice->frequency = frequency;
  voice->UpdateGains();
  mixer_voice* raw = voice.get();
  std::lock_guard<std::mutex> hold(lock_);
  voices_.push_back(std::move(voice));
  return raw;
}

void mixer::SetVolume(mixer_voice* voice, int hundredths_db) {
  std::lock_guard<std::mutex> hold(lock_);
  voice->volume = std::clamp(hundredths_db, MIXER_VOLUME_MIN, 0);
  voice->UpdateGains();
}

void mixer::SetPan(mixer_voice* voice, int pan) {
  std::lock_guard<std::mutex> hold(lock_);
  voice->pan = std::clamp(pan, MIXER_PAN_LEFT, MIXER_PAN_RIGHT);
  voice->UpdateGains();
}

void mixer::SetFrequency(mixer_voice* voice, uint32_t hz) {
  std::lock_guard<std::mutex> hold(lock_);
  voice->frequency = hz;
}

int mixer::GetVolume(const mixer_voice* voice) const {
  std::lock_guard<std::mutex> hold(lock_);
  return voice->volume;
}

int mixer::GetPan(const mixer_voice* voice) const {
  std::lock_guard<std::mutex> hold(lock_);
  return voice->pan;
}

uint32_t mixer::GetFrequency(const mixer_voice* voice) const {
  std::lock_guard<std::mutex> hold(lock_);
  return voice->frequency;
}

void mixer::Play(mixer_voice* voice, bool loop) {
  std::lock_guard<std::mutex> hold(lock_);
  voice->looping = loop;
  // A voice already playing only has its looping flag changed; a second list entry would mix it
  // twice per call.
  if (!voice->playing) {
    voice->playing = true;
    playing_.push_back(voice);
  }
}

void mixer::Stop(mixer_voice* voice) {
  std::lock_guard<std::mutex> hold(lock_);
  // Past this check the voice is in playing_, so the find below succeeds; erasing end() would be
  // undefined.
  if (!voice->playing) return;
  voice->playing = false;
  playing_.erase(std::find(playing_.begin(), playing_.end(), voice));
}

void mixer::Rewind(mixer_voice* voice) {
  std::lock_guard<std::mutex> hold(lock_);
  voice->position = 0;
}

bool mixer::IsPlaying(const mixer_voice* voice) const {
  std::lock_guard<std::mutex> hold(lock_);
  return voice->playing;
}

bool mixer::IsLooping(const mixer_voice* voice) const {
  std::lock_guard<std::mutex> hold(lock_);
  return voice->playing && voice->looping;
}

void mixer::Mix(int16_t* out, int frames) {
  if (frames <= 0) return;
  std::lock_guard<std::mutex> hold(lock_);
  // Zeroes the sums; calls of up to 4096 frames fit the capacity reserved by the constructor and
  // do not allocate.
  accumulator_.assign(size_t(frames) * 2, 0.0f);
  float* acc = accumulator_.data();

  for (size_t v = 0; v < playing_.size();) {
    mixer_voice& voice = *playing_[v];
    // A 22050 Hz voice on a 44100 Hz output steps by 2^31, half a frame.
    const uint64_t step = uint64_t(double(voice.frequency) * FRACTION_ONE / output_rate_);
    const int16_t* s = voice.samples.data();
    const uint64_t last = voice.frames - 1;
    const bool stereo = voice.channels == 2;
    bool finished = false;
    uint64_t pos = voice.position;
    for (int f = 0; f < frames; ++f) {
      const uint64_t i = pos >> FRACTION_BITS;
      const float t = float(uint32_t(pos)) * float(1.0 / FRACTION_ONE);
      // The frame after the last is the first one again when looping, else the last held.
      const uint64_t j = i < last ? i + 1 : (voice.looping ? 0 : last);
      float l, r;
      if (stereo) {
        l = s[2 * i] + (s[2 * j] - s[2 * i]) * t;
        r = s[2 * i + 1] + (s[2 * j + 1] - s[2 * i + 1]) * t;
      } else {
        l = r = s[i] + (s[j] - s[i]) * t;
      }
      acc[2 * f] += l * voice.left;
      acc[2 * f + 1] += r * voice.right;
      pos += step;
      if (pos >= voice.end) {
        if (voice.looping) {
          // The remainder keeps the fractional overshoot, and also copes with a step longer than
          // the whole sound.
          pos %= voice.end;
        } else {
          finished = true;
          break;
        }
      }
    }
    if (finished) {
      voice.playing = false;
      voice.position = 0;
      // The last entry fills the gap, so v is not advanced and that voice is mixed next.
      playing_[v] = playing_.back();
      playing_.pop_back();
    } else {
      voice.position = pos;
      ++v;
    }
  }

  for (int k = 0; k < 2 * frames; ++k) {
    const float x = std::clamp(acc[k], -32768.0f, 32767.0f);
    // The cast truncates toward zero, so adding half with the sign of x rounds to nearest; 32767.5
    // still becomes 32767.
    out[k] = int16_t(x >= 0 ? x + 0.5f : x - 0.5f);
  }
}
