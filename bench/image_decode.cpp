// Decode speed of a 1024 x 1024 picture through the image record (PNG, JPEG, TGA) next to bare
// libpng and libjpeg decoding the same bytes, so the record's overhead can be read off as a ratio.
// Throughput is counted in decoded pixel bytes (3 per pixel).
#include <benchmark/benchmark.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "base/image/image.h"

namespace {

// Times decoding from memory, with the same encoded bytes for the image record and the bare
// libraries. Encoded() saves Picture() once per format, reads the file back and keeps the bytes,
// so disk work stays outside the timed loops. The record benchmarks fill a new image on each pass,
// while the bare ones reuse one output buffer. A decode call that reports failure aborts the
// process.
constexpr uint32_t kSide = 1024;

// A smooth picture with some detail, so both codecs do realistic work.
image Picture() {
  image img(kSide, kSide, 3, true);
  img.top_down = false;
  for (uint32_t y = 0; y < kSide; ++y)
    for (uint32_t x = 0; x < kSide; ++x) {
      uint8_t* p = &img.Pixel(x, y, 0, true);
      p[0] = static_cast<uint8_t>(x / 4);
      p[1] = static_cast<uint8_t>(y / 4);
      // The shift binds tighter than the xor: x=100, y=200 gives 20000 >> 12 = 4, xor 300 & 15 =
      // 12, so 8. The largest product shifts down to 255, so the value fits a byte.
      p[2] = static_cast<uint8_t>((x * y) >> 12 ^ ((x + y) & 15));
    }
  return img;
}

const std::vector<uint8_t>& Encoded(const char* extension) {
  static std::vector<uint8_t> files[3];
  const std::string ext = extension;
  const int index = ext == "png" ? 0 : ext == "jpg" ? 1 : 2;
  if (files[index].empty()) {
    // The process id keeps benches running side by side off each other's file; the suffix selects
    // the format when saving.
    const std::string path = "/tmp/bench_image_decode_" + std::to_string(getpid()) + "." + ext;
    if (!SaveImageByExtension(path.c_str(), Picture())) abort();
    FILE* f = fopen(path.c_str(), "rb");
    fseek(f, 0, SEEK_END);
    files[index].resize(static_cast<size_t>(ftell(f)));
    fseek(f, 0, SEEK_SET);
    if (fread(files[index].data(), 1, files[index].size(), f) != files[index].size()) abort();
    fclose(f);
    remove(path.c_str());
  }
  return files[index];
}

void DecodeThroughRecord(benchmark::State& state, const char* extension) {
  const std::vector<uint8_t>& file = Encoded(extension);
  for (auto _ : state) {
    image img;
    if (!LoadImageFromMemoryByExtension(extension, file.data(), static_cast<uint32_t>(file.size()), img)) abort();
    benchmark::DoNotOptimize(img.pixels.data());
  }
  // Widening first matters: at 3,145,728 bytes a pass, a 32-bit product would wrap from 1366
  // iterations on.
  state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 3);
  state.counters["file_bytes"] = static_cast<double>(file.size());
}

void BM_RecordPng(benchmark::State& state) { DecodeThroughRecord(state, "png"); }
void BM_RecordJpeg(benchmark::State& state) { DecodeThroughRecord(state, "jpg"); }
void BM_RecordTga(benchmark::State& state) { DecodeThroughRecord(state, "tga"); }

// Bare libpng: the simplified API into one RGB buffer.
void BM_BarePng(benchmark::State& state) {
  const std::vector<uint8_t>& file = Encoded("png");
  std::vector<uint8_t> out(kSide * kSide * 3);
  for (auto _ : state) {
    png_image png = {};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, file.data(), file.size())) abort();
    // Set between the two calls because the first fills in the file's own format; the second
    // converts to the one requested here. Its row stride of 0 means tightly packed rows.
    png.format = PNG_FORMAT_RGB;
    if (!png_image_finish_read(&png, nullptr, out.data(), 0, nullptr)) abort();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 3);
}

// Bare libjpeg: default RGB output, several scanlines a call.
void BM_BareJpeg(benchmark::State& state) {
  const std::vector<uint8_t>& file = Encoded("jpg");
  std::vector<uint8_t> out(kSide * kSide * 3);
  for (auto _ : state) {
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    // The error manager must be in place before the decompressor is created, since creation
    // already reports through it.
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, file.data(), file.size());
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    while (info.output_scanline < info.output_height) {
      JSAMPROW rows[16];
      // The decoder may return fewer than 16 rows, so the pointers are rebuilt from
      // output_scanline on each call. Near the end they clamp to the last row: from scanline 1016,
      // entries 7 to 15 all point at row 1023, inside the buffer.
      for (int i = 0; i < 16; ++i)
        rows[i] = out.data() + static_cast<size_t>(std::min<uint32_t>(info.output_scanline + i, kSide - 1)) * kSide * 3;
      jpeg_read_scanlines(&info, rows, 16);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 3);
}

}  // namespace

// PNG and JPEG are registered as record and bare pairs to be read side by side; TGA has no bare
// counterpart.
BENCHMARK(BM_RecordPng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BarePng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordTga)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
