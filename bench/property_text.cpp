// Property text speed on a journal-sized text: reading and writing it, against merely reading the
// same bytes from memory, so the ratio shows what the format costs.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <random>
#include <string>

#include "base/double_text.h"
#include "property/property_text.h"

namespace {

// A round's journal: many small event groups with every value kind, a few MB in all.
const std::string& JournalText() {
  // The text is built once, on the first call, and shared after that. Each benchmark calls this
  // ahead of its timing loop, so the building is not timed.
  static const std::string text = [] {
    std::mt19937 random(99);
    std::uniform_real_distribution<float> coordinate(-500.0f, 500.0f);
    property_owner root(CreateProperty(SubGroupProp, "journal", nullptr, false, nullptr));
    SetSubPropertyString(root.get(), "header|level", "embassy");
    SetSubPropertyInt(root.get(), "header|seed", 12345);
    property* events = FindOrCreateSubPropertyByName(root.get(), SubGroupProp, "events");
    for (int i = 0; i < 40000; ++i) {
      property* e = CreateProperty(SubGroupProp, "event", events, true, nullptr);
      SetSubPropertyInt(e, "tick", i * 3);
      SetSubPropertyFloat(e, "time", float(i) * 0.0166667f);
      // Every third action (i = 0, 3, 6, ...) holds quotation marks inside the string, so the text
      // has more than plain words to write and read back.
      SetSubPropertyString(e, "action", i % 3 ? "move" : "use \"terminal\"");
      SetSubPropertyVector3(e, "position", morricklib::vector_3(coordinate(random), coordinate(random), 0.5f));
      // One event in ten also carries a matrix: 4000 of the 40000.
      if (i % 10 == 0) {
        morricklib::matrix_3x3 m;
        SetSubPropertyMatrix3(e, "orientation", m);
      }
    }
    return WritePropertiesToString(root.get());
  }();
  return text;
}

void MemoryRead(benchmark::State& state) {
  const std::string& text = JournalText();
  for (auto _ : state) {
    uint64_t sum = 0;
    // Each step needs the previous sum, so the bytes are taken in order. The unsigned sum may
    // wrap, since only the reads matter.
    for (unsigned char c : text) sum = sum * 31 + c;
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(MemoryRead)->Unit(benchmark::kMillisecond);

void Parse(benchmark::State& state) {
  const std::string& text = JournalText();
  for (auto _ : state) {
    property_parse_error error;
    property* root = ParseProperties(text.data(), &error, int64_t(text.size()));
    benchmark::DoNotOptimize(root);
    // Checking the error and destroying the tree stay outside the timing, so the figure is for
    // parsing alone.
    state.PauseTiming();
    if (error.Message[0]) state.SkipWithError(error.Message);
    DestroyProperty(root);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  state.counters["MB"] = double(text.size()) / 1e6;
}
BENCHMARK(Parse)->Unit(benchmark::kMillisecond);

void Write(benchmark::State& state) {
  const std::string& text = JournalText();
  // The tree is parsed once, before the loop, and every pass writes the same one.
  property_owner root(ParseProperties(text.data(), nullptr, int64_t(text.size())));
  for (auto _ : state) {
    // The string is made and freed inside the loop, so its memory management counts as part of
    // writing.
    std::string out = WritePropertiesToString(root.get());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(Write)->Unit(benchmark::kMillisecond);

// The layout around the standard conversion, against the bare conversion.
void ShortestText(benchmark::State& state) {
  // The seed, range and count must match those in BareToChars: both then convert the same 1024
  // values, and the rates can be compared.
  std::mt19937 random(5);
  std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
  float values[1024];
  for (float& v : values) v = value(random);
  char out[DOUBLE_TEXT_LENGTH];
  for (auto _ : state)
    for (float v : values) benchmark::DoNotOptimize(DoubleToShortestString(out, double(v)));
  state.SetItemsProcessed(int64_t(state.iterations()) * 1024);
}
BENCHMARK(ShortestText);

void BareToChars(benchmark::State& state) {
  std::mt19937 random(5);
  std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
  float values[1024];
  for (float& v : values) v = value(random);
  char out[64];
  // Widening a float to double exposes its rounding, so the texts are long: 0.1f becomes
  // 0.10000000149011612. The shortest form of a double needs at most 24 characters, which fits in
  // out.
  for (auto _ : state)
    for (float v : values) benchmark::DoNotOptimize(std::to_chars(out, out + sizeof out, double(v)).ptr);
  // An item is one number converted, 1024 to each pass of the outer loop.
  state.SetItemsProcessed(int64_t(state.iterations()) * 1024);
}
BENCHMARK(BareToChars);

}  // namespace

BENCHMARK_MAIN();
