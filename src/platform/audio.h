// The sound device: one SDL2 audio stream of 16-bit stereo frames, filled by a callback on the
// device's own thread. Stands in for DirectSound's primary buffer; mixing is ours (base/audio),
// so the device only ever sees finished frames at the rate asked for (converted for the hardware
// when needed). No capture, no device choice (the default one).
#pragma once

#include <cstdint>

namespace platform {

// Called on the device's thread for frames stereo frames (left, right interleaved).
using audio_fill = void (*)(void* user, int16_t* out, int frames);

struct audio_format {
  int rate = 0;           // frames per second
  int period_frames = 0;  // frames per callback
};

// Opens the default device and starts it. False when there is no usable device (the reason goes
// to *error, a static or library-owned text). One device at a time.
bool OpenAudio(int rate, int period_frames, audio_fill fill, void* user, audio_format* got, const char** error);
// Stops the callback (it has returned when this does) and closes the device.
void CloseAudio();

}  // namespace platform
