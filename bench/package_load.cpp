// Loading every entry of a content-sized package (a few hundred entries, some tens of MB, one
// solid block) through the file layer, in archive order and in random order, against a plain
// sequential extraction with the archive library, against reopening the archive for every
// entry (what a load would cost without keeping decoded entries), and against disk reads.
#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/fileutils.h"
#include "base/log.h"
#include "base/package.h"

namespace {

struct fixture {
  std::string dir;
  std::string package;
  std::vector<std::string> names;
  std::vector<size_t> sizes;
  uint64_t total = 0;
};

// Text-like data: words from a small vocabulary with numbers, which compresses roughly as
// property files and meshes do.
std::string MakeContent(std::mt19937& rng, size_t size) {
  static const char* words[] = {"vertex", "normal", "float", "int", "string", "position", "rotation",
                                "object", "{", "}", "=", "material", "texture", "anim", "event", "\n"};
  std::string s;
  s.reserve(size + 32);
  while (s.size() < size) {
    s += words[rng() % 16];
    s += ' ';
    if (rng() % 3 == 0) s += std::to_string(int(rng() % 100000) - 50000) + "." + std::to_string(rng() % 1000) + ' ';
  }
  s.resize(size);
  return s;
}

const fixture& Fixture() {
  static fixture f = [] {
    fixture x;
    char tmpl[] = "/tmp/vqbench-package-XXXXXX";
    x.dir = mkdtemp(tmpl);
    x.package = x.dir + "/content.kx";
    std::mt19937 rng(7);
    archive* a = archive_write_new();
    archive_write_set_format_7zip(a);
    archive_write_open_filename(a, x.package.c_str());
    for (int i = 0; i < 400; ++i) {
      // Mostly small files with a few large ones, about 40 MB in all.
      const size_t size = (i % 40 == 0) ? 2'000'000 + rng() % 2'000'000 : 10'000 + rng() % 120'000;
      const std::string name = "content/dir" + std::to_string(i % 7) + "/file" + std::to_string(i) + ".prop";
      const std::string data = MakeContent(rng, size);
      archive_entry* e = archive_entry_new();
      archive_entry_set_pathname(e, name.c_str());
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_perm(e, 0644);
      archive_entry_set_size(e, la_int64_t(size));
      archive_write_header(a, e);
      archive_write_data(a, data.data(), data.size());
      archive_entry_free(e);
      std::filesystem::create_directories(x.dir + "/disk/content/dir" + std::to_string(i % 7));
      FILE* out = fopen((x.dir + "/disk/" + name).c_str(), "wb");
      fwrite(data.data(), 1, data.size(), out);
      fclose(out);
      x.names.push_back(name);
      x.sizes.push_back(size);
      x.total += size;
    }
    archive_write_close(a);
    archive_write_free(a);
    return x;
  }();
  return f;
}

void LoadAll(benchmark::State& state, bool random_order) {
  const fixture& f = Fixture();
  std::vector<size_t> order(f.names.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (random_order) std::shuffle(order.begin(), order.end(), std::mt19937(3));
  SetContentRoot((f.dir + "/nowhere").c_str());
  for (auto _ : state) {
    RegisterPackage(f.package.c_str());  // a fresh package: nothing decoded yet
    for (size_t i : order) {
      uint32_t length = 0;
      uint8_t* data = LoadFile(f.names[i].c_str(), &length);
      if (!data || length != f.sizes[i]) state.SkipWithError("load failed");
      benchmark::DoNotOptimize(data);
      ReleaseFile(data);
    }
    UnregisterPackages();
  }
  SetContentRoot(nullptr);
  state.SetBytesProcessed(int64_t(state.iterations() * f.total));
  state.counters["entries"] = double(f.names.size());
}

void BM_PackageLoadArchiveOrder(benchmark::State& state) { LoadAll(state, false); }
void BM_PackageLoadRandomOrder(benchmark::State& state) { LoadAll(state, true); }

// Registration alone: the pass over the archive that indexes the names and decodes and keeps
// every entry's data.
void BM_RegisterDecodingEveryEntry(benchmark::State& state) {
  const fixture& f = Fixture();
  for (auto _ : state) {
    RegisterPackage(f.package.c_str());
    UnregisterPackages();
  }
}

// The archive library on its own, every entry in sequence: the floor for any loader.
void BM_SequentialExtraction(benchmark::State& state) {
  const fixture& f = Fixture();
  std::vector<uint8_t> buffer(1 << 16);
  for (auto _ : state) {
    archive* a = archive_read_new();
    archive_read_support_format_7zip(a);
    archive_read_open_filename(a, f.package.c_str(), 1 << 16);
    archive_entry* e;
    while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
      while (archive_read_data(a, buffer.data(), buffer.size()) > 0) {
      }
    }
    archive_read_free(a);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * f.total));
}

// Without keeping decoded entries: every load reopens the archive and decodes up to its entry.
// Measured on 20 random entries; "per_entry_ms" scales to the whole package.
void BM_ReopenPerEntryRandomOrder(benchmark::State& state) {
  const fixture& f = Fixture();
  std::mt19937 rng(5);
  std::vector<uint8_t> buffer(1 << 16);
  const int loads = 20;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (int k = 0; k < loads; ++k) {
      const size_t target = rng() % f.names.size();
      archive* a = archive_read_new();
      archive_read_support_format_7zip(a);
      archive_read_open_filename(a, f.package.c_str(), 1 << 16);
      archive_entry* e;
      for (size_t i = 0; i <= target && archive_read_next_header(a, &e) == ARCHIVE_OK; ++i) {
        if (i == target) {
          while (archive_read_data(a, buffer.data(), buffer.size()) > 0) {
          }
        }
      }
      archive_read_free(a);
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double per_entry = seconds / double(state.iterations() * loads);
  state.counters["per_entry_ms"] = per_entry * 1000.0;
  state.counters["whole_package_s"] = per_entry * double(f.names.size());
}

// The game's own content package (built next to the benchmarks, or named by VQ_CONTENT_PACKAGE):
// registration and every entry loaded in name order, as start-up loads textures and models.
std::string ContentPackage() {
  if (const char* named = getenv("VQ_CONTENT_PACKAGE")) return named;
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : (exe.parent_path() / "../content/content-0.1.2805.0.kx").string();
}

void BM_ContentPackageLoadAll(benchmark::State& state) {
  const std::string package = ContentPackage();
  std::error_code ec;
  if (package.empty() || !std::filesystem::exists(package, ec)) {
    state.SkipWithError("no content package");
    return;
  }
  SetContentRoot("/nonexistent-vq-bench-root");
  uint64_t bytes = 0;
  for (auto _ : state) {
    RegisterPackage(package.c_str());
    std::vector<std::string> names;
    for (const auto* e : morricklib::PackageEntries())
      if (e->Index != morricklib::PACKAGE_FOLDER_INDEX) names.push_back(e->FileName);
    for (const std::string& name : names) {
      uint32_t length = 0;
      uint8_t* data = LoadFile(name.c_str(), &length);
      if (!data) state.SkipWithError("load failed");
      bytes += length;
      ReleaseFile(data);
    }
    state.counters["entries"] = double(names.size());
    UnregisterPackages();
  }
  SetContentRoot(nullptr);
  state.SetBytesProcessed(int64_t(bytes));
}

// The same package decoded start to end by the archive library alone, as "7z t" does.
void BM_ContentPackageSequentialExtraction(benchmark::State& state) {
  const std::string package = ContentPackage();
  std::vector<uint8_t> buffer(1 << 16);
  for (auto _ : state) {
    archive* a = archive_read_new();
    archive_read_support_format_7zip(a);
    if (archive_read_open_filename(a, package.c_str(), 1 << 16) != ARCHIVE_OK) {
      archive_read_free(a);
      state.SkipWithError("no content package");
      return;
    }
    archive_entry* e;
    while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
      while (archive_read_data(a, buffer.data(), buffer.size()) > 0) {
      }
    }
    archive_read_free(a);
  }
}

// The same files loose on the disk.
void BM_DiskLoad(benchmark::State& state) {
  const fixture& f = Fixture();
  SetContentRoot((f.dir + "/disk").c_str());
  for (auto _ : state) {
    for (const std::string& name : f.names) {
      uint8_t* data = LoadFile(name.c_str(), nullptr);
      benchmark::DoNotOptimize(data);
      ReleaseFile(data);
    }
  }
  SetContentRoot(nullptr);
  state.SetBytesProcessed(int64_t(state.iterations() * f.total));
}

}  // namespace

BENCHMARK(BM_PackageLoadArchiveOrder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackageLoadRandomOrder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegisterDecodingEveryEntry)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SequentialExtraction)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReopenPerEntryRandomOrder)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DiskLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContentPackageLoadAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContentPackageSequentialExtraction)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  SetLogToConsole(false);
  benchmark::RunSpecifiedBenchmarks();
  std::filesystem::remove_all(Fixture().dir);
  return 0;
}
