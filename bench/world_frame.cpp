// One frame of the practice party at the game window's size (1240 x 720) on an offscreen GL
// context, from the sniper's camera: the spy side's behaviour pass and character update, then the
// world as the frame draws it (clear, terrain, opaque objects, the mouse pick, translucent objects,
// the terrain's blended pass), waiting for the picture. The counter frame_vs_budget is the frame
// as a ratio to the 16.7 ms of 60 frames a second; cpu_all_threads_vs_budget is the CPU time of
// all threads (the renderer's included) per frame against the same budget, two cores' worth
// being 2.0. The label names the renderer and the window's multisample count. The content's roster is the whole party; the
// argument adds copies of its guests, drawn and animated but without behaviours, to reach the
// goal's 24 characters. The skinning of the characters (the CPU part of drawing them) and the
// behaviour pass are measured apart.
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cfloat>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/camera.h"
#include "content_party.h"
#include "frontend/hud.h"
#include "shell/game_init.h"
#include "object/subsystems/animation/animation_rigutils.h"
#include "object/subsystems/mesh/mesh.h"
#include "skeletal/coreanimation.h"
#include "skeletal/mixer.h"
#include "skeletal/model.h"
#include "world/cameras.h"
#include "world/render.h"

namespace {

constexpr int W = 1240, H = 720;
constexpr double kBudgetMs = 1000.0 / 60.0;
constexpr float kDt = 1.0f / 60.0f;

struct copy {
  object_system::object* object = nullptr;
  character::character_data* cd = nullptr;
};
std::vector<copy> Copies;
std::vector<character::character_data*> Cast;

// Copies of the roster's guests: the same models at their size, standing on open floor, playing a
// cycle.
void AddCopies(size_t n) {
  std::vector<character::character_data*> guests;
  for (character::character_data* c : Cast)
    if (c->Identity == character::PARTYGOER) guests.push_back(c);
  while (Copies.size() < n && !guests.empty()) {
    character::character_data* from = guests[Copies.size() % guests.size()];
    animation::animated_model* source = animation::GetSubsystem(from->Object);
    object_system::object* o = object_system::CreateObject(false);
    auto* am = new animation::animated_model(o);
    am->model = animation::MakeRigModelWithAllMeshes(source->model->getCoreModel(), false);
    am->model->scale = source->model->scale;
    am->AnimUIDToID = source->AnimUIDToID;
    if (!character::core_listens.empty()) {
      auto it = am->AnimUIDToID.find(character::core_listens[0]->uid);
      if (it != am->AnimUIDToID.end()) am->model->getMixer()->blendCycle(it->second, 1.0f, 0.0f, 0);
    }
    auto* cd = new character::character_data(o);
    cd->Identity = character::PARTYGOER;
    cd->roster_index = from->roster_index;
    o->Position = Level->GetRandomOpenPosition(0);
    o->Facing = float(Copies.size()) * 1.3f;
    o->Flags |= object_system::object::RENDER;
    Copies.push_back({o, cd});
  }
}

bool Party(size_t characters, std::string* why) {
  if (!bench_party::LoadContent(W, H, why)) return false;
  static level* parlour = nullptr;
  if (!parlour) {
    parlour = bench_party::FindLevel("Parlour");
    if (!parlour) {
      *why = "no Parlour level in the content";
      return false;
    }
    Cast = bench_party::StartRound(parlour, 7);
    if (animation::GetHighlightPath() == animation::HIGHLIGHT_ARB)
      HighlightFragmentShader = LoadARBProgram(GL_FRAGMENT_PROGRAM_ARB, "content/shaders/fragment/highlight.txt");
    GameState = PRACTICE_SNIPER;
    GameMode = MODE_SNIPER;
    CameraMode = SNIPER_CAMERA;
    ResetSniperCamera();
    SniperCameraTrackDistance = parlour->TrackLength() * 0.5f;
    Camera.SetViewport(W, H);
    for (int i = 0; i < 30; ++i) SimulateSniperCameraWith(0.5f, sniper_camera_input());
    glEnable(GL_CULL_FACE);
    glEnable(GL_NORMALIZE);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    // A few seconds in: the guests have found their groups and drinks.
    for (int f = 0; f < 10 * 60; ++f) bench_party::Frame(kDt);
  }
  if (characters > Cast.size()) AddCopies(characters - Cast.size());
  return true;
}

void Tick() {
  bench_party::Frame(kDt);
  for (const copy& c : Copies) animation::Update(animation::GetSubsystem(c.object), kDt);
}

// The world as the frame draws it, in its order.
void Draw(size_t copies) {
  glClearColor(0.25f, 0.25f, 0.25f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  Camera.LoadProjection();
  glMatrixMode(GL_MODELVIEW);
  const float dt = 0;
  Camera.LoadModelView(&dt);
  frontend::SetupSceneLighting();
  Level->renderTerrain(false);
  glEnable(GL_TEXTURE_2D);
  glEnable(GL_LIGHTING);
  RenderObjects(false);
  for (size_t i = 0; i < copies && i < Copies.size(); ++i) RenderCharacter(Copies[i].cd);
  // The pick under the window's centre, as the frame does for the cursor.
  morricklib::vector_3 origin = Camera.Position, direction = Camera.Target - Camera.Position;
  direction = direction * (1.0f / direction.Length());
  float nearest = FLT_MAX, t = 0;
  if (Level->Mesh && mesh::RayHittest(Level->Mesh, origin, direction, false, false, &t, nullptr, nullptr)) nearest = t;
  object_system::object* hit = nullptr;
  PickObject(&nearest, &hit, &origin, &direction);
  RenderObjects(true);
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_LIGHTING);
  Level->renderTerrain(true);
  glFinish();
}

// CPU time of every thread of the process, the software renderer's own threads included, in ms:
// the work a frame costs, which a loaded machine stretches less than the wall clock.
double ProcessCpuMs() {
  double ns = 0;
  for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(t.path() / "schedstat");
    double run = 0;
    if (in >> run) ns += run;
  }
  return ns / 1e6;
}

void BM_Frame(benchmark::State& state) {
  const size_t characters = size_t(state.range(0));
  std::string why;
  if (!Party(characters, &why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  const size_t copies = characters > Cast.size() ? characters - Cast.size() : 0;
  // The software renderer compiles its shaders on the first draws of each kind.
  for (int i = 0; i < 5; ++i) Draw(copies);
  double total_ms = 0;
  const double cpu0 = ProcessCpuMs();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    Tick();
    Draw(copies);
    total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["characters"] = double(Cast.size() + copies);
  state.counters["frame_vs_budget"] = total_ms / double(state.iterations()) / kBudgetMs;
  state.counters["cpu_all_threads_vs_budget"] = (ProcessCpuMs() - cpu0) / double(state.iterations()) / kBudgetMs;
  GLint samples = 0;
  glGetIntegerv(GL_SAMPLES, &samples);
  state.SetLabel(std::string(reinterpret_cast<const char*>(glGetString(GL_RENDERER))) +
                 ", samples " + std::to_string(samples));
}
// 0: the content's own cast.
BENCHMARK(BM_Frame)->Arg(0)->Arg(24)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Skin(benchmark::State& state) {
  std::string why;
  if (!Party(24, &why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  for (auto _ : state) {
    Tick();
    for (character::character_data* c : Cast) animation::UpdateCachedRigModel(animation::GetSubsystem(c->Object)->model);
    for (const copy& c : Copies) animation::UpdateCachedRigModel(animation::GetSubsystem(c.object)->model);
  }
  state.counters["characters"] = double(Cast.size() + Copies.size());
}
BENCHMARK(BM_Skin)->Unit(benchmark::kMillisecond);

void BM_Behaviours(benchmark::State& state) {
  std::string why;
  if (!Party(0, &why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  for (auto _ : state) Tick();
  state.counters["characters"] = double(Cast.size());
}
BENCHMARK(BM_Behaviours)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
