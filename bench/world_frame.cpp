// The presented frame of a practice round, as a player runs it. The game itself is started in a
// child process of this program (its own start-up: data folder, configuration, the window and its
// GL context on an X server, the content package, game initialisation) and taken from its main
// menu into a practice round on the content's level with the largest cast, the way a click on that
// level does. Then its own frame function runs the round: input, the round's tick with every
// character's behaviours, the world, the HUD with its text, and the swap that presents the frame
// in the window. The window is a real one on a private Xvfb (the game's first-start size on a
// 1280 x 800 screen: 1240 x 720); pin the program (taskset) to measure a small machine: the X
// server inherits it.
//
// Three views: the sniper with the scope down (spotting), the sniper with the scope raised all
// round (Shift held) and the crosshair kept on one guest's head by the mouse, as a player aiming
// at a suspect does, and the spy walking (the computer walks him; the camera follows).
//
// Each view is measured two ways (VQ_BENCH_PACING: "cost", "paced" or "both", the default):
// - the frame's cost: frames back to back, the pacing's wait taken out (BM_PresentedFrame);
// - as the player gets it: the game's own pacing kept, each frame timed from the end of one swap to
//   the end of the next (BM_PacedFrame), for VQ_BENCH_SECONDS a view (20), VQ_BENCH_RUNS times (1),
//   quiet and, with VQ_BENCH_BUSY=1, with a busy loop on each CPU the program may run on.
// Both report the mean, the p95 and the share of frames over the 16.7 ms of a 60 Hz frame; the
// table at the end puts the runs side by side, says where the slowest frames' time goes (main
// thread, renderer threads, swap, and the profiler zones most over their median in those frames)
// and where the back-to-back figure parts from the player's. bench/frame_pacing.sh runs the whole
// table on two CPUs. cpu_all_threads_vs_budget is the game process's CPU time of all its threads
// (the software renderer's included) per frame, two cores' worth being 2.0, split into the main
// thread's and the renderer's threads'; the X server's share of presenting is in the wall time
// only. The load average is reported beside: on a machine whose other work shares the two cores,
// the wall time stretches while the CPU times stay what the frame costs.
// The behaviour pass and the characters' skinning, the CPU parts of a frame, are measured apart
// on an offscreen context with the same round.
//
// Run under callgrind (valgrind --tool=callgrind --instr-atstart=no --smc-check=all-non-file; the
// renderer compiles its shaders), the game is instrumented from the first measured frame to the
// last: the profile's "totals:" are the instructions of the measured frames alone, every thread's
// (the renderer's threads apart with --separate-threads=yes). VQ_BENCH_FRAMES sets the measured
// frames of a back-to-back round (600), VQ_BENCH_WARM the round's frames before them (120),
// VQ_BENCH_ROUNDS the views to run by name ("sniper,sniper_scoped,spy"; all), VQ_BENCH_TRACE a file
// for every frame's figures and zones.
//
// VQ_BENCH_SHOT names a folder for a picture of each view, to compare two builds by their pixels
// (and to give callgrind the same frames in both): the round is made repeatable (its seed fixed,
// the game's clock stepping 1/60 s a frame) and the frame VQ_BENCH_SHOT_FRAME (60) of the measured
// ones is written as <view>.png before its swap.
#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <fstream>
#include <string>
#include <vector>

#include "base/camera.h"
#include "base/image/image.h"
#include "base/profiler.h"
#include "base/random.h"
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

int EnvInt(const char* name, int fallback) {
  const char* value = getenv(name);
  return value && atoi(value) > 0 ? atoi(value) : fallback;
}
const int kFrames = EnvInt("VQ_BENCH_FRAMES", 600);
// The round's frames before the measured ones: the software renderer compiles its shaders on first draws.
const int kWarmFrames = EnvInt("VQ_BENCH_WARM", 120);
const int kPacedSeconds = EnvInt("VQ_BENCH_SECONDS", 20);
const int kRuns = EnvInt("VQ_BENCH_RUNS", 1);
const bool kBusy = getenv("VQ_BENCH_BUSY") && atoi(getenv("VQ_BENCH_BUSY")) > 0;
const std::string kPacing = getenv("VQ_BENCH_PACING") ? getenv("VQ_BENCH_PACING") : "both";
const char* const kShotFolder = getenv("VQ_BENCH_SHOT");
const int kShotFrame = EnvInt("VQ_BENCH_SHOT_FRAME", 60);

double NowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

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
// rasterise at the swap) and the rest. The threads are found once, when the round is warm, and
// their counters read by descriptor after that: a scan of /proc each frame would cost the frame
// being measured.
struct cpu_times {
  double main = 0, renderer = 0, other = 0;
  double All() const { return main + renderer + other; }
};
class thread_clocks {
 public:
  ~thread_clocks() {
    for (const task& t : tasks_) close(t.fd);
  }
  void Find() {
    const std::string self = std::to_string(getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(entry.path() / "comm");
      std::string name;
      std::getline(comm, name);
      const int fd = open((entry.path() / "schedstat").c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      tasks_.push_back({fd, entry.path().filename() == self ? 0 : name.rfind("llvmpipe", 0) == 0 ? 1 : 2});
    }
  }
  bool Found() const { return !tasks_.empty(); }
  int Renderers() const {
    return int(std::count_if(tasks_.begin(), tasks_.end(), [](const task& t) { return t.kind == 1; }));
  }
  cpu_times Read() const {
    cpu_times t;
    for (const task& k : tasks_) {
      char text[128];
      const ssize_t got = pread(k.fd, text, sizeof text - 1, 0);
      if (got <= 0) continue;
      text[got] = 0;
      const double ms = strtod(text, nullptr) / 1e6;
      (k.kind == 0 ? t.main : k.kind == 1 ? t.renderer : t.other) += ms;
    }
    return t;
  }

 private:
  struct task {
    int fd;
    int kind;  // 0 main, 1 renderer, 2 other
  };
  std::vector<task> tasks_;
};

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// --- the game's process ---

// One presented frame: from the end of the previous frame's swap to the end of its own, the part
// of it spent in the frame's pacing sleep, the swap itself, and the CPU of the process's threads.
struct sample {
  float wall_ms = 0, sleep_ms = 0, swap_ms = 0, cpu_ms = 0, main_ms = 0, renderer_ms = 0;
};

// The main thread's time per profiler zone in each frame. The profiler keeps only smoothed times:
// each update blends the frame's time into the last with the weight 0.1^(dt / 0.8) of the time
// since the last update. The profiler's seconds clock is the one the update reads, so the frame's
// own times are taken back out of two successive updates exactly.
double LastProfilerSeconds = 0;
double ProfilerSeconds() {
  return LastProfilerSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class zone_frames {
 public:
  // Call once a frame after the profiler's update; returns (zone, ms) for the zones that ran.
  std::vector<std::pair<std::string, float>> Take() {
    std::vector<std::pair<std::string, float>> out;
    Prof_zone_stack* records[4096];
    const int n = Prof_records(records, 4096);
    const double update = LastProfilerSeconds;
    if (last_update_ > 0 && update > last_update_) {
      const double d = std::pow(0.1, (update - last_update_) / double(0.8f));
      std::map<std::string, double> by_name;
      for (int i = 0; i < n; ++i) {
        if (!records[i]->stats || !records[i]->zone) continue;
        const auto last = last_self_.find(records[i]);
        const double before = last == last_self_.end() ? 0 : last->second;
        by_name[records[i]->zone->name] += (records[i]->stats->self_time - d * before) / (1 - d);
      }
      for (const auto& [name, seconds] : by_name)
        if (seconds * 1000 >= 0.01) out.emplace_back(name, float(seconds * 1000));
    }
    for (int i = 0; i < n; ++i)
      if (records[i]->stats) last_self_[records[i]] = records[i]->stats->self_time;
    last_update_ = update;
    return out;
  }

 private:
  std::map<Prof_zone_stack*, double> last_self_;
  double last_update_ = 0;
};

struct round_run {
  uint8_t mode = 0;        // MODE_SNIPER or MODE_SPY
  uint32_t playing = 0;    // the practice state of that side
  bool scoped = false;     // the sniper holds Shift: the scope is raised all round
  bool paced = false;      // the game's own pacing sleep is kept: frames as the player gets them
  bool asked = false;      // the level was clicked
  int frames = 0;          // frames presented in the round
  int view_frames = 0;     // measured frames that showed the view asked for (scope up or down)
  int aimed_frames = 0;    // measured frames with the crosshair on the guest aimed at
  character::character_data* aim = nullptr;  // the guest the scoped sniper follows
  double last_ms = 0, first_ms = 0, sleep_ms = 0;
  cpu_times last_cpu;
  thread_clocks clocks;
  std::vector<sample> samples;
  zone_frames zone_clock;
  std::vector<std::vector<std::pair<std::string, float>>> zones;  // a measured frame's zones
  std::string level_name;
  int cast = 0;
  frame_environment game;  // the game's own clock, sleep and swap
  std::string view;        // the view's name, for its picture
  double shot_clock = 1000;  // the game's clock when the round is made repeatable
} Run;

double ShotClock() { return Run.shot_clock; }

// The finished frame in the back buffer, as the window would show it.
void WriteShot() {
  image img(uint32_t(WindowWidth), uint32_t(WindowHeight), 3, true);
  img.top_down = false;
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  // The image records keep their three channels in BGR order.
  glReadPixels(0, 0, WindowWidth, WindowHeight, GL_BGR, GL_UNSIGNED_BYTE, img.pixels.data());
  const std::string path = std::string(kShotFolder) + "/" + Run.view + ".png";
  if (!SaveImageByExtension(path.c_str(), img)) fprintf(stderr, "could not write %s\n", path.c_str());
}

bool RoundDone() {
  if (!Run.paced) return int(Run.samples.size()) >= kFrames;
  return Run.last_ms - Run.first_ms >= kPacedSeconds * 1000.0;
}

void PresentAndMeasure() {
  if (kShotFolder && Run.asked && GameState == Run.playing && Run.frames == kWarmFrames + kShotFrame) WriteShot();
  Run.shot_clock += 1.0 / 60.0;
  const double before = NowMs();
  Run.game.swap_buffers();
  const double now = NowMs();
  cpu_times cpu = Run.clocks.Found() ? Run.clocks.Read() : cpu_times();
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
      if (kShotFolder) SetRoundSeed(1);
    } else {
      QuitRequested = true;
    }
    Run.asked = true;
  } else if (Run.asked && GameState == Run.playing) {
    auto zones = Run.zone_clock.Take();
    if (Run.frames + 1 == kWarmFrames) {
      Run.clocks.Find();
      cpu = Run.clocks.Read();
      CALLGRIND_START_INSTRUMENTATION;
    }
    if (++Run.frames > kWarmFrames) {
      if (Run.samples.empty()) Run.first_ms = Run.last_ms;
      Run.view_frames += (CameraMode == 2 && SniperCameraMode == 0) == Run.scoped || Run.mode != MODE_SNIPER;
      Run.aimed_frames += Run.aim && HoveredCharacter == Run.aim;
      Run.samples.push_back({float(now - Run.last_ms), float(Run.sleep_ms), float(now - before),
                             float(cpu.All() - Run.last_cpu.All()), float(cpu.main - Run.last_cpu.main),
                             float(cpu.renderer - Run.last_cpu.renderer)});
      Run.zones.push_back(std::move(zones));
    }
    if (!Run.cast)
      for (character::character_data* c : character::LoadedCharacters)
        Run.cast += !(c->Object->Flags & object_system::object::UNMANAGED);
    if (!Run.samples.empty() && RoundDone() && !QuitRequested) {
      CALLGRIND_STOP_INSTRUMENTATION;
      QuitRequested = true;
    }
  } else if (Run.frames > 0) {
    QuitRequested = true;  // the round ended before enough frames
  }
  Run.last_ms = now;
  Run.last_cpu = cpu;
  Run.sleep_ms = 0;
}

void NoPacing(double) {}
void TimedPacing(double seconds) {
  const double before = NowMs();
  Run.game.sleep_seconds(seconds);
  Run.sleep_ms += NowMs() - before;
}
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
// "<level> <cast> <view frames> <aimed frames> <renderer threads>" then one line of a sample's fields a frame.
int RunGame(const char* view, uint8_t mode, uint32_t playing, bool scoped, bool paced, const std::string& display,
            int out) {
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
  Run.paced = paced;
  Run.view = view;
  InstallGameServices();
  Prof_set_clocks(nullptr, &ProfilerSeconds);
  Run.game = FrameEnvironment;
  FrameEnvironment.sleep_seconds = paced ? &TimedPacing : &NoPacing;
  FrameEnvironment.has_focus = &Focused;
  FrameEnvironment.swap_buffers = &PresentAndMeasure;
  if (kShotFolder) FrameEnvironment.now = &ShotClock;
  if (scoped) FrameEnvironment.read_mouse_motion = &Aim;
  std::string datadir = data_template;
  char arg0[] = "velquist", arg1[] = "--datadir", arg3[] = "--mute";
  char* argv[] = {arg0, arg1, datadir.data(), arg3, nullptr};
  const int code = VelquistMain(4, argv, GameStartupServices());
  FILE* f = fdopen(out, "w");
  fprintf(f, "%s %d %d %d %d\n", Run.level_name.empty() ? "-" : Run.level_name.c_str(), Run.cast, Run.view_frames,
          Run.aimed_frames, Run.clocks.Renderers());
  for (size_t i = 0; i < Run.samples.size(); ++i) {
    const sample& s = Run.samples[i];
    fprintf(f, "%.4f %.4f %.4f %.4f %.4f %.4f %zu", double(s.wall_ms), double(s.sleep_ms), double(s.swap_ms),
            double(s.cpu_ms), double(s.main_ms), double(s.renderer_ms), Run.zones[i].size());
    for (const auto& [name, ms] : Run.zones[i]) {
      std::string word = name;
      std::replace(word.begin(), word.end(), ' ', '_');
      fprintf(f, " %s %.4f", word.c_str(), double(ms));
    }
    fprintf(f, "\n");
  }
  fclose(f);
  std::filesystem::remove_all(datadir);
  return code;
}

// The views a player spends a practice round in.
struct round_kind {
  const char* name;
  const char* view;  // as the table names it
  uint8_t mode;
  uint32_t playing;
  bool scoped;
};
const round_kind RoundKinds[] = {
    {"sniper", "sniper, scope down", MODE_SNIPER, PRACTICE_SNIPER, false},
    {"sniper_scoped", "sniper, scope raised", MODE_SNIPER, PRACTICE_SNIPER, true},
    {"spy", "spy walking", MODE_SPY, PRACTICE_SPY, false},
};

struct round_result {
  const round_kind* kind = nullptr;
  bool paced = false, busy = false;
  int run = 0;
  std::string level, load;
  int cast = 0, renderers = 0;
  int view_frames = 0, aimed_frames = 0;
  std::vector<sample> samples;
  std::vector<std::vector<std::pair<std::string, float>>> zones;

  // Over the presented frames.
  double Mean() const {
    double total = 0;
    for (const sample& s : samples) total += s.wall_ms;
    return samples.empty() ? 0 : total / double(samples.size());
  }
  double Percentile(double p) const {
    std::vector<float> wall;
    for (const sample& s : samples) wall.push_back(s.wall_ms);
    if (wall.empty()) return 0;
    std::sort(wall.begin(), wall.end());
    return wall[std::min(wall.size() - 1, size_t(double(wall.size()) * p))];
  }
  double OverBudget() const {
    size_t over = 0;
    for (const sample& s : samples) over += s.wall_ms > kBudgetMs;
    return samples.empty() ? 0 : double(over) / double(samples.size());
  }
  double MeanOf(float sample::*field) const {
    double total = 0;
    for (const sample& s : samples) total += s.*field;
    return samples.empty() ? 0 : total / double(samples.size());
  }
  std::string Problem() const {
    if (samples.empty() || (!paced && samples.size() < size_t(kFrames)))
      return "the practice round gave " + std::to_string(samples.size()) + " frames";
    if (view_frames != int(samples.size()))
      return "the view asked for showed in " + std::to_string(view_frames) + " of " + std::to_string(samples.size()) +
             " frames";
    return "";
  }
};

// Loops that keep every core this program may run on busy while a round is measured, one pinned
// to each: another program's work on the player's small machine.
class busy_loops {
 public:
  void Start() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (!CPU_ISSET(cpu, &allowed)) continue;
      const pid_t child = fork();
      if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        setpriority(PRIO_PROCESS, 0, 0);  // another program's, at the normal priority
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
        for (;;) asm volatile("" ::: "memory");
      }
      if (child > 0) children_.push_back(child);
    }
  }
  void Stop() {
    for (pid_t child : children_) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    children_.clear();
  }
  int Count() const { return int(children_.size()); }
  ~busy_loops() { Stop(); }

 private:
  std::vector<pid_t> children_;
};

round_result MeasureRound(const round_kind& kind, bool paced, bool busy, int run, const std::string& display) {
  round_result r;
  r.kind = &kind;
  r.paced = paced;
  r.busy = busy;
  r.run = run;
  busy_loops loops;
  if (busy) loops.Start();
  int fds[2];
  if (pipe(fds) != 0) return r;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    _exit(RunGame(kind.name, kind.mode, kind.playing, kind.scoped, paced, display, fds[1]));
  }
  close(fds[1]);
  FILE* in = fdopen(fds[0], "r");
  char name[128] = {};
  if (fscanf(in, "%127s %d %d %d %d", name, &r.cast, &r.view_frames, &r.aimed_frames, &r.renderers) == 5)
    r.level = name;
  size_t zones = 0;
  for (sample s; fscanf(in, "%f %f %f %f %f %f %zu", &s.wall_ms, &s.sleep_ms, &s.swap_ms, &s.cpu_ms, &s.main_ms,
                        &s.renderer_ms, &zones) == 7;) {
    r.samples.push_back(s);
    r.zones.emplace_back();
    char zone[256];
    float ms = 0;
    for (size_t i = 0; i < zones && fscanf(in, "%255s %f", zone, &ms) == 2; ++i) r.zones.back().emplace_back(zone, ms);
  }
  fclose(in);
  waitpid(child, nullptr, 0);
  r.load = LoadAverage();
  return r;
}

std::vector<round_result> Rounds;

// The cost of a frame: the frame function run back to back, without the pacing sleep.
void BM_PresentedFrame(benchmark::State& state) {
  const round_result& r = Rounds[size_t(state.range(0))];
  if (const std::string problem = r.Problem(); !problem.empty()) {
    state.SkipWithError(problem.c_str());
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
  state.counters["characters"] = r.cast;
  if (r.kind->scoped) state.counters["crosshair_on_guest"] = double(r.aimed_frames) / double(r.samples.size());
  state.counters["frame_vs_budget"] = r.Mean() / kBudgetMs;
  state.counters["median_vs_budget"] = r.Percentile(0.5) / kBudgetMs;
  state.counters["p95_vs_budget"] = r.Percentile(0.95) / kBudgetMs;
  state.counters["over_budget_share"] = r.OverBudget();
  state.counters["cpu_all_threads_vs_budget"] = cpu / n / kBudgetMs;
  // The frame's least wall time on two idle cores: the main thread's part, then the rasterising
  // shared by the renderer's threads (one a core).
  state.counters["main_thread_vs_budget"] = main / n / kBudgetMs;
  state.counters["renderer_threads_vs_budget"] = renderer / n / kBudgetMs;
  state.SetLabel(std::string(r.kind->name) + " practice on " + r.level + ", back to back, load " + r.load);
}

// The presented frame as the player gets it: the game's own pacing kept, each frame timed from
// one swap to the next.
void BM_PacedFrame(benchmark::State& state) {
  const round_result& r = Rounds[size_t(state.range(0))];
  if (const std::string problem = r.Problem(); !problem.empty()) {
    state.SkipWithError(problem.c_str());
    return;
  }
  size_t i = 0;
  for (auto _ : state) state.SetIterationTime(double(r.samples[i++ % r.samples.size()].wall_ms) / 1000.0);
  state.counters["characters"] = r.cast;
  state.counters["frame_vs_budget"] = r.Mean() / kBudgetMs;
  state.counters["p95_vs_budget"] = r.Percentile(0.95) / kBudgetMs;
  state.counters["over_budget_share"] = r.OverBudget();
  state.counters["work_vs_budget"] = (r.Mean() - r.MeanOf(&sample::sleep_ms)) / kBudgetMs;
  state.SetLabel(std::string(r.kind->name) + " practice on " + r.level + ", paced, " + (r.busy ? "busy" : "quiet") +
                 ", load " + r.load);
}

std::string CpuList() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  sched_getaffinity(0, sizeof allowed, &allowed);
  std::string list;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) list += (list.empty() ? "" : ",") + std::to_string(cpu);
  return list + " (" + std::to_string(CPU_COUNT(&allowed)) + " cores)";
}

// Writes every frame of every round, for a closer look: "<round> <load> <run> <frame> <fields...>".
void WriteTrace(const char* path) {
  FILE* f = fopen(path, "w");
  if (!f) return;
  for (const round_result& r : Rounds)
    for (size_t i = 0; i < r.samples.size(); ++i) {
      const sample& s = r.samples[i];
      fprintf(f, "%s %s %s %d %zu %.3f %.3f %.3f %.3f %.3f %.3f", r.kind->name, r.paced ? "paced" : "cost",
              r.busy ? "busy" : "quiet", r.run, i, double(s.wall_ms), double(s.sleep_ms), double(s.swap_ms),
              double(s.cpu_ms), double(s.main_ms), double(s.renderer_ms));
      if (i < r.zones.size()) {
        std::vector<std::pair<std::string, float>> zones = r.zones[i];
        std::sort(zones.begin(), zones.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        for (size_t k = 0; k < zones.size() && k < 6; ++k) fprintf(f, " %s=%.2f", zones[k].first.c_str(), double(zones[k].second));
      }
      fprintf(f, "\n");
    }
  fclose(f);
}

// Where the slowest frames' time goes: the frames of the longest 5 % (wall, or the work without the
// pacing's sleep), their main thread, renderer threads and swap against the round's medians, and
// the profiler zones whose time in those frames is most over their own median.
void PrintSlowFrames(const round_result& r) {
  const size_t n = r.samples.size();
  if (n < 40) return;
  auto work = [&](size_t i) { return r.samples[i].wall_ms - r.samples[i].sleep_ms; };
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return work(a) > work(b); });
  const size_t slow = std::max<size_t>(1, n / 20);
  auto median = [&](auto value) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = value(i);
    std::nth_element(v.begin(), v.begin() + long(n / 2), v.end());
    return double(v[n / 2]);
  };
  auto slow_mean = [&](auto value) {
    double total = 0;
    for (size_t k = 0; k < slow; ++k) total += value(order[k]);
    return total / double(slow);
  };
  auto main = [&](size_t i) { return r.samples[i].main_ms; };
  auto renderer = [&](size_t i) { return r.samples[i].renderer_ms; };
  auto swap = [&](size_t i) { return r.samples[i].swap_ms; };
  printf("    slowest 5 %% (%zu frames, work %.2f ms against a median of %.2f): main thread %.2f ms (median %.2f), "
         "renderer threads %.2f (%.2f), swap %.2f (%.2f)",
         slow, slow_mean(work), median(work), slow_mean(main), median(main), slow_mean(renderer), median(renderer),
         slow_mean(swap), median(swap));
  std::map<std::string, std::vector<float>> per_zone;
  for (size_t i = 0; i < n && i < r.zones.size(); ++i)
    for (const auto& [name, ms] : r.zones[i]) {
      std::vector<float>& v = per_zone[name];
      v.resize(n, 0.0f);
      v[i] = ms;
    }
  std::vector<std::pair<double, std::string>> excess;
  for (auto& [name, v] : per_zone) {
    v.resize(n, 0.0f);
    const double over = slow_mean([&](size_t i) { return v[i]; }) - median([&](size_t i) { return v[i]; });
    if (over > 0.05) excess.emplace_back(over, name);
  }
  std::sort(excess.rbegin(), excess.rend());
  if (!excess.empty()) printf("; zones over their median:");
  for (size_t k = 0; k < excess.size() && k < 5; ++k) printf(" %s +%.2f", excess[k].second.c_str(), excess[k].first);
  printf("\n");
}

void PrintTables() {
  bool any_cost = false, any_paced = false;
  for (const round_result& r : Rounds) (r.paced ? any_paced : any_cost) = true;
  if (any_cost) {
    printf("\nThe frame's cost, run back to back without the pacing's wait: not the player's figure (the game never\n"
           "presents two frames closer than %.2f ms, and its renderer threads rasterise while it waits)%s:\n",
           PresentPeriod(MinFrameTime) * 1000, any_paced ? "; the player's is in the table after this one" : "");
    for (const round_result& r : Rounds) {
      if (r.paced || r.samples.empty()) continue;
      printf("  %-21s %s, %d characters, %zu frames, load %s: mean %.2f ms = %.2f x the 60 Hz budget, p95 %.2f x, "
             "%.1f %% over 16.7 ms; CPU a frame %.2f ms (main thread %.2f, %d renderer threads %.2f) = %.2f x\n",
             r.kind->view, r.level.c_str(), r.cast, r.samples.size(), r.load.c_str(), r.Mean(), r.Mean() / kBudgetMs,
             r.Percentile(0.95) / kBudgetMs, 100.0 * r.OverBudget(), r.MeanOf(&sample::cpu_ms),
             r.MeanOf(&sample::main_ms), r.renderers, r.MeanOf(&sample::renderer_ms),
             r.MeanOf(&sample::cpu_ms) / kBudgetMs);
      if (r.kind->scoped)
        printf("    the crosshair on the guest aimed at in %d of %zu frames\n", r.aimed_frames, r.samples.size());
      PrintSlowFrames(r);
    }
    if (!any_paced)
      printf("  The player's figures: VQ_BENCH_PACING=paced (or both), or bench/frame_pacing.sh for the whole table.\n");
  }
  if (!any_paced) return;
  printf("\nPresented frames as the player gets them: the game's own pacing, timed from the end of one swap to the\n"
         "end of the next, in a 1240 x 720 window on Xvfb, on CPUs %s with the X server; busy: a busy loop on\n"
         "each of those CPUs. work: the frame without the pacing's wait.\n",
         CpuList().c_str());
  printf("  %-21s %-5s %3s %8s %6s %7s %6s %9s %8s %6s %8s  %s\n", "view", "load", "run", "mean ms", "x", "p95 ms", "x",
         "over 16.7", "worst ms", "work x", "wait ms", "load average after");
  for (const round_result& r : Rounds) {
    if (!r.paced) continue;
    if (const std::string problem = r.Problem(); !problem.empty()) {
      printf("  %-21s %-5s %3d  %s\n", r.kind->view, r.busy ? "busy" : "quiet", r.run, problem.c_str());
      continue;
    }
    printf("  %-21s %-5s %3d %8.2f %6.2f %7.2f %6.2f %8.1f%% %8.2f %6.2f %8.2f  %s\n", r.kind->view,
           r.busy ? "busy" : "quiet", r.run, r.Mean(), r.Mean() / kBudgetMs, r.Percentile(0.95),
           r.Percentile(0.95) / kBudgetMs, 100.0 * r.OverBudget(), r.Percentile(1.0),
           (r.Mean() - r.MeanOf(&sample::sleep_ms)) / kBudgetMs, r.MeanOf(&sample::sleep_ms), r.load.c_str());
  }
  printf("  Where the slowest frames' time goes (quiet runs):\n");
  for (const round_result& r : Rounds)
    if (r.paced && !r.busy && r.Problem().empty()) {
      printf("  %s, run %d:\n", r.kind->view, r.run);
      PrintSlowFrames(r);
    }
  // Where the back-to-back figure and the player's part ways.
  for (const round_result& cost : Rounds) {
    if (cost.paced || !cost.Problem().empty()) continue;
    for (const round_result& played : Rounds) {
      if (!played.paced || played.busy || played.kind != cost.kind || !played.Problem().empty()) continue;
      const double cost_p95 = cost.Percentile(0.95) / kBudgetMs, played_p95 = played.Percentile(0.95) / kBudgetMs;
      const bool cost_fits = cost_p95 <= 1, played_fits = played_p95 <= 1;
      printf("  %s, run %d: back to back p95 %.2f x with %.1f %% over, as presented p95 %.2f x with %.1f %% over",
             cost.kind->view, played.run, cost_p95, 100.0 * cost.OverBudget(), played_p95, 100.0 * played.OverBudget());
      if (cost_fits && !played_fits)
        printf(": they differ, the back-to-back figure is within the budget and the player's is not: the presenting "
               "(pacing, swap) or the machine's other work makes this tail, not the frame's own work\n");
      else if (!cost_fits && played_fits)
        printf(": they differ, the back-to-back figure is over the budget and the player's is not: back to back "
               "the frames come faster than 60 a second, and the X server's presenting of each takes its share of "
               "the two cores from the next\n");
      else
        printf(": both %s the budget\n", cost_fits ? "within" : "over");
    }
  }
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
      std::vector<const round_kind*> kinds;
      for (const round_kind& kind : RoundKinds)
        if (wanted.empty() || wanted.find("," + std::string(kind.name) + ",") != std::string::npos)
          kinds.push_back(&kind);
      if (kPacing != "paced")
        for (const round_kind* kind : kinds) Rounds.push_back(MeasureRound(*kind, false, false, 1, x.Display()));
      if (kPacing != "cost")
        for (int run = 1; run <= kRuns; ++run)
          for (bool busy : {false, true}) {
            if (busy && !kBusy) continue;
            for (const round_kind* kind : kinds) Rounds.push_back(MeasureRound(*kind, true, busy, run, x.Display()));
          }
    }
  }
  for (size_t i = 0; i < Rounds.size(); ++i) {
    const round_result& r = Rounds[i];
    const std::string name = std::string(r.paced ? "BM_PacedFrame/" : "BM_PresentedFrame/") + r.kind->name +
                             (r.paced ? std::string(r.busy ? "/busy/" : "/quiet/") + std::to_string(r.run) : "");
    benchmark::RegisterBenchmark(name.c_str(), r.paced ? BM_PacedFrame : BM_PresentedFrame)
        ->Arg(int(i))
        ->Iterations(std::max<int64_t>(1, int64_t(r.samples.size())))
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintTables();
  if (const char* trace = getenv("VQ_BENCH_TRACE")) WriteTrace(trace);
  return 0;
}
