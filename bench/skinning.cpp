// Linear-blend skinning of a 24-bone character into the 32-byte interleaved records the drawing
// code uses, against a plain pass that reads the same vertex, influence and texture data once
// and writes the same records without any arithmetic: the memory-traffic bound. The ratio of
// the two says how far the skinning is from being limited by data movement.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "skeletal/coreanimation.h"
#include "skeletal/coremesh.h"
#include "skeletal/coremodel.h"
#include "skeletal/coreskeleton.h"
#include "skeletal/coretrack.h"
#include "skeletal/mesh.h"
#include "skeletal/mixer.h"
#include "skeletal/model.h"
#include "skeletal/physique.h"
#include "skeletal/submesh.h"

namespace {

constexpr int kBones = 24;

// A chain-and-branches skeleton; bone space is the inverse bind pose.
RigCoreSkeleton* Skeleton() {
  RigCoreSkeleton* s = new RigCoreSkeleton;
  for (int i = 0; i < kBones; ++i) {
    RigCoreBone* b = new RigCoreBone("bone" + std::to_string(i));
    b->setCoreSkeleton(s);
    const int parent = i == 0 ? -1 : (i < 8 ? i - 1 : (i % 8));
    b->setParentId(parent);
    b->setTranslation(RigVector(0.05f * (i % 3), 0.02f * (i % 5), i == 0 ? 1.0f : 0.12f));
    s->addCoreBone(b);
    if (parent >= 0) s->getCoreBone(parent)->addChildId(i);
  }
  s->calculateState();
  for (RigCoreBone* b : s->getVectorCoreBone()) {
    RigQuaternion r = b->getRotationAbsolute();
    r.conjugate();
    RigVector t = b->getTranslationAbsolute() * -1.0f;
    t *= r;
    b->setRotationBoneSpace(r);
    b->setTranslationBoneSpace(t);
  }
  return s;
}

// Every bone bends a little about its own axis over one second.
RigCoreAnimation* Bend() {
  RigCoreAnimation* a = new RigCoreAnimation;
  a->setDuration(1.0f);
  for (int bone = 0; bone < kBones; ++bone) {
    RigCoreTrack* t = new RigCoreTrack;
    t->setCoreBoneId(bone);
    for (int k = 0; k <= 10; ++k) {
      RigCoreKeyframe* key = new RigCoreKeyframe;
      key->setTime(k * 0.1f);
      const float angle = 0.3f * std::sin(k * 0.6f + bone);
      key->setTranslation(RigVector(0.05f * (bone % 3), 0.02f * (bone % 5), bone == 0 ? 1.0f : 0.12f));
      key->setRotation(RigQuaternion(std::sin(angle / 2), 0, 0, std::cos(angle / 2)));
      t->addCoreKeyframe(key);
    }
    a->addCoreTrack(t);
  }
  return a;
}

// One submesh of `vertices` vertices with 1 to 4 influences each (2.5 on average) and one map.
RigCoreMesh* Body(int vertices) {
  RigCoreSubmesh* s = new RigCoreSubmesh;
  const int faces = vertices * 2 - 4 > 0 ? vertices * 2 - 4 : 0;
  s->reserve(vertices, 1, faces, 0);
  for (int v = 0; v < vertices; ++v) {
    RigCoreSubmesh::Vertex vertex;
    vertex.position = RigVector(std::sin(v * 0.01f), std::cos(v * 0.013f), 1.8f * v / vertices);
    vertex.normal = RigVector(std::sin(v * 0.01f), std::cos(v * 0.01f), 0.0f);
    const int count = 1 + v % 4;
    for (int i = 0; i < count; ++i) vertex.vectorInfluence.push_back({(v / 7 + i * 5) % kBones, 1.0f / count});
    s->setVertex(v, vertex);
    s->setTextureCoordinate(v, 0, {float(v % 256) / 256.0f, float(v / 256) / 256.0f});
  }
  for (int f = 0; f < faces; ++f) s->setFace(f, RigCoreSubmesh::Face{{f / 2, f / 2 + 1, f / 2 + 2}});
  RigCoreMesh* m = new RigCoreMesh;
  m->addCoreSubmesh(s);
  return m;
}

struct Character {
  explicit Character(int vertices) : core("bench") {
    core.setCoreSkeleton(Skeleton());
    core.addCoreAnimation(Bend());
    core.addCoreMesh(Body(vertices));
    model = std::make_unique<RigModel>(&core);
    model->attachMesh(0);
    model->getMixer()->blendCycle(0, 1.0f, 0.0f, 0);
    model->update(0.37f, nullptr);
  }
  RigSubmesh* Sub() { return model->getMesh(0)->getSubmesh(0); }
  RigCoreModel core;
  std::unique_ptr<RigModel> model;
};

void Counters(benchmark::State& state, int vertices, int influences) {
  state.SetItemsProcessed(state.iterations() * vertices);
  state.counters["influences/s"] =
      benchmark::Counter(double(state.iterations()) * influences, benchmark::Counter::kIsRate);
}

int InfluenceCount(RigSubmesh* s) {
  int n = 0;
  for (const auto& v : s->getCoreSubmesh()->getVectorVertex()) n += int(v.vectorInfluence.size());
  return n;
}

void BM_Skinning(benchmark::State& state) {
  Character c(int(state.range(0)));
  RigSubmesh* sub = c.Sub();
  std::vector<float> out(size_t(sub->getVertexCount()) * 8);
  RigPhysique* physique = c.model->getPhysique();
  for (auto _ : state) {
    physique->calculateVerticesNormalsAndTexCoords(sub, out.data(), 32, 1);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  Counters(state, sub->getVertexCount(), InfluenceCount(sub));
}

// Reads every field the skinning reads (position, normal, each influence's bone id and weight,
// the texture pair) and writes the same 32-byte records, with no transform.
void BM_ReadOnceBound(benchmark::State& state) {
  Character c(int(state.range(0)));
  RigSubmesh* sub = c.Sub();
  const auto& vertices = sub->getCoreSubmesh()->getVectorVertex();
  const auto& uv = sub->getCoreSubmesh()->getVectorVectorTextureCoordinate()[0];
  std::vector<float> out(size_t(sub->getVertexCount()) * 8);
  for (auto _ : state) {
    float* o = out.data();
    for (std::size_t v = 0; v < vertices.size(); ++v, o += 8) {
      const auto& vertex = vertices[v];
      float w = 0.0f;
      int bones = 0;
      for (const auto& in : vertex.vectorInfluence) {
        w += in.weight;
        bones += in.boneId;
      }
      o[0] = vertex.position.x;
      o[1] = vertex.position.y;
      o[2] = vertex.position.z + w;
      o[3] = vertex.normal.x;
      o[4] = vertex.normal.y;
      o[5] = vertex.normal.z + float(bones);
      o[6] = uv[v].u;
      o[7] = uv[v].v;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  Counters(state, sub->getVertexCount(), InfluenceCount(sub));
}

}  // namespace

// 6000 vertices is a game character; 250000 no longer fits in the caches.
BENCHMARK(BM_Skinning)->Arg(6000)->Arg(250000);
BENCHMARK(BM_ReadOnceBound)->Arg(6000)->Arg(250000);
BENCHMARK_MAIN();
