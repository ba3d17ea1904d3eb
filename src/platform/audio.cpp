// SDL2 audio device opened with a callback; SDL converts our rate and format to whatever the
// hardware wants, so the rate asked for is the rate we mix at.
#include "platform/audio.h"

#include <SDL.h>

namespace platform {

namespace {

SDL_AudioDeviceID Device = 0;
audio_fill Fill = nullptr;
void* FillUser = nullptr;

void Callback(void*, Uint8* stream, int bytes) {
  Fill(FillUser, reinterpret_cast<int16_t*>(stream), bytes / int(2 * sizeof(int16_t)));
}

}  // namespace

bool OpenAudio(int rate, int period_frames, audio_fill fill, void* user, audio_format* got, const char** error) {
  const char* dummy;
  if (!error) error = &dummy;
  if (Device || !fill) {
    *error = Device ? "audio already open" : "no fill function";
    return false;
  }
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    *error = SDL_GetError();
    return false;
  }
  SDL_AudioSpec want{}, have{};
  want.freq = rate;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = Uint16(period_frames);
  want.callback = &Callback;
  Fill = fill;
  FillUser = user;
  Device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
  if (!Device) {
    *error = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  if (got) {
    got->rate = have.freq;
    got->period_frames = have.samples;
  }
  SDL_PauseAudioDevice(Device, 0);
  return true;
}

void CloseAudio() {
  if (!Device) return;
  SDL_CloseAudioDevice(Device);
  Device = 0;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

}  // namespace platform
