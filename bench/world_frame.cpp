// One frame of the party on the demo level: UpdateObjects and both drawing passes of every live
// object, on an offscreen GL context, from the sniper's camera. The skinning of the characters
// (the CPU part of drawing them) is measured apart. The demo roster has 15 characters; every one
// of them is at the party.
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/camera.h"
#include "base/fileutils.h"
#include "base/gl/gl_utils.h"
#include "base/log.h"
#include "object/subsystems/animation/animation.h"
#include "object/subsystems/animation/animation_rigutils.h"
#include "object/subsystems/character_data/character_data.h"
#include "platform/gl_window.h"
#include "shell/dispatch.h"
#include "shell/game_init.h"
#include "skeletal/model.h"
#include "world/cameras.h"
#include "world/characters.h"
#include "world/level.h"
#include "world/render.h"
#include "world/world_services.h"

namespace {

bool Party(std::string* why) {
  static int state = 0;  // 0 not tried, 1 ready, 2 failed
  static std::string failure;
  if (state) {
    *why = failure;
    return state == 1;
  }
  state = 2;
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  platform::gl_window_options options;
  options.title = "velquist bench";
  options.width = 640;
  options.height = 360;
  options.visible = false;
  options.resizable = false;
  platform::gl_window* window = platform::CreateGLWindow(options, &failure);
  if (!window || !InitGLExtensions(&failure)) {
    *why = failure.empty() ? "no GL context" : failure;
    return false;
  }
  const std::string package = std::filesystem::canonical("/proc/self/exe").parent_path().string() +
                              "/../content/content-0.1.2805.0.kx";
  SetContentRoot("/nonexistent-vq-bench-root");
  SetLogToConsole(false);
  if (!RegisterPackage(package.c_str())) {
    *why = failure = "no built content package";
    return false;
  }
  LoadCharacters();
  LoadLevels();
  level* parlour = nullptr;
  for (level* l : Levels)
    if (std::string(l->Name()) == "Parlour") parlour = l;
  if (!MaxNumCharacters || !parlour) {
    *why = failure = "the demo content did not load";
    return false;
  }
  character::ResetCharactersForLevel();
  level::SetLevel(parlour);
  std::vector<character::character_data*> cast(character::LoadedCharacters);
  character::ActivateCharacters(cast.data(), uint32_t(cast.size()));
  for (size_t i = 0; i < cast.size(); ++i) {
    const conversation_place& p = parlour->ConversationPlaces[i % parlour->ConversationPlaces.size()];
    const float a = float(i) * 2.2f;
    cast[i]->Object->Position = vector_3(p.centre.x + 0.8f * std::cos(a), p.centre.y + 0.8f * std::sin(a), 0);
    cast[i]->Object->Flags |= object_system::object::RENDER;
  }
  if (animation::GetHighlightPath() == animation::HIGHLIGHT_ARB)
    HighlightFragmentShader = LoadARBProgram(GL_FRAGMENT_PROGRAM_ARB, "content/shaders/fragment/highlight.txt");
  GameState = PRACTICE_SNIPER;
  CameraMode = SNIPER_CAMERA;
  ResetSniperCamera();
  SniperCameraTrackDistance = parlour->TrackLength() * 0.5f;
  Camera.SetViewport(640, 360);
  for (int i = 0; i < 30; ++i) SimulateSniperCameraWith(0.5f, sniper_camera_input());
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);
  state = 1;
  return true;
}

void Draw() {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  Camera.LoadProjection();
  glMatrixMode(GL_MODELVIEW);
  const float dt = 0;
  Camera.LoadModelView(&dt);
  Level->renderTerrain(false);
  RenderObjects(false);
  Level->renderTerrain(true);
  RenderObjects(true);
  glFinish();
}

void BM_UpdateAndDrawParty(benchmark::State& state) {
  std::string why;
  if (!Party(&why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  for (auto _ : state) {
    UpdateObjects(1.0f / 30.0f, false, false);
    Draw();
  }
  state.counters["characters"] = double(character::LoadedCharacters.size());
}
BENCHMARK(BM_UpdateAndDrawParty)->Unit(benchmark::kMillisecond);

void BM_SkinParty(benchmark::State& state) {
  std::string why;
  if (!Party(&why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  for (auto _ : state) {
    UpdateObjects(1.0f / 30.0f, false, false);
    for (character::character_data* c : character::LoadedCharacters)
      animation::UpdateCachedRigModel(animation::GetSubsystem(c->Object)->model);
  }
  state.counters["characters"] = double(character::LoadedCharacters.size());
}
BENCHMARK(BM_SkinParty)->Unit(benchmark::kMillisecond);

void BM_UpdateParty(benchmark::State& state) {
  std::string why;
  if (!Party(&why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  for (auto _ : state) UpdateObjects(1.0f / 30.0f, false, false);
}
BENCHMARK(BM_UpdateParty)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
