// Start-up cost of the level catalogue: LoadLevels (files, objects and statues; the pathing
// picture waits for the level's first round and is timed on its own) for a small room, for a 30 x 30 m stress level (197 x 197 cells, about 39k vertical
// rays through furniture, rugs and low objects) and for the demo levels of the built content
// package when it is there; against the bare ray casts the picture is made of (one ray per cell
// against every level mesh and every low object, with nothing else around them).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cfloat>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/assert.h"
#include "base/fileutils.h"
#include "base/gl/simple_mesh.h"
#include "object/subsystems/mesh/mesh.h"
#include "world/level.h"
#include "../tests/world/box_obj.h"

namespace {

using box = world_test::obj_box;

std::string BoxObj(const std::vector<box>& boxes) { return world_test::BoxesObj(boxes); }

// Creates the parent folders first, so callers can name files in folders that do not exist yet.
void Write(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  if (FILE* f = fopen(path.c_str(), "wb")) {
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
}

// `extra` is pasted in just before the closing brace, so it must bring its own tabs and line end,
// as the rugs' PathingHint line does.
std::string MeshGroup(const std::string& file, const char* extra = "") {
  return "\t\tgroup mesh =\n\t\t{\n\t\t\tstring filename = \"" + file + "\"\n" + extra + "\t\t}\n";
}

// `meshes` and `objects` are pasted in verbatim: each is a run of finished groups, such as
// MeshGroup returns, or empty.
std::string LevelFile(const std::string& name, const std::string& meshes, const std::string& objects) {
  return "group level =\n{\n\tint version = 1\n\tstring Name = \"" + name +
         "\"\n\tstring preview = \"p.png\"\n\tgroup meshes =\n\t{\n" + meshes +
         "\t}\n\tgroup missions =\n\t{\n\t\tstring mission = \"bug_ambassador\"\n\t}\n"
         "\tgroup game_types =\n\t{\n\t\tstring game_type = \"KNOWN, 1\"\n\t}\n"
         // A level needs a sniper track to load.
         "\tgroup sniper_camera =\n\t{\n"
         "\t\tgroup waypoint =\n\t\t{\n\t\t\tvector_3 position = 1 -5 3\n\t\t\tvector_3 target = 1 1 0\n\t\t}\n"
         "\t\tgroup waypoint =\n\t\t{\n\t\t\tvector_3 position = 2 -5 3\n\t\t\tvector_3 target = 2 1 0\n\t\t}\n\t}\n"
         "\tgroup objects =\n\t{\n" + objects + "\t}\n}\n";
}

// Two content folders: "room" (8 x 6 m) and "stress" (30 x 30 m), each with one level.
std::string root;

// Writes both folders on the first call only. A non-empty `root` is the mark that this was done,
// so each benchmark can call it and gets the same path back.
std::string Prepare() {
  if (!root.empty()) return root;
  // A writable array, because mkdtemp replaces the X characters in place.
  char tmpl[] = "/tmp/vq_bench_levels_XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  root = tmpl;
  // The path is absolute, so the removal works from whatever folder the last Enter left current.
  // `root` was constructed before this registration, so it is destroyed only after the handler has
  // run.
  atexit([] { std::filesystem::remove_all(root); });
  const std::string plant = "m/plant.obj";
  for (const char* folder : {"/room", "/stress"}) {
    Write(root + folder + "/content/p.png", "none");
    // The one mesh name both folders share; its shape is the same in both, so a copy cached from
    // one level also fits the other.
    Write(root + folder + "/content/" + plant, BoxObj({{-0.2f, -0.2f, 0, 0.2f, 0.2f, 1.2f}}));
  }
  auto object = [&](float x, float y, float z) {
    char b[256];
    snprintf(b, sizeof b, "\t\tgroup object =\n\t\t{\n\t\t\tstring type = \"PLANT\"\n\t\t\tstring mesh = \"%s\"\n"
             "\t\t\tvector_3 position = %g %g %g\n\t\t}\n", plant.c_str(), x, y, z);
    return std::string(b);
  };
  {
    const std::string c = root + "/room/content/";
    Write(c + "m/floor.obj", BoxObj({{0, 0, -0.1f, 8, 6, 0}}));
    Write(c + "m/walls.obj", BoxObj({{0, 0, 0, 0.2f, 6, 2.5f}, {7.8f, 0, 0, 8, 6, 2.5f}, {0, 0, 0, 8, 0.2f, 2.5f}, {0, 5.8f, 0, 8, 6, 2.5f}}));
    Write(c + "m/table.obj", BoxObj({{3, 2.5f, 0.65f, 4, 3.5f, 0.72f}, {3.45f, 2.95f, 0, 3.55f, 3.05f, 0.65f}}));
    // The third plant stands at 0.6 m, above the 0.5 m limit of BM_BareRayCasts, which therefore
    // casts against the first two only.
    Write(c + "levels/room.prop", LevelFile("Room", MeshGroup("m/floor.obj") + MeshGroup("m/walls.obj") + MeshGroup("m/table.obj"),
                                            object(1, 1, 0) + object(6, 4, 0) + object(2, 5, 0.6f)));
  }
  {
    const std::string c = root + "/stress/content/";
    std::vector<box> furniture, rugs, walls;
    for (int i = 0; i < 12; ++i)
      for (int j = 0; j < 12; ++j) {
        // A table every 2.3 m: the last starts at 1.5 + 11 * 2.3 = 26.8 and ends at 27.6, short of
        // the outer wall at 29.7. In y, row 5 ends at 13.8 and row 6 starts at 15.3, which leaves
        // the middle wall (14.8 to 15.2) free.
        const float x = 1.5f + float(i) * 2.3f, y = 1.5f + float(j) * 2.3f;
        furniture.push_back({x, y, 0.7f, x + 0.8f, y + 0.8f, 0.75f});
        furniture.push_back({x + 0.35f, y + 0.35f, 0, x + 0.45f, y + 0.45f, 0.7f});
      }
    // Five columns and four rows; i / 5 must stay an integer division to give the row. Rug 7 is
    // column 2, row 1: x from 12 to 14.5, y from 8 to 11.
    for (int i = 0; i < 20; ++i) rugs.push_back({1.0f + float(i % 5) * 5.5f, 1.0f + float(i / 5) * 7, 0, 3.5f + float(i % 5) * 5.5f, 4.0f + float(i / 5) * 7, 0.08f});
    walls = {{0, 0, 0, 0.3f, 30, 3}, {29.7f, 0, 0, 30, 30, 3}, {0, 0, 0, 30, 0.3f, 3}, {0, 29.7f, 0, 30, 30, 3}};
    // Pieces 1.5 m wide every 3.4 m, so gaps of 1.9 m join the two halves of the hall.
    for (int k = 0; k < 8; ++k) walls.push_back({3.0f + float(k) * 3.4f, 14.8f, 0, 4.5f + float(k) * 3.4f, 15.2f, 3});
    // Meshes are cached by file name for the whole run: the stress level's names are its own.
    Write(c + "m/hall_floor.obj", BoxObj({{0, 0, -0.1f, 30, 30, 0}}));
    Write(c + "m/hall_walls.obj", BoxObj(walls));
    Write(c + "m/furniture.obj", BoxObj(furniture));
    Write(c + "m/rugs.obj", BoxObj(rugs));
    std::string objects;
    // Ten columns and six rows. Every seventh plant from k = 0 is raised to 0.6 m, nine in all,
    // which leaves 51 low ones for BM_BareRayCasts.
    for (int k = 0; k < 60; ++k) objects += object(1.0f + float(k % 10) * 2.8f, 2.0f + float(k / 10) * 4.5f, k % 7 == 0 ? 0.6f : 0);
    Write(c + "levels/stress.prop", LevelFile("Stress", MeshGroup("m/hall_floor.obj") + MeshGroup("m/hall_walls.obj") +
                                                            MeshGroup("m/furniture.obj") +
                                                            MeshGroup("m/rugs.obj", "\t\t\tstring PathingHint = \"soft\"\n"),
                                              objects));
  }
  return root;
}

// The level files are found through the working directory, so this comes before LoadLevels. The
// path is absolute, so the benchmarks may run in any order.
void Enter(const char* folder) {
  AssertsEnabled = 0;
  if (chdir((Prepare() + folder).c_str()) != 0) abort();
}

// Each folder holds one level, hence the check for 1. Nothing is released between iterations, so
// whatever LoadLevels does about the catalogue already loaded is timed too; the final release is
// not.
void BM_LoadLevels(benchmark::State& state, const char* folder) {
  Enter(folder);
  for (auto _ : state) {
    const uint32_t n = LoadLevels();
    if (n != 1) state.SkipWithError("the level did not load");
    benchmark::DoNotOptimize(n);
  }
  ReleaseLevels();
}

void BM_GenerateMap(benchmark::State& state, const char* folder) {
  Enter(folder);
  LoadLevels();
  for (auto _ : state) Levels[0]->generateMap();
  // The value is the rays of one iteration; the flag multiplies it by the iterations and divides
  // by the time. 197 x 197 cells are 38,809 rays, so 10 ms an iteration would show about 3.9
  // million a second.
  state.counters["rays/s"] = benchmark::Counter(double(Levels[0]->MapImage.width) * Levels[0]->MapImage.height,
                                                benchmark::Counter::kIsIterationInvariantRate);
  ReleaseLevels();
}

// The casts alone: one downward ray per cell through every level mesh and every low object.
void BM_BareRayCasts(benchmark::State& state, const char* folder) {
  Enter(folder);
  LoadLevels();
  level* l = Levels[0];
  // The pointers are borrowed from the loaded level, so ReleaseLevels has to wait until the casts
  // are over. Collecting them here keeps the walk through the level out of the timing.
  std::vector<morricklib::simple_mesh_static_data*> meshes;
  for (mesh::mesh_child* m : l->Mesh->Meshes) meshes.push_back(m->Mesh->StaticData);
  struct placed {
    morricklib::simple_mesh_static_data* data;
    vector_3 position;
    matrix_3x3 frame;
  };
  std::vector<placed> low;
  // Objects without a mesh subsystem are passed over.
  for (object_system::object* o : l->Objects)
    if (mesh::mesh_container* mc = mesh::GetSubsystem(o); mc && o->Position.z <= 0.5f)
      for (mesh::mesh_child* m : mc->Meshes) low.push_back({m->Mesh->StaticData, o->Position, object_system::object::GetFrame(o)});
  const int W = int(l->MapImage.width), H = int(l->MapImage.height);
  // One unit above the level's upper bound, so that the rays start over its geometry.
  const float top = l->BoundsMax.z + 1;
  const vector_3 down(0, 0, -1);
  for (auto _ : state) {
    int hits = 0;
    for (int x = 0; x < W; ++x)
      for (int y = 0; y < H; ++y) {
        // The half puts the ray through the middle of the cell rather than its corner.
        const vector_3 origin((float(x) + 0.5f) * CELL_SIZE, (float(y) + 0.5f) * CELL_SIZE, top);
        for (morricklib::simple_mesh_static_data* d : meshes) {
          // Reset for each mesh, so that no cast begins with the distance an earlier one left
          // here.
          float t = FLT_MAX;
          hits += d->Raycast(origin, down, vector_3(), matrix_3x3(), false, false, false, &t, nullptr);
        }
        for (const placed& p : low) {
          float t = FLT_MAX;
          hits += p.data->Raycast(origin, down, p.position, p.frame, false, false, false, &t, nullptr);
        }
      }
    // Keeps the compiler from dropping casts whose results nobody reads.
    benchmark::DoNotOptimize(hits);
  }
  ReleaseLevels();
}

// The demo levels of the built package, when there is one beside the benchmark.
void BM_LoadDemoLevels(benchmark::State& state) {
  // Taken from the program's own location, because Enter changes the working directory.
  const std::string package = std::filesystem::canonical("/proc/self/exe").parent_path().string() +
                              "/../content/content-0.1.2805.0.kx";
  Enter("/room");
  // Prepare never creates this folder; it keeps the room level's loose files out of the count.
  SetContentRoot((Prepare() + "/none").c_str());
  if (!IsDiskFile(package.c_str()) || !RegisterPackage(package.c_str())) {
    // The content root is global, so both ways out put it back for the benchmarks that follow.
    SetContentRoot(nullptr);
    state.SkipWithError("no built content package");
    return;
  }
  uint32_t n = 0;
  for (auto _ : state) n = LoadLevels();
  state.counters["levels"] = n;
  if (n == 0) state.SkipWithError("the package holds no levels");
  // The levels go before the package they were read from.
  ReleaseLevels();
  UnregisterPackages();
  SetContentRoot(nullptr);
}

// The second argument becomes part of the reported name, BM_LoadLevels/room, which
// --benchmark_filter can pick out; the third is the folder handed to Enter.
BENCHMARK_CAPTURE(BM_LoadLevels, room, "/room")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadLevels, stress_30m, "/stress")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GenerateMap, room, "/room")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GenerateMap, stress_30m, "/stress")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BareRayCasts, room, "/room")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BareRayCasts, stress_30m, "/stress")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadDemoLevels)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
