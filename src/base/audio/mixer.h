// The software mixer behind the sound module. Each voice is a whole decoded sound held in memory,
// with the controls of a static hardware-style sound buffer: attenuation in hundredths of a
// decibel (-10000 silent .. 0 full), pan as the attenuation of the far side (-10000 left only ..
// +10000 right only), playback rate in Hz, play (once or looping), stop, position.
//
// Mix runs on the audio device's thread and adds every playing voice into stereo 16-bit output,
// stepping through each sound at its rate over the output rate with linear interpolation. A voice
// that plays once stops by itself at its end and rewinds, so playing it again starts over. One
// lock guards the voices; the controls take it only for a few stores.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

constexpr int MIXER_VOLUME_MIN = -10000;
constexpr int MIXER_PAN_LEFT = -10000;
constexpr int MIXER_PAN_RIGHT = 10000;

struct mixer_voice;

class mixer {
 public:
  explicit mixer(int output_rate);
  ~mixer();

  // Takes interleaved 16-bit frames of 1 or 2 channels; null when there is nothing to play.
  mixer_voice* CreateVoice(std::vector<int16_t> samples, int channels, uint32_t frequency);

  void SetVolume(mixer_voice* voice, int hundredths_db);
  void SetPan(mixer_voice* voice, int pan);
  void SetFrequency(mixer_voice* voice, uint32_t hz);
  int GetVolume(const mixer_voice* voice) const;
  int GetPan(const mixer_voice* voice) const;
  uint32_t GetFrequency(const mixer_voice* voice) const;

  // Starts from the current position (the start, unless stopped midway and not rewound).
  void Play(mixer_voice* voice, bool loop);
  void Stop(mixer_voice* voice);
  void Rewind(mixer_voice* voice);
  bool IsPlaying(const mixer_voice* voice) const;
  bool IsLooping(const mixer_voice* voice) const;

  // Fills frames stereo frames (left, right) with the sum of the playing voices.
  void Mix(int16_t* out, int frames);
  int OutputRate() const { return output_rate_; }

 private:
  const int output_rate_;
  mutable std::mutex lock_;
  std::vector<std::unique_ptr<mixer_voice>> voices_;
  std::vector<mixer_voice*> playing_;  // the voices Mix walks
  std::vector<float> accumulator_;
};
