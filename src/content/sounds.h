// Synthesised sounds: every file the game's sound table and its other callers name, made from
// tones, noise, filters and envelopes with fixed seeds. WAV files are 16-bit PCM; Ogg files are
// Vorbis from libvorbisenc with a fixed stream serial number, so every build writes the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace content {

constexpr int SoundRate = 22050;

struct sound_file {
  std::string path;  // below content/sounds/, exact case
  std::vector<float> (*make)();
};

const std::vector<sound_file>& SoundFiles();

// Encoders: false with *error when the file cannot be written.
bool WriteWav(const std::string& filename, const std::vector<float>& samples, std::string* error);
bool WriteOgg(const std::string& filename, const std::vector<float>& samples, std::string* error);

}  // namespace content
