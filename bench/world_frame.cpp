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
// Reference, in the same run: the 16.7 ms of a 60 Hz frame. frame_vs_budget is the time from one
// presented frame to the next against it; cpu_all_threads_vs_budget the game process's CPU time of
// all its threads (the software renderer's included) per frame, two cores' worth being 2.0, split
// into the main thread's and the renderer's threads'; the X server's share of presenting is in the
// first only. The load average is reported beside: on a machine whose other work shares the two
// cores, the wall time stretches while the CPU times stay what the frame costs.
// The behaviour pass and the characters' skinning, the CPU parts of a frame, are measured apart
// on an offscreen context with the same round.
#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "content_party.h"
#include "frontend/match_menu.h"
#include "game_wiring.h"
#include "object/subsystems/animation/animation_rigutils.h"
#include "shell/dispatch.h"
#include "shell/frame.h"
#include "shell/game_init.h"
#include "shell/startup.h"
#include "support/xvfb.h"
#include "world/level.h"

namespace {

constexpr double kBudgetMs = 1000.0 / 60.0;
constexpr float kDt = 1.0f / 60.0f;
constexpr int kWarmFrames = 120;  // the software renderer compiles its shaders on first draws
constexpr int kFrames = 600;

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
  bool asked = false;      // the level was clicked
  int frames = 0;          // frames presented in the round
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
    if (++Run.frames > kWarmFrames)
      Run.samples.push_back({float(std::chrono::duration<double, std::milli>(now - Run.last).count()),
                             float(cpu.All() - Run.last_cpu.All()), float(cpu.main - Run.last_cpu.main),
                             float(cpu.renderer - Run.last_cpu.renderer)});
    if (!Run.cast)
      for (character::character_data* c : character::LoadedCharacters)
        Run.cast += !(c->Object->Flags & object_system::object::UNMANAGED);
    if (int(Run.samples.size()) >= kFrames) QuitRequested = true;
  } else if (Run.frames > 0) {
    QuitRequested = true;  // the round ended before enough frames
  }
  Run.last = now;
  Run.last_cpu = cpu;
}

void NoPacing(int) {}
bool Focused() { return true; }

// Runs the game through one practice round and writes what it measured to `out`:
// "<level> <cast>" then one "<wall ms> <cpu ms> <main ms> <renderer ms>" line a frame.
int RunGame(uint8_t mode, uint32_t playing, const std::string& display, int out) {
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
  InstallGameServices();
  FrameEnvironment.sleep_milliseconds = &NoPacing;
  FrameEnvironment.has_focus = &Focused;
  FrameEnvironment.swap_buffers = &PresentAndMeasure;
  std::string datadir = data_template;
  char arg0[] = "velquist", arg1[] = "--datadir", arg3[] = "--mute";
  char* argv[] = {arg0, arg1, datadir.data(), arg3, nullptr};
  const int code = VelquistMain(4, argv, GameStartupServices());
  FILE* f = fdopen(out, "w");
  fprintf(f, "%s %d\n", Run.level_name.empty() ? "-" : Run.level_name.c_str(), Run.cast);
  for (const sample& s : Run.samples)
    fprintf(f, "%.4f %.4f %.4f %.4f\n", double(s.wall_ms), double(s.cpu_ms), double(s.main_ms), double(s.renderer_ms));
  fclose(f);
  std::filesystem::remove_all(datadir);
  return code;
}

struct round_result {
  std::string level;
  int cast = 0;
  std::vector<sample> samples;
};

round_result MeasureRound(uint8_t mode, uint32_t playing, const std::string& display) {
  round_result r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    _exit(RunGame(mode, playing, display, fds[1]));
  }
  close(fds[1]);
  FILE* in = fdopen(fds[0], "r");
  char name[128] = {};
  if (fscanf(in, "%127s %d", name, &r.cast) == 2) r.level = name;
  for (sample s; fscanf(in, "%f %f %f %f", &s.wall_ms, &s.cpu_ms, &s.main_ms, &s.renderer_ms) == 4;)
    r.samples.push_back(s);
  fclose(in);
  waitpid(child, nullptr, 0);
  return r;
}

std::vector<round_result> Rounds;
const char* const RoundNames[] = {"sniper", "spy"};

void BM_PresentedFrame(benchmark::State& state) {
  const round_result& r = Rounds[size_t(state.range(0))];
  if (r.samples.size() < size_t(kFrames)) {
    state.SkipWithError(("the practice round gave " + std::to_string(r.samples.size()) + " frames").c_str());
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
  state.counters["frame_vs_budget"] = total / double(wall.size()) / kBudgetMs;
  state.counters["median_vs_budget"] = wall[wall.size() / 2] / kBudgetMs;
  state.counters["p95_vs_budget"] = wall[wall.size() * 95 / 100] / kBudgetMs;
  state.counters["cpu_all_threads_vs_budget"] = cpu / n / kBudgetMs;
  // The frame's least wall time on two idle cores: the main thread's part, then the rasterising
  // shared by the renderer's threads (one a core).
  state.counters["main_thread_vs_budget"] = main / n / kBudgetMs;
  state.counters["renderer_threads_vs_budget"] = renderer / n / kBudgetMs;
  state.SetLabel(std::string(RoundNames[state.range(0)]) + " practice on " + r.level + ", load " + LoadAverage());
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
      Rounds.push_back(MeasureRound(MODE_SNIPER, PRACTICE_SNIPER, x.Display()));
      Rounds.push_back(MeasureRound(MODE_SPY, PRACTICE_SPY, x.Display()));
    }
  }
  for (size_t i = 0; i < Rounds.size(); ++i)
    benchmark::RegisterBenchmark((std::string("BM_PresentedFrame/") + RoundNames[i]).c_str(), BM_PresentedFrame)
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
           RoundNames[i], r.level.c_str(), r.cast, r.samples.size(), LoadAverage().c_str(), wall / n,
           wall / n / kBudgetMs, cpu / n, main / n, renderer / n, cpu / n / kBudgetMs);
  }
  return 0;
}
