// Sound effects and music by file name. A call to zsoundPlay returns a sound id (2, 3, 4, ...;
// 0 means nothing plays) through which the caller stops the sound or changes its volume, pan and
// rate. There is no positional sound: callers work out volume and pan themselves.
//
// Every file is decoded whole (WAV through our RIFF reader, Ogg Vorbis through vorbisfile) into
// a buffer of the software mixer. A buffer whose sound has finished plays the next request for
// the same file; a file gets another buffer only when all of its buffers are busy, so it ends up
// with as many buffers as it ever had sounds playing at once. Buffers stay until shutdown.
//
// An id names the play request that returned it. When its buffer is taken by a later request the
// old id goes dead (every call with it does nothing), so a stale id can never stop or change a
// newer sound, and the id table holds at most one id per buffer.
//
// Volume is linear in [0, 1], scaled by the master volume and turned into hundredths of a decibel
// (every halving of the gain is -1000, 0 is silent at -9999); pan runs from -1 (left only) to 1
// (right only), attenuating only the far side; the rate is a ratio of the file's own, held to
// 100..100000 Hz. The change functions keep the values each sound was last given, so changing
// one control never moves the others.
//
// Main thread only; the mixer runs on the audio device's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// window is not needed here (kept for callers). With no_sound, or when no audio device can be
// opened (one log line says so), every call succeeds and plays nothing. False only for a second
// call, which changes nothing.
bool zsoundInit(void* window, bool no_sound);
// Closes the device and frees every buffer; ids start again from 2.
void zsoundShutdown();

void zsoundSetMasterVolume(float volume);

int zsoundPlay(const char* file, bool loop, float volume, float pan, float frequency_ratio);
// Plays the file silently and stops it, so that its buffer is ready.
int zsoundPreload(const char* file);
// Notes a file to preload later, when zsoundPreloadDeferred runs (a round's start); until then a
// first play loads it as zsoundPreload would.
void zsoundPreloadLater(const char* file);
// Preloads every file noted since the last call, each once.
void zsoundPreloadDeferred();
void zsoundStop(int id);
void zsoundStopAll();
void zsoundChange(int id, float volume, float pan, float frequency_ratio);
void zsoundChangeVolume(int id, float volume);
void zsoundChangePan(int id, float pan);
void zsoundChangeFreq(int id, float frequency_ratio);
// Null outputs are skipped. volume is the one last asked for; duration is the whole sound at its
// current rate. With sound off only duration is written (1.0); for a dead id nothing is.
void zsoundGetStats(int id, int* looping, float* volume, float* pan, float* frequency_ratio, float* duration);
bool zsoundIsPlaying(int id);

// The attenuation a volume gets with the current master volume, in hundredths of a decibel.
int zsoundVolumeToHundredthsDb(float volume);
// Buffers loaded for a file name (as passed to zsoundPlay).
int zsoundBufferCount(const char* file);

// Decoders over whole files in memory: interleaved 16-bit samples. False for anything that is
// not a playable sound; a decoding error midway keeps what came before it.
bool DecodeWavToSamples(const uint8_t* data, size_t size, std::vector<int16_t>* samples, int* channels,
                        int* rate, int* bits_per_sample, uint32_t* data_bytes);
bool DecodeOggToSamples(const uint8_t* data, size_t size, std::vector<int16_t>* samples, int* channels,
                        int* rate);
