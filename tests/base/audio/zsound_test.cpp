// The sound module through a real audio device: SDL's disk driver writes the mixed output to a
// file, which the tests read back.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/audio/zsound.h"
#include "sound_files.h"
#include "support/test_fixture.h"

namespace {

using namespace sound_files;

constexpr int RATE = 44100;
constexpr int16_t LEVEL = 10000;
constexpr int SHORT_FRAMES = 4410;  // 0.1 s

struct frame {
  int left, right;
};

class ZsoundTest : public VqTest {
 protected:
  void SetUp() override {
    VqTest::SetUp();
    output_ = DataPath("mix.raw");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", output_.c_str(), 1);
    ASSERT_TRUE(zsoundInit(nullptr, false)) << CapturedLog();
    short_ = DataPath("short.wav");
    ASSERT_TRUE(WriteFile(short_, SteadyWav(LEVEL, SHORT_FRAMES)));
    long_ = DataPath("long.wav");
    ASSERT_TRUE(WriteFile(long_, SteadyWav(LEVEL, RATE)));
  }
  void TearDown() override {
    zsoundShutdown();
    zsoundSetMasterVolume(1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    VqTest::TearDown();
  }

  std::vector<frame> Output(size_t from = 0) const {
    std::ifstream in(output_, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<frame> frames;
    for (size_t at = from * 4; at + 4 <= bytes.size(); at += 4) {
      int16_t l, r;
      memcpy(&l, &bytes[at], 2);
      memcpy(&r, &bytes[at + 2], 2);
      frames.push_back({l, r});
    }
    return frames;
  }
  size_t FramesWritten() const { return Output().size(); }

  template <class F>
  static bool WaitFor(F done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // Waits until the device has written this many more frames (its file is buffered).
  void WaitForFrames(size_t more) {
    const size_t target = FramesWritten() + more;
    ASSERT_TRUE(WaitFor([&] { return FramesWritten() >= target; }));
  }
  // The frames that carried sound, from a point in the output on.
  std::vector<frame> Sounding(size_t from) const {
    std::vector<frame> out;
    for (const frame& f : Output(from))
      if (f.left || f.right) out.push_back(f);
    return out;
  }

  std::string output_, short_, long_;
};

TEST_F(ZsoundTest, PlayedWavComesOutAtItsLevelAndPan) {
  struct level_case {
    float volume, pan;
    int left, right;
  };
  // -998 hundredths of a dB is 0.3170 of full scale; pan 0.5 takes 50 dB off the left side.
  const level_case cases[] = {
      {1, 0, 10000, 10000}, {0.5f, 0, 3170, 3170}, {1, 0.5f, 32, 10000}, {1, -1, 10000, 0}, {0.5f, 1, 0, 3170},
  };
  int expected_id = 2;
  for (const level_case& c : cases) {
    const size_t from = FramesWritten();
    const int id = zsoundPlay(short_.c_str(), false, c.volume, c.pan, 1);
    EXPECT_EQ(id, expected_id++);
    ASSERT_TRUE(WaitFor([&] { return !zsoundIsPlaying(id); }));
    WaitForFrames(8192);
    const std::vector<frame> sound = Sounding(from);
    EXPECT_NEAR(double(sound.size()), SHORT_FRAMES, 1) << c.volume << " " << c.pan;
    for (const frame& f : sound) {
      ASSERT_NEAR(f.left, c.left, 1) << c.volume << " " << c.pan;
      ASSERT_NEAR(f.right, c.right, 1) << c.volume << " " << c.pan;
    }
  }
  // One buffer served every request: each had finished before the next.
  EXPECT_EQ(zsoundBufferCount(short_.c_str()), 1);
}

TEST_F(ZsoundTest, ChangesKeepTheLevelAndStopSilences) {
  zsoundSetMasterVolume(0.5f);
  const int id = zsoundPlay(long_.c_str(), true, 1, 0, 1);
  ASSERT_NE(id, 0);
  // Changing pan or rate again and again must not lower the volume each time.
  for (int i = 0; i < 5; ++i) {
    zsoundChangePan(id, 0);
    zsoundChangeFreq(id, 1);
  }
  size_t from = FramesWritten() + 4096;
  WaitForFrames(12288);
  std::vector<frame> sound = Sounding(from);
  ASSERT_GT(sound.size(), 4000u);
  EXPECT_NEAR(sound.back().left, 3170, 1);
  EXPECT_NEAR(sound.back().right, 3170, 1);

  int looping = -1;
  float volume = -1;
  zsoundGetStats(id, &looping, &volume, nullptr, nullptr, nullptr);
  EXPECT_EQ(looping, 1);
  EXPECT_EQ(volume, 1.0f);

  zsoundStop(id);
  EXPECT_FALSE(zsoundIsPlaying(id));
  WaitForFrames(8192);
  from = FramesWritten();
  WaitForFrames(4096);
  EXPECT_TRUE(Sounding(from).empty());
  zsoundGetStats(id, &looping, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(looping, 0);
}

TEST_F(ZsoundTest, IdsAndBufferReuse) {
  const char* file = long_.c_str();
  const int a = zsoundPlay(file, true, 1, 0, 1);
  const int b = zsoundPlay(file, true, 1, 0, 1);
  const int c = zsoundPlay(file, true, 1, 0, 1);
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 3);
  EXPECT_EQ(c, 4);
  EXPECT_EQ(zsoundBufferCount(file), 3);

  // The middle buffer falls idle and serves the next request: no fourth buffer.
  zsoundStop(b);
  const int d = zsoundPlay(file, true, 1, 0, 1);
  EXPECT_EQ(d, 5);
  EXPECT_EQ(zsoundBufferCount(file), 3);

  // The old id lost its buffer to the newer sound: it no longer reaches it.
  zsoundStop(b);
  zsoundChangeVolume(b, 0);
  EXPECT_TRUE(zsoundIsPlaying(d));
  float volume = -1, duration = -1;
  zsoundGetStats(b, nullptr, &volume, nullptr, nullptr, &duration);
  EXPECT_EQ(volume, -1);
  EXPECT_EQ(duration, -1);
  zsoundGetStats(d, nullptr, &volume, nullptr, nullptr, &duration);
  EXPECT_EQ(volume, 1);
  EXPECT_FLOAT_EQ(duration, 1.0f);

  zsoundStopAll();
  for (int id : {a, c, d}) EXPECT_FALSE(zsoundIsPlaying(id)) << id;
  // A preloaded file is ready and silent; its buffer is reused by the next play.
  const int e = zsoundPreload(short_.c_str());
  EXPECT_FALSE(zsoundIsPlaying(e));
  EXPECT_NE(zsoundPlay(short_.c_str(), false, 1, 0, 1), 0);
  EXPECT_EQ(zsoundBufferCount(short_.c_str()), 1);
}

// Preloads put off to a round's start: until then a first play loads the file itself; afterwards
// every noted file has its one buffer, the same as a preload at once would give, and a file that
// cannot be loaded is said so in the log.
TEST_F(ZsoundTest, DeferredPreloadsGiveTheBuffersOfAnEagerPreload) {
  const std::string missing = DataPath("missing.wav");
  for (const std::string& f : {short_, long_, missing}) zsoundPreloadLater(f.c_str());
  for (const std::string& f : {short_, long_, missing}) EXPECT_EQ(zsoundBufferCount(f.c_str()), 0) << f;
  const int first = zsoundPlay(short_.c_str(), false, 1, 0, 1);
  EXPECT_NE(first, 0);
  zsoundStop(first);
  zsoundPreloadDeferred();
  EXPECT_EQ(zsoundBufferCount(short_.c_str()), 1);
  EXPECT_EQ(zsoundBufferCount(long_.c_str()), 1);
  EXPECT_EQ(zsoundBufferCount(missing.c_str()), 0);
  EXPECT_NE(CapturedLog().find("Cannot play \"" + missing + "\": the file cannot be loaded"), std::string::npos)
      << CapturedLog();
  const int eager = zsoundPreload(long_.c_str());
  EXPECT_EQ(zsoundBufferCount(long_.c_str()), 1);
  float duration = -1;
  zsoundGetStats(eager, nullptr, nullptr, nullptr, nullptr, &duration);
  EXPECT_FLOAT_EQ(duration, 1.0f);
  // Done once: a second call has nothing left to preload.
  zsoundPreloadDeferred();
  EXPECT_EQ(zsoundBufferCount(short_.c_str()), 1);
}

TEST_F(ZsoundTest, VolumeAndRateLimits) {
  struct volume_case {
    float master, volume;
    int hundredths;
  };
  const volume_case volumes[] = {{1, 0, -9999}, {1, 0.5f, -998}, {1, 1, 0}, {0, 1, -9999}, {0, 0.5f, -9999}};
  for (const volume_case& v : volumes) {
    zsoundSetMasterVolume(v.master);
    EXPECT_EQ(zsoundVolumeToHundredthsDb(v.volume), v.hundredths) << v.master << " " << v.volume;
  }
  zsoundSetMasterVolume(1);

  struct rate_case {
    float ratio;
    float applied;
    float duration;
  };
  const rate_case rates[] = {
      {1, 1, 0.1f}, {0.5f, 0.5f, 0.2f}, {1000, 100000.0f / RATE, 0.0441f}, {0.0001f, 100.0f / RATE, 44.1f},
  };
  const int id = zsoundPlay(short_.c_str(), true, 1, 0, 1);
  for (const rate_case& r : rates) {
    zsoundChangeFreq(id, r.ratio);
    float ratio = -1, duration = -1;
    zsoundGetStats(id, nullptr, nullptr, nullptr, &ratio, &duration);
    EXPECT_FLOAT_EQ(ratio, r.applied) << r.ratio;
    EXPECT_NEAR(duration, r.duration, 0.0001) << r.ratio;
  }
}

TEST_F(ZsoundTest, FileNamesAndBadFiles) {
  const std::string wav = SteadyWav(LEVEL, 100);
  ASSERT_TRUE(WriteFile(DataPath("upper.WAV"), wav));
  ASSERT_TRUE(WriteFile(DataPath("x.wav"), wav));
  ASSERT_TRUE(WriteFile(DataPath("X.wav"), wav));
  ASSERT_TRUE(WriteFile(DataPath("bad.wav"), "RIFF\x10\0\0\0WAVEfmt \x40\0\0\0"));
  ASSERT_TRUE(WriteFile(DataPath("noise.ogg"), std::string(5000, 'x')));
  ASSERT_TRUE(WriteFile(DataPath("tone.mp3"), wav));
  struct name_case {
    std::string file;
    bool plays;
  };
  const name_case cases[] = {
      {DataPath("upper.WAV"), true}, {DataPath("x.wav"), true},      {DataPath("X.wav"), true},
      {DataPath("bad.wav"), false},  {DataPath("noise.ogg"), false}, {DataPath("tone.mp3"), false},
      {DataPath("none.wav"), false}, {".wav", false},
  };
  for (const name_case& c : cases) EXPECT_EQ(zsoundPlay(c.file.c_str(), false, 1, 0, 1) != 0, c.plays) << c.file;
  EXPECT_EQ(zsoundPlay(nullptr, false, 1, 0, 1), 0);
  // Names that differ in case are different sounds with buffers of their own.
  EXPECT_EQ(zsoundBufferCount(DataPath("x.wav").c_str()), 1);
  EXPECT_EQ(zsoundBufferCount(DataPath("X.wav").c_str()), 1);
}

TEST_F(ZsoundTest, OggVorbisDecodesWholeAndStopsCleanlyWhenCut) {
  const std::string ogg = SineOgg(0.25, 22050, 440, 0.5f);
  ASSERT_FALSE(ogg.empty());
  ASSERT_TRUE(WriteFile(DataPath("tone.ogg"), ogg));
  const int id = zsoundPlay(DataPath("tone.ogg").c_str(), false, 1, 0, 1);
  ASSERT_NE(id, 0);
  float duration = 0, ratio = 0;
  zsoundGetStats(id, nullptr, nullptr, nullptr, &ratio, &duration);
  EXPECT_NEAR(duration, 0.25, 0.01);
  EXPECT_FLOAT_EQ(ratio, 1);

  std::vector<int16_t> whole, part;
  int channels = 0, rate = 0;
  ASSERT_TRUE(DecodeOggToSamples(reinterpret_cast<const uint8_t*>(ogg.data()), ogg.size(), &whole, &channels, &rate));
  EXPECT_EQ(channels, 1);
  EXPECT_EQ(rate, 22050);
  int peak = 0;
  for (int16_t s : whole) peak = std::max(peak, std::abs(int(s)));
  EXPECT_NEAR(peak, 16384, 1500);

  // Cut or damaged streams give what decoded before the damage, or nothing; never more.
  for (size_t cut : {ogg.size() / 2, ogg.size() - 7, size_t(60)}) {
    std::string bytes = ogg.substr(0, cut);
    part.clear();
    const bool ok = DecodeOggToSamples(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &part, &channels,
                                       &rate);
    if (ok) {
      EXPECT_LE(part.size(), whole.size()) << cut;
    }
  }
  std::string damaged = ogg;
  for (size_t i = ogg.size() / 2; i < ogg.size() / 2 + 64; ++i) damaged[i] = char(damaged[i] ^ 0x5A);
  part.clear();
  if (DecodeOggToSamples(reinterpret_cast<const uint8_t*>(damaged.data()), damaged.size(), &part, &channels, &rate)) {
    EXPECT_LE(part.size(), whole.size());
  }
}

// --mute and a machine without an audio device give the same silent sound module.
TEST_F(ZsoundTest, SoundOffHandsOutIdsAndPlaysNothing) {
  for (bool mute : {true, false}) {
    zsoundShutdown();
    EXPECT_EQ(zsoundPlay(short_.c_str(), false, 1, 0, 1), 0) << mute;  // not started: nothing
    if (!mute) setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    ClearCapturedLog();
    ASSERT_TRUE(zsoundInit(nullptr, mute)) << mute;
    const std::string log = CapturedLog();
    if (mute) {
      EXPECT_EQ(log.find("Sound is off"), std::string::npos) << log;
    } else {
      EXPECT_TRUE(MatchesPattern(log, "*Sound is off: no audio device (*)\n")) << log;
      EXPECT_EQ(log.find("Sound is off"), log.rfind("Sound is off")) << "one line: " << log;
    }
    EXPECT_FALSE(zsoundInit(nullptr, mute)) << mute;
    EXPECT_EQ(zsoundPlay(short_.c_str(), false, 1, 0, 1), 2) << mute;
    const int id = zsoundPlay(short_.c_str(), false, 1, 0, 1);
    EXPECT_EQ(id, 3) << mute;
    int looping = -7;
    float volume = -7, duration = -7;
    zsoundGetStats(id, &looping, &volume, nullptr, nullptr, &duration);
    EXPECT_EQ(duration, 1.0f) << mute;
    EXPECT_EQ(looping, -7) << mute;
    EXPECT_EQ(volume, -7) << mute;
    EXPECT_FALSE(zsoundIsPlaying(id)) << mute;
    EXPECT_EQ(zsoundBufferCount(short_.c_str()), 0) << mute;
  }
}

}  // namespace
