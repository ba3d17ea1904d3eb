// The per-frame animation cost of a cast: 24 characters of 24 bones, each playing three
// animations (a foreground cycle, the background base cycle and one action), through
// RigModel::update at 60 frames a second. The time is one frame of the whole cast; the counters
// give character updates and tracks sampled per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "skeletal/coreanimation.h"
#include "skeletal/coremodel.h"
#include "skeletal/coreskeleton.h"
#include "skeletal/coretrack.h"
#include "skeletal/mixer.h"
#include "skeletal/model.h"

namespace {

constexpr int kBones = 24;
constexpr int kCharacters = 24;
constexpr int kAnimations = 3;

RigCoreSkeleton* Skeleton() {
  RigCoreSkeleton* s = new RigCoreSkeleton;
  for (int i = 0; i < kBones; ++i) {
    RigCoreBone* b = new RigCoreBone("bone" + std::to_string(i));
    b->setCoreSkeleton(s);
    const int parent = i == 0 ? -1 : (i < 8 ? i - 1 : (i % 8));
    b->setParentId(parent);
    b->setTranslation(RigVector(0.0f, 0.0f, 0.12f));
    s->addCoreBone(b);
    if (parent >= 0) s->getCoreBone(parent)->addChildId(i);
  }
  s->calculateState();
  return s;
}

// 30 keys a second on every bone, two events per clip.
RigCoreAnimation* Clip(float duration, int seed) {
  RigCoreAnimation* a = new RigCoreAnimation;
  a->setDuration(duration);
  const int keys = int(duration * 30.0f);
  for (int bone = 0; bone < kBones; ++bone) {
    RigCoreTrack* t = new RigCoreTrack;
    t->setCoreBoneId(bone);
    for (int k = 0; k <= keys; ++k) {
      RigCoreKeyframe* key = new RigCoreKeyframe;
      key->setTime(duration * k / keys);
      const float angle = 0.4f * std::sin(k * 0.2f + bone + seed);
      key->setTranslation(RigVector(0.0f, 0.01f * std::cos(k * 0.3f), 0.12f));
      key->setRotation(RigQuaternion(0, std::sin(angle / 2), 0, std::cos(angle / 2)));
      t->addCoreKeyframe(key);
    }
    if (bone == 3) {
      t->events.push_back({t, bone, duration * 0.25f, 0, 1});
      t->events.push_back({t, bone, duration * 0.75f, 0, 2});
    }
    a->addCoreTrack(t);
  }
  return a;
}

void BM_MixerUpdate(benchmark::State& state) {
  RigCoreModel core("cast");
  core.setCoreSkeleton(Skeleton());
  const int walk = core.addCoreAnimation(Clip(1.0f, 1));
  const int base = core.addCoreAnimation(Clip(2.0f, 2));
  const int wave = core.addCoreAnimation(Clip(3.0f, 3));

  std::vector<std::unique_ptr<RigModel>> cast;
  for (int i = 0; i < kCharacters; ++i) {
    auto m = std::make_unique<RigModel>(&core);
    RigMixer* mixer = m->getMixer();
    mixer->blendCycle(base, 1.0f, 0.0f, 1);
    mixer->setGroupBackground(true, 1);
    mixer->blendCycle(walk, 0.8f, 0.2f, 0);
    cast.push_back(std::move(m));
  }
  std::vector<std::uint32_t> actions(kCharacters, 0);
  std::vector<RigAnimationEvent> events;
  events.reserve(256);
  const float dt = 1.0f / 60.0f;

  for (auto _ : state) {
    for (int i = 0; i < kCharacters; ++i) {
      RigMixer* mixer = cast[i]->getMixer();
      // Keep one action playing, restarting it when it has ended.
      if (actions[i] == 0 || mixer->findAction(actions[i]) == nullptr) {
        actions[i] = RigMixer::kDrawInstanceId;
        mixer->executeAction(wave, actions[i], 0.3f, 0.3f, 1.0f, false);
      }
      cast[i]->update(dt, &events);
    }
    events.clear();
  }
  const double tracks = double(kCharacters) * kAnimations * kBones;
  state.counters["tracks/s"] = benchmark::Counter(double(state.iterations()) * tracks, benchmark::Counter::kIsRate);
  state.counters["characters/s"] =
      benchmark::Counter(double(state.iterations()) * kCharacters, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_MixerUpdate)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
