// The presented frame of a practice round, as a player runs it. The game itself is started in a
// child process of this program (its own start-up: data folder, configuration, the window and its
// GL context on an X server, the content package, game initialisation) and taken from its main
// menu into a practice round on the content's level with the largest cast, the way a click on that
// level does. Then its own frame function runs the round: input, the round's tick with every
// character's behaviours, the world, the HUD with its text, and the swap that presents the frame
// in the window, without the frame's pacing sleep, so that each frame costs what it costs. The
// window is a real one on a private Xvfb (the game's first-start size on a 1280 x 800 screen:
// 1240 x 720); pin the program (taskset) to measure a small machine: the X server inherits it.
//
// Three rounds: the sniper with the scope down (spotting), the sniper with the scope raised all
// round (Shift held) and the crosshair kept on one guest's head by the mouse, as a player aiming
// at a suspect does, and the spy.
//
// Reference, in the same run: the 16.7 ms of a 60 Hz frame. frame_vs_budget is the time from one
// presented frame to the next against it; cpu_all_threads_vs_budget the game process's CPU time of
// all its threads (the software renderer's included) per frame, two cores' worth being 2.0, split
// into the main thread's and the renderer's threads'; the X server's share of presenting is in the
// first only. The load average is reported beside: on a machine whose other work shares the two
// cores, the wall time stretches while the CPU times stay what the frame costs.
// The behaviour pass and the characters' skinning, the CPU parts of a frame, are measured apart
// on an offscreen context with the same round.
//
// Run under callgrind (valgrind --tool=callgrind --smc-check=all-non-file, the renderer compiles
// its shaders), the game's counts are zeroed at the first measured frame and dumped after the last:
// that dump's "totals:" are the instructions of the measured frames alone, every thread's.
// VQ_BENCH_FRAMES sets the measured frames a round (600), VQ_BENCH_ROUNDS the rounds to run by name
// ("sniper_scoped,spy"; all).
#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/camera.h"
#include "content_party.h"
#include "frontend/match_menu.h"
#include "game_wiring.h"
#include "object/subsystems/animation/animation_rigutils.h"
#include "platform/keys.h"
#include "shell/dispatch.h"
#include "shell/frame.h"
#include "shell/game_init.h"
#include "shell/input_state.h"
#include "shell/startup.h"
#include "support/xvfb.h"
#include "world/level.h"
#include "world/world_services.h"

namespace {

constexpr double kBudgetMs = 1000.0 / 60.0;
constexpr float kDt = 1.0f / 60.0f;
constexpr int kWarmFrames = 120;  // the software renderer compiles its shaders on first draws
const int kFrames = [] {
  const char* frames = getenv("VQ_BENCH_FRAMES");
  return frames && atoi(frames) > 0 ? atoi(frames) : 600;
}();

// The level a practice round can have the most characters on.
level* LargestCastLevel() {
  level* best = nullptr;
  for (level* l : Levels)
    if (!best || l->NumPartygoers + l->SpecialIdentities.size() > best->NumPartygoers + best->SpecialIdentities.size())
      best = l;
  return best;
}

// CPU time of this process's threads, in ms: the main thread (the game and the GL calls, which
// the software renderer turns into binned triangles there), the renderer's own threads (which
// rasterise at the swap) and the rest.
struct cpu_times {
  double main = 0, renderer = 0, other = 0;
  double All() const { return main + renderer + other; }
};
cpu_times ProcessCpuMs() {
  cpu_times t;
  const std::string self = std::to_string(getpid());
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream stat(task.path() / "schedstat"), comm(task.path() / "comm");
    double run_ns = 0;
    std::string name;
    if (!(stat >> run_ns)) continue;
    std::getline(comm, name);
    const double ms = run_ns / 1e6;
    if (task.path().filename() == self)
      t.main += ms;
    else if (name.rfind("llvmpipe", 0) == 0)
      t.renderer += ms;
    else
      t.other += ms;
  }
  return t;
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// --- the game's process ---

struct sample {
  float wall_ms = 0, cpu_ms = 0, main_ms = 0, renderer_ms = 0;
};

struct round_run {
  uint8_t mode = 0;        // MODE_SNIPER or MODE_SPY
  uint32_t playing = 0;    // the practice state of that side
  bool scoped = false;     // the sniper holds Shift: the scope is raised all round
  bool asked = false;      // the level was clicked
  int frames = 0;          // frames presented in the round
  int view_frames = 0;     // measured frames that showed the view asked for (scope up or down)
  int aimed_frames = 0;    // measured frames with the crosshair on the guest aimed at
  character::character_data* aim = nullptr;  // the guest the scoped sniper follows
  std::chrono::steady_clock::time_point last;
  cpu_times last_cpu;
  std::vector<sample> samples;
  std::string level_name;
  int cast = 0;
} Run;

void PresentAndMeasure() {
  if (MainWindow) platform::SwapGLWindow(MainWindow);
  const auto now = std::chrono::steady_clock::now();
  const cpu_times cpu = ProcessCpuMs();
  if (!Run.asked && GameState == MAIN_MENU) {
    // The player's click on the level in the practice chooser.
    LoadGameContent();
    level* chosen = LargestCastLevel();
    const auto at = std::find(Levels.begin(), Levels.end(), chosen);
    if (at != Levels.end()) {
      GameMode = Run.mode;
      frontend::PracticeMode = 1;
      IsPractice = 1;
      GameState = PRACTICE_CHOOSE_LEVEL;
      ChooserType = CHOOSER_LEVEL;
      ChooserIndex = uint32_t(at - Levels.begin());
      ChooserChosen = 1;
      Run.level_name = chosen->Name();
    } else {
      QuitRequested = true;
    }
    Run.asked = true;
  } else if (Run.asked && GameState == Run.playing) {
    if (Run.frames + 1 == kWarmFrames) CALLGRIND_ZERO_STATS;
    if (++Run.frames > kWarmFrames) {
      Run.view_frames += (CameraMode == 2 && SniperCameraMode == 0) == Run.scoped || Run.mode != MODE_SNIPER;
      Run.aimed_frames += Run.aim && HoveredCharacter == Run.aim;
      Run.samples.push_back({float(std::chrono::duration<double, std::milli>(now - Run.last).count()),
                             float(cpu.All() - Run.last_cpu.All()), float(cpu.main - Run.last_cpu.main),
                             float(cpu.renderer - Run.last_cpu.renderer)});
    }
    if (!Run.cast)
      for (character::character_data* c : character::LoadedCharacters)
        Run.cast += !(c->Object->Flags & object_system::object::UNMANAGED);
    if (int(Run.samples.size()) >= kFrames && !QuitRequested) {
      CALLGRIND_DUMP_STATS;
      QuitRequested = true;
    }
  } else if (Run.frames > 0) {
    QuitRequested = true;  // the round ended before enough frames
  }
  Run.last = now;
  Run.last_cpu = cpu;
}

void NoPacing(int) {}
// Asked at the top of every frame, before the input is read: the moment a held key is seen.
bool Focused() {
  if (Run.scoped && Run.asked && GameState == Run.playing) SetVirtualKeyState(platform::VK_SHIFT, true);
  return true;
}

// The scoped sniper's mouse: the crosshair follows one guest's head, the guest nearest the middle
// of the view when the round starts, as a player aiming at a suspect does.
bool Aim(int* dx, int* dy) {
  *dx = *dy = 0;
  if (!Run.scoped || !Run.asked || GameState != Run.playing || CameraMode != 2) return true;
  const morricklib::vector_2 centre(float(WindowWidth / 2), float(WindowHeight / 2));
  auto head_on_screen = [&](character::character_data* c, morricklib::vector_2* at) {
    morricklib::vector_3 head;
    animation::GetHeadPosition(&head, c->Object);
    return Camera.Project(head, at);
  };
  if (!Run.aim) {
    float best = 0;
    for (character::character_data* c : character::LoadedCharacters) {
      morricklib::vector_2 at;
      if ((c->Object->Flags & object_system::object::UNMANAGED) || !head_on_screen(c, &at)) continue;
      const float d = (at - centre).Length();
      if (!Run.aim || d < best) Run.aim = c, best = d;
    }
  }
  morricklib::vector_2 at;
  if (!Run.aim || !head_on_screen(Run.aim, &at)) return true;
  // About half the way there each frame: a mouse count turns the narrowest view by more than a
  // pixel, so the whole way would overshoot.
  *dx = std::clamp(int((at.x - centre.x) * 0.3f), -40, 40);
  *dy = std::clamp(int((centre.y - at.y) * 0.3f), -40, 40);
  return true;
}

// Runs the game through one practice round and writes what it measured to `out`:
// "<level> <cast> <view frames> <aimed frames>" then one "<wall ms> <cpu ms> <main ms> <renderer ms>"
// line a frame.
int RunGame(uint8_t mode, uint32_t playing, bool scoped, const std::string& display, int out) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  unsetenv("SDL_VIDEODRIVER");
  setenv("DISPLAY", display.c_str(), 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  const std::string build = std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().string();
  if (chdir((build + "/content").c_str()) != 0) return 2;
  char data_template[] = "/tmp/vq-bench-frame-XXXXXX";
  if (!mkdtemp(data_template)) return 2;
  Run.mode = mode;
  Run.playing = playing;
  Run.scoped = scoped;
  InstallGameServices();
  FrameEnvironment.sleep_milliseconds = &NoPacing;
  FrameEnvironment.has_focus = &Focused;
  FrameEnvironment.swap_buffers = &PresentAndMeasure;
  if (scoped) FrameEnvironment.read_mouse_motion = &Aim;
  std::string datadir = data_template;
  char arg0[] = "velquist", arg1[] = "--datadir", arg3[] = "--mute";
  char* argv[] = {arg0, arg1, datadir.data(), arg3, nullptr};
  const int code = VelquistMain(4, argv, GameStartupServices());
  FILE* f = fdopen(out, "w");
  fprintf(f, "%s %d %d %d\n", Run.level_name.empty() ? "-" : Run.level_name.c_str(), Run.cast, Run.view_frames,
          Run.aimed_frames);
  for (const sample& s : Run.samples)
    fprintf(f, "%.4f %.4f %.4f %.4f\n", double(s.wall_ms), double(s.cpu_ms), double(s.main_ms), double(s.renderer_ms));
  fclose(f);
  std::filesystem::remove_all(datadir);
  return code;
}

struct round_result {
  std::string level;
  int cast = 0;
  int view_frames = 0, aimed_frames = 0;
  std::vector<sample> samples;
};

// The views a player spends a practice round in.
struct round_kind {
  const char* name;
  uint8_t mode;
  uint32_t playing;
  bool scoped;
};
const round_kind RoundKinds[] = {
    {"sniper", MODE_SNIPER, PRACTICE_SNIPER, false},
    {"sniper_scoped", MODE_SNIPER, PRACTICE_SNIPER, true},
    {"spy", MODE_SPY, PRACTICE_SPY, false},
};

round_result MeasureRound(const round_kind& kind, const std::string& display) {
  round_result r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    _exit(RunGame(kind.mode, kind.playing, kind.scoped, display, fds[1]));
  }
  close(fds[1]);
  FILE* in = fdopen(fds[0], "r");
  char name[128] = {};
  if (fscanf(in, "%127s %d %d %d", name, &r.cast, &r.view_frames, &r.aimed_frames) == 4) r.level = name;
  for (sample s; fscanf(in, "%f %f %f %f", &s.wall_ms, &s.cpu_ms, &s.main_ms, &s.renderer_ms) == 4;)
    r.samples.push_back(s);
  fclose(in);
  waitpid(child, nullptr, 0);
  return r;
}

std::vector<round_result> Rounds;
std::vector<const round_kind*> RoundsRun;

void BM_PresentedFrame(benchmark::State& state) {
  const round_result& r = Rounds[size_t(state.range(0))];
  const round_kind& kind = *RoundsRun[size_t(state.range(0))];
  if (r.samples.size() < size_t(kFrames)) {
    state.SkipWithError(("the practice round gave " + std::to_string(r.samples.size()) + " frames").c_str());
    return;
  }
  if (r.view_frames != int(r.samples.size())) {
    state.SkipWithError(("the view asked for showed in " + std::to_string(r.view_frames) + " of " +
                         std::to_string(r.samples.size()) + " frames").c_str());
    return;
  }
  size_t i = 0;
  double cpu = 0, main = 0, renderer = 0;
  for (auto _ : state) {
    const sample& s = r.samples[i++ % r.samples.size()];
    state.SetIterationTime(double(s.wall_ms) / 1000.0);
    cpu += s.cpu_ms;
    main += s.main_ms;
    renderer += s.renderer_ms;
  }
  const double n = double(state.iterations());
  std::vector<float> wall;
  for (const sample& s : r.samples) wall.push_back(s.wall_ms);
  std::sort(wall.begin(), wall.end());
  double total = 0;
  for (float w : wall) total += w;
  state.counters["characters"] = r.cast;
  if (kind.scoped) state.counters["crosshair_on_guest"] = double(r.aimed_frames) / double(r.samples.size());
  state.counters["frame_vs_budget"] = total / double(wall.size()) / kBudgetMs;
  state.counters["median_vs_budget"] = wall[wall.size() / 2] / kBudgetMs;
  state.counters["p95_vs_budget"] = wall[wall.size() * 95 / 100] / kBudgetMs;
  state.counters["cpu_all_threads_vs_budget"] = cpu / n / kBudgetMs;
  // The frame's least wall time on two idle cores: the main thread's part, then the rasterising
  // shared by the renderer's threads (one a core).
  state.counters["main_thread_vs_budget"] = main / n / kBudgetMs;
  state.counters["renderer_threads_vs_budget"] = renderer / n / kBudgetMs;
  state.SetLabel(std::string(kind.name) + " practice on " + r.level + ", load " + LoadAverage());
}

// --- the CPU parts apart, offscreen ---

std::vector<character::character_data*> Cast;

bool Party(std::string* why) {
  if (!bench_party::LoadContent(1240, 720, why)) return false;
  static bool started = false;
  if (!started) {
    started = true;
    level* l = LargestCastLevel();
    if (!l) {
      *why = "no level in the content";
      return false;
    }
    Cast = bench_party::StartRound(l, 7);
    // A few seconds in: the guests have found their groups and drinks.
    for (int f = 0; f < 10 * 60; ++f) bench_party::Frame(kDt);
  }
  return true;
}

void BM_Skin(benchmark::State& state) {
  std::string why;
  if (!Party(&why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  for (auto _ : state) {
    bench_party::Frame(kDt);
    for (character::character_data* c : Cast) animation::UpdateCachedRigModel(animation::GetSubsystem(c->Object)->model);
  }
  state.counters["characters"] = double(Cast.size());
}
BENCHMARK(BM_Skin)->Unit(benchmark::kMillisecond);

void BM_Behaviours(benchmark::State& state) {
  std::string why;
  if (!Party(&why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  for (auto _ : state) bench_party::Frame(kDt);
  state.counters["characters"] = double(Cast.size());
}
BENCHMARK(BM_Behaviours)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  {
    TestXServer x;
    std::string why;
    if (!x.Start("1280x800x24", &why)) {
      fprintf(stderr, "no Xvfb (%s): the presented frame needs a real window\n", why.c_str());
    } else {
      const std::string wanted = getenv("VQ_BENCH_ROUNDS") ? "," + std::string(getenv("VQ_BENCH_ROUNDS")) + "," : "";
      for (const round_kind& kind : RoundKinds) {
        if (!wanted.empty() && wanted.find("," + std::string(kind.name) + ",") == std::string::npos) continue;
        RoundsRun.push_back(&kind);
        Rounds.push_back(MeasureRound(kind, x.Display()));
      }
    }
  }
  for (size_t i = 0; i < Rounds.size(); ++i)
    benchmark::RegisterBenchmark((std::string("BM_PresentedFrame/") + RoundsRun[i]->name).c_str(), BM_PresentedFrame)
        ->Arg(int(i))
        ->Iterations(kFrames)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (size_t i = 0; i < Rounds.size(); ++i) {
    const round_result& r = Rounds[i];
    if (r.samples.empty()) continue;
    double wall = 0, cpu = 0, main = 0, renderer = 0;
    for (const sample& s : r.samples) wall += s.wall_ms, cpu += s.cpu_ms, main += s.main_ms, renderer += s.renderer_ms;
    const double n = double(r.samples.size());
    printf("%s practice on %s, %d characters, %zu frames, load %s: presented frame %.2f ms = %.2f x the 60 Hz "
           "budget; CPU a frame %.2f ms (main thread %.2f, renderer threads %.2f) = %.2f x the budget\n",
           RoundsRun[i]->name, r.level.c_str(), r.cast, r.samples.size(), LoadAverage().c_str(), wall / n,
           wall / n / kBudgetMs, cpu / n, main / n, renderer / n, cpu / n / kBudgetMs);
    if (RoundsRun[i]->scoped)
      printf("  the crosshair on the guest aimed at in %d of %zu frames\n", r.aimed_frames, r.samples.size());
  }
  return 0;
}
