/*
 * Plays sound files through the voices of a mixer and tracks them in two tables. SoundFileTable
 * leads from a file name to a linked list of entries and owns them; SoundIdTable leads from the
 * text of a current id to the same entries and only borrows them. A play request takes an idle
 * entry from the file's list, or else decodes the file and appends a new entry, and then goes
 * through Start. Later calls find the entry by its id. Entries exist only while Mixer does, so a
 * successful lookup is what permits a call to use Mixer.
 */
#include "base/audio/zsound.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/assert.h"
#include "base/audio/mixer.h"
#include "base/audio/zsound_hashtable.h"
#include "base/fileutils.h"
#include "base/log.h"
#include "base/profiler.h"
#include "platform/audio.h"

namespace {

// One buffer of the mixer, in the list of buffers loaded from the same file.
struct zsound_entry {
  // New entries are appended at the tail, so the head stored in SoundFileTable never has to be
  // rewritten.
  zsound_entry* next = nullptr;
  mixer_voice* buffer = nullptr;  // null when it could not be made
  int32_t size = 0;               // bytes of sound data as the file had them
  int32_t sample_rate = 0;
  int32_t bits_per_sample = 0;
  int32_t channels = 0;
  int id = 0;  // the play request that holds the buffer now; 0 before the first
  bool loop = false;
  float volume = 1, pan = 0, frequency_ratio = 1;  // as last asked
};

constexpr int OUTPUT_RATE = 44100;
// At the requested 44100 Hz, one period of 512 frames lasts about 11.6 ms.
constexpr int PERIOD_FRAMES = 512;
// 268435456 bytes, which still fits the int32_t size of an entry.
constexpr int32_t MAX_SOUND_BYTES = 256 << 20;
constexpr int FREQUENCY_MIN = 100;
constexpr int FREQUENCY_MAX = 100000;
// 1000 / log10(2): each halving of the gain is -10 dB.
constexpr double HUNDREDTHS_PER_DECADE = 3321.928024291992;

// Keyed by the name exactly as passed, so two spellings of one path get separate lists.
zsound_hashtable SoundFileTable(64);
zsound_hashtable SoundIdTable(64);
float MasterVolume = 1.0f;
// The gain heard as silence: one single-precision step above 1/1024.
const float VolumeFloor = std::pow(10.0f, -3.0103f);
int SoundReady = 0;
bool SoundOff = false;
int NextSoundID = 1;
mixer* Mixer = nullptr;
std::vector<std::string> DeferredPreloads;

// The device hands back the user pointer given to OpenAudio, which is Mixer, so the mixer has to
// outlive the open device.
void MixInto(void* user, int16_t* out, int frames) { static_cast<mixer*>(user)->Mix(out, frames); }

// Sixteen characters hold any 32-bit id: the longest text, -2147483648, takes 11 and the NUL.
void IdText(int id, char (&text)[16]) { snprintf(text, sizeof text, "%d", id); }

// Null for 0, for an id that was never given out and for one whose entry has since taken a newer
// id.
zsound_entry* EntryOf(int id) {
  if (id == 0) return nullptr;
  char key[16];
  IdText(id, key);
  return static_cast<zsound_entry*>(SoundIdTable.getP(key));
}

// The entry now answers to a new id; the one it answered to before is dead.
int TakeId(zsound_entry* entry) {
  const int id = ++NextSoundID;
  char key[16];
  // The old key has to go while entry->id still holds it; left in the table, it would let a stale
  // id reach the new sound.
  if (entry->id) {
    IdText(entry->id, key);
    SoundIdTable.remove(key);
  }
  entry->id = id;
  IdText(id, key);
  SoundIdTable.putP(key, entry);
  return id;
}

// At 22050 Hz a ratio of 1.5 gives 33075, while 0.001 gives 22.05 and is raised to 100. The bounds
// come before the cast, so the value fits a uint32_t.
uint32_t FrequencyFor(const zsound_entry* entry, float ratio) {
  double hz = double(entry->sample_rate) * double(ratio);
  if (!(hz >= FREQUENCY_MIN)) hz = FREQUENCY_MIN;  // also a ratio that is not a number
  if (hz > FREQUENCY_MAX) hz = FREQUENCY_MAX;
  return uint32_t(hz);
}

// A pan of 0.25 becomes 2500. NaN becomes the centre, and the clamp precedes the cast because
// converting an out-of-range float to int is undefined.
int PanFor(float pan) {
  float p = pan * 10000.0f;
  if (!(p == p)) p = 0;
  return int(std::clamp(p, -10000.0f, 10000.0f));
}

// The requested values are stored unclamped, even without a buffer; only what goes to the mixer is
// converted and limited. The volume is worked out with the master volume of that moment, so a call
// that changes only the pan also brings in a new master volume.
void Apply(zsound_entry* entry, float volume, float pan, float frequency_ratio) {
  entry->volume = volume;
  entry->pan = pan;
  entry->frequency_ratio = frequency_ratio;
  if (!entry->buffer) return;
  Mixer->SetVolume(entry->buffer, zsoundVolumeToHundredthsDb(volume));
  Mixer->SetPan(entry->buffer, PanFor(pan));
  Mixer->SetFrequency(entry->buffer, FrequencyFor(entry, frequency_ratio));
}

// The settings go in before Play, so that a reused voice does not begin with the previous
// request's volume, pan and rate.
int Start(zsound_entry* entry, bool loop, float volume, float pan, float frequency_ratio) {
  Apply(entry, volume, pan, frequency_ratio);
  entry->loop = loop;
  if (entry->buffer) Mixer->Play(entry->buffer, loop);
  return TakeId(entry);
}

// The type comes from the last four characters, letter case aside; a name needs one more.
bool EndsWith(const char* file, const char* ending) {
  const size_t n = strlen(file);
  if (n < 5) return false;
  // Only the name is lowered, so ending must be four characters in lower case.
  for (size_t i = 0; i < 4; ++i) {
    char c = file[n - 4 + i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != ending[i]) return false;
  }
  return true;
}

// For WAV, bytes counts the data in the file's own sample width, not the memory of samples: 1000
// bytes of 8-bit mono become 1000 samples, which take 2000 bytes.
struct decoded {
  std::vector<int16_t> samples;
  int channels = 0, rate = 0, bits = 16;
  uint32_t bytes = 0;
};

bool LoadWAV(const char* file, decoded* out) {
  PROF_ZONE("LoadWAV");
  uint32_t length = 0;
  uint8_t* data = LoadFile(file, &length);
  if (!data) {
    LogPrintf(0, "Cannot play \"%s\": the file cannot be loaded\n", file);
    return false;
  }
  const bool ok = DecodeWavToSamples(data, length, &out->samples, &out->channels, &out->rate, &out->bits, &out->bytes);
  // The decoder copies the sound into samples, so the file memory can go here whether or not
  // decoding succeeded.
  ReleaseFile(data);
  if (!ok) LogPrintf(0, "Cannot play \"%s\": not a PCM WAV file of 8 or 16 bits, mono or stereo\n", file);
  return ok;
}

bool LoadOGG(const char* file, decoded* out) {
  PROF_ZONE("LoadOGG");
  uint32_t length = 0;
  uint8_t* data = LoadFile(file, &length);
  if (!data) {
    LogPrintf(0, "Cannot play \"%s\": the file cannot be loaded\n", file);
    return false;
  }
  const bool ok = DecodeOggToSamples(data, length, &out->samples, &out->channels, &out->rate);
  ReleaseFile(data);
  if (!ok) {
    LogPrintf(0, "Cannot play \"%s\": not an Ogg Vorbis file of one or two channels\n", file);
    return false;
  }
  out->bits = 16;
  out->bytes = uint32_t(std::min<size_t>(out->samples.size() * 2, size_t(MAX_SOUND_BYTES)));
  return true;
}

void FreeEntries() {
  // This walks slots, and getP gives null for an empty one. The file lists reach each entry once;
  // the id table points to the same entries, so deleting through it as well would free them twice.
  for (int i = 0; i < SoundFileTable.size(); ++i) {
    auto* entry = static_cast<zsound_entry*>(SoundFileTable.getP(i));
    while (entry) {
      zsound_entry* next = entry->next;
      delete entry;
      entry = next;
    }
  }
  SoundFileTable.reset();
  SoundIdTable.reset();
}

}  // namespace

int zsoundVolumeToHundredthsDb(float volume) {
  const float v = MasterVolume * volume;
  // Maps 0..1 onto VolumeFloor..1. A product of 0.5 gives a gain of about 0.50049 and a result of
  // -998; a product of 1 gives 0.
  float g = v + (1.0f - v) * VolumeFloor;
  // The negated test also sends NaN to the floor.
  if (!(g >= VolumeFloor)) g = VolumeFloor;
  g = std::min(g, 1.0f);
  const double db = double(std::log10(g)) * HUNDREDTHS_PER_DECADE;
  return std::clamp(int(db), -10000, 0);
}

bool zsoundInit(void*, bool no_sound) {
  PROF_ZONE("zsoundInit");
  if (SoundReady) return false;
  if (no_sound) {
    SoundOff = true;
    SoundReady = 1;
    return true;
  }
  platform::audio_format got;
  const char* error = nullptr;
  Mixer = new mixer(OUTPUT_RATE);
  if (!platform::OpenAudio(OUTPUT_RATE, PERIOD_FRAMES, &MixInto, Mixer, &got, &error)) {
    // A machine without sound still runs the game: the rest of the program sees what --mute gives.
    LogPrintf(0, "Sound is off: no audio device (%s)\n", error ? error : "unknown");
    delete Mixer;
    Mixer = nullptr;
    SoundOff = true;
    SoundReady = 1;
    return true;
  }
  SoundReady = 1;
  return true;
}

void zsoundShutdown() {
  if (Mixer) {
    // The device closes first because its callback works on Mixer; only then may the entries and
    // the mixer be freed. With sound off there is no mixer, and both tables are empty.
    platform::CloseAudio();
    FreeEntries();
    delete Mixer;
    Mixer = nullptr;
  }
  DeferredPreloads.clear();
  SoundReady = 0;
  SoundOff = false;
  // The master volume is not reset, so it carries over to the next zsoundInit.
  NextSoundID = 1;
}

void zsoundSetMasterVolume(float vol) {
  ASSERT((vol >= 0) && (vol <= 1));
  // Only stored here: a sound already playing keeps its level until its next change call.
  MasterVolume = vol;
}

int zsoundPlay(const char* file, bool loop, float volume, float pan, float frequency_ratio) {
  PROF_ZONE("zsoundPlay");
  if (!SoundReady || !file) return 0;
  // The file is not looked at, so even a missing one gets a fresh nonzero id.
  if (SoundOff) return ++NextSoundID;

  auto* first = static_cast<zsound_entry*>(SoundFileTable.getP(file));
  zsound_entry* last = nullptr;
  // Takes the first entry that is idle or has no buffer. The second case keeps a file whose voice
  // could not be made from being decoded again for each request. When none qualifies, last is left
  // at the tail of the list.
  for (zsound_entry* entry = first; entry; entry = entry->next) {
    last = entry;
    if (!entry->buffer || !Mixer->IsPlaying(entry->buffer)) {
      PROF_ZONE("zsoundPlay_found");
      return Start(entry, loop, volume, pan, frequency_ratio);
    }
  }

  decoded sound;
  if (EndsWith(file, ".wav")) {
    PROF_ZONE("zsoundPlay_wav");
    if (!LoadWAV(file, &sound)) return 0;
  } else if (EndsWith(file, ".ogg")) {
    PROF_ZONE("zsoundPlay_ogg");
    if (!LoadOGG(file, &sound)) return 0;
  } else {
    return 0;
  }

  auto* entry = new zsound_entry;
  entry->size = int32_t(std::min<uint32_t>(sound.bytes, uint32_t(MAX_SOUND_BYTES)));
  entry->sample_rate = sound.rate;
  entry->bits_per_sample = sound.bits;
  entry->channels = sound.channels;
  if (last)
    last->next = entry;
  else
    SoundFileTable.putP(file, entry);

  {
    PROF_ZONE("zsoundPlay_dx");
    if (sound.bytes > uint32_t(MAX_SOUND_BYTES)) sound.samples.clear();
    entry->buffer = Mixer->CreateVoice(std::move(sound.samples), sound.channels, uint32_t(sound.rate));
  }
  if (!entry->buffer) {
    ASSERT_MESSAGE(entry->buffer, "CreateSoundBuffer failed on \"%s\" with result: 0x%08x", file,
                   unsigned(sound.bytes));
    return 0;
  }
  return Start(entry, loop, volume, pan, frequency_ratio);
}

int zsoundPreload(const char* file) {
  PROF_ZONE("zsoundPreload");
  // Volume 0 keeps the brief start silent, and the volume returns to 1 only after the stop; raised
  // earlier, it could be heard. If the play fails, id is 0 and the next two calls do nothing.
  const int id = zsoundPlay(file, false, 0, 0, 1);
  zsoundStop(id);
  zsoundChangeVolume(id, 1);
  return id;
}

void zsoundPreloadLater(const char* file) {
  if (file) DeferredPreloads.emplace_back(file);
}

void zsoundPreloadDeferred() {
  PROF_ZONE("zsoundPreloadDeferred");
  std::vector<std::string> files;
  // Swapping empties the shared list before the loop, so the next call sees only names noted after
  // this point.
  files.swap(DeferredPreloads);
  for (const std::string& file : files) {
    // A file already played has its buffer; preloading it again would only take that buffer's id.
    if (!SoundOff && SoundFileTable.getP(file.c_str())) continue;
    zsoundPreload(file.c_str());
  }
}

void zsoundStop(int id) {
  PROF_ZONE("zsoundStop");
  if (SoundOff) return;
  zsound_entry* entry = EntryOf(id);
  if (!entry || !entry->buffer) return;
  // The id stays in the table after a stop and remains usable until another request takes the
  // entry.
  Mixer->Stop(entry->buffer);
  Mixer->Rewind(entry->buffer);
}

void zsoundStopAll() {
  PROF_ZONE("zsoundStopAll");
  if (SoundOff) return;
  // An entry holds at most one id, so this walk reaches it once.
  for (int i = 0; i < SoundIdTable.size(); ++i) {
    auto* entry = static_cast<zsound_entry*>(SoundIdTable.getP(i));
    if (!entry || !entry->buffer) continue;
    Mixer->Stop(entry->buffer);
    Mixer->Rewind(entry->buffer);
  }
}

void zsoundChange(int id, float volume, float pan, float frequency_ratio) {
  PROF_ZONE("zsoundChange");
  if (SoundOff) return;
  if (zsound_entry* entry = EntryOf(id)) Apply(entry, volume, pan, frequency_ratio);
}

void zsoundChangeVolume(int id, float volume) {
  PROF_ZONE("zsoundChangeVolume");
  if (SoundOff) return;
  if (zsound_entry* entry = EntryOf(id)) Apply(entry, volume, entry->pan, entry->frequency_ratio);
}

void zsoundChangePan(int id, float pan) {
  PROF_ZONE("zsoundChangePan");
  if (SoundOff) return;
  if (zsound_entry* entry = EntryOf(id)) Apply(entry, entry->volume, pan, entry->frequency_ratio);
}

void zsoundChangeFreq(int id, float frequency_ratio) {
  PROF_ZONE("zsoundChangeFreq");
  if (SoundOff) return;
  if (zsound_entry* entry = EntryOf(id)) Apply(entry, entry->volume, entry->pan, frequency_ratio);
}

void zsoundGetStats(int id, int* looping, float* volume, float* pan, float* frequency_ratio, float* duration) {
  PROF_ZONE("zsoundGetStats");
  if (SoundOff) {
    if (duration) *duration = 1.0f;
    return;
  }
  zsound_entry* entry = EntryOf(id);
  if (!entry || !entry->buffer) return;
  const uint32_t hz = Mixer->GetFrequency(entry->buffer);
  if (looping) *looping = Mixer->IsLooping(entry->buffer) ? 1 : 0;
  if (volume) *volume = entry->volume;
  if (pan) *pan = float(Mixer->GetPan(entry->buffer)) / 10000.0f;
  if (frequency_ratio) *frequency_ratio = float(hz) / float(entry->sample_rate);
  if (duration) {
    // The stored size matches the file's sample width: 176400 bytes of 16-bit stereo, at 4 bytes a
    // frame, are 44100 frames, which last 1.0 s at 44100 Hz and 0.5 s at 88200.
    const int32_t frame_bytes = entry->bits_per_sample / 8 * entry->channels;
    *duration = frame_bytes > 0 && hz ? float(double(entry->size / frame_bytes) / hz) : 0.0f;
  }
}

bool zsoundIsPlaying(int id) {
  if (SoundOff) return false;
  zsound_entry* entry = EntryOf(id);
  return entry && entry->buffer && Mixer->IsPlaying(entry->buffer);
}

int zsoundBufferCount(const char* file) {
  if (!file) return 0;
  int n = 0;
  for (auto* e = static_cast<zsound_entry*>(SoundFileTable.getP(file)); e; e = e->next) ++n;
  return n;
}
