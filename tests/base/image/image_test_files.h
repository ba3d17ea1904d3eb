// Small picture files built byte by byte (or with the bare libraries) for the codec tests.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <cstdint>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "base/image/image.h"

using bytes = std::vector<uint8_t>;

inline std::string AsString(const bytes& b) { return std::string(b.begin(), b.end()); }
inline bytes AsBytes(const std::string& s) { return bytes(s.begin(), s.end()); }

inline void PutBe(bytes& out, uint64_t value, int n) {
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
inline void PutLe(bytes& out, uint64_t value, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A picture with a different value in every byte, so misplaced rows or channels show.
inline image Pattern(uint32_t width, uint32_t height, uint32_t channels, bool top_down = false) {
  image img(width, height, channels, true);
  img.top_down = top_down;
  for (size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = static_cast<uint8_t>(i * 7 + i / 5);
  return img;
}

inline void AppendPng(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
inline void FlushPng(png_structp) {}

// PNG of the given colour type and bit depth, rows given top first; palette entries R,G,B and
// a transparency chunk when trns is not empty.
inline bytes MakePng(uint32_t width, uint32_t height, int color_type, int bit_depth, const std::vector<bytes>& rows,
                     const bytes& palette = {}, const bytes& trns = {}) {
  bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, AppendPng, FlushPng);
  png_set_IHDR(png, info, width, height, bit_depth, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> colors;
  for (size_t i = 0; i + 2 < palette.size(); i += 3) colors.push_back({palette[i], palette[i + 1], palette[i + 2]});
  if (!colors.empty()) png_set_PLTE(png, info, colors.data(), static_cast<int>(colors.size()));
  if (!trns.empty()) png_set_tRNS(png, info, trns.data(), static_cast<int>(trns.size()), nullptr);
  png_write_info(png, info);
  for (const bytes& row : rows) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// A grey JPEG of one value.
inline bytes MakeGreyJpeg(uint32_t width, uint32_t height, uint8_t value) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 1;
  info.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&info);
  jpeg_start_compress(&info, TRUE);
  bytes row(width, value);
  while (info.next_scanline < height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&info, &r, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  bytes out(buffer, buffer + size);
  free(buffer);
  return out;
}

// One row packed: a run when the row is one value (in packets of at most 128), else raw packets.
inline bytes PackRow(const uint8_t* row, uint32_t width) {
  bytes out;
  bool same = true;
  for (uint32_t i = 1; i < width; ++i) same = same && row[i] == row[0];
  for (uint32_t at = 0; at < width;) {
    const uint32_t n = std::min<uint32_t>(128, width - at);
    if (same) {
      out.push_back(static_cast<uint8_t>(257 - n));
      out.push_back(row[0]);
    } else {
      out.push_back(static_cast<uint8_t>(n - 1));
      out.insert(out.end(), row + at, row + at + n);
    }
    at += n;
  }
  return out;
}

// An RGB document: planes R, G, B, then alpha planes, width x height bytes each, top row first;
// rle packs every row (runs for one-value rows, raw packets otherwise). Layers carry raw channels.
struct psd_test_layer {
  std::string name;
  int32_t top, left, bottom, right;
  std::vector<std::pair<int16_t, bytes>> channels;  // id and (bottom-top) x (right-left) bytes
};
inline bytes MakePsd(uint32_t width, uint32_t height, const std::vector<bytes>& planes, bool rle,
                     const std::vector<std::string>& alpha_names = {}, const std::vector<psd_test_layer>& layers = {},
                     int16_t layer_count_sign = 1, const bytes& more_resources = {},
                     const bytes& tagged_blocks = {}) {
  bytes out = {'8', 'B', 'P', 'S'};
  PutBe(out, 1, 2);
  out.insert(out.end(), 6, 0);
  PutBe(out, planes.size(), 2);
  PutBe(out, height, 4);
  PutBe(out, width, 4);
  PutBe(out, 8, 2);
  PutBe(out, 3, 2);
  PutBe(out, 0, 4);  // colour mode data

  bytes resources;
  if (!alpha_names.empty()) {
    bytes data;
    for (const std::string& n : alpha_names) {
      data.push_back(static_cast<uint8_t>(n.size()));
      data.insert(data.end(), n.begin(), n.end());
    }
    resources.insert(resources.end(), {'8', 'B', 'I', 'M'});
    PutBe(resources, 0x03ee, 2);
    resources.push_back(0);  // empty name and its pad
    resources.push_back(0);
    PutBe(resources, data.size(), 4);
    resources.insert(resources.end(), data.begin(), data.end());
    if (data.size() % 2) resources.push_back(0);
  }
  resources.insert(resources.end(), more_resources.begin(), more_resources.end());
  PutBe(out, resources.size(), 4);
  out.insert(out.end(), resources.begin(), resources.end());

  bytes section;
  if (!layers.empty()) {
    bytes info;
    PutBe(info, static_cast<uint16_t>(static_cast<int16_t>(layers.size()) * layer_count_sign), 2);
    bytes channel_data;
    for (const psd_test_layer& l : layers) {
      PutBe(info, static_cast<uint32_t>(l.top), 4);
      PutBe(info, static_cast<uint32_t>(l.left), 4);
      PutBe(info, static_cast<uint32_t>(l.bottom), 4);
      PutBe(info, static_cast<uint32_t>(l.right), 4);
      PutBe(info, l.channels.size(), 2);
      for (const auto& [id, data] : l.channels) {
        PutBe(info, static_cast<uint16_t>(id), 2);
        PutBe(info, data.size() + 2, 4);
        PutBe(channel_data, 0, 2);
        channel_data.insert(channel_data.end(), data.begin(), data.end());
      }
      info.insert(info.end(), {'8', 'B', 'I', 'M', 'n', 'o', 'r', 'm', 255, 0, 0, 0});
      bytes extra;
      PutBe(extra, 0, 4);  // mask data
      PutBe(extra, 0, 4);  // blending ranges
      extra.push_back(static_cast<uint8_t>(l.name.size()));
      extra.insert(extra.end(), l.name.begin(), l.name.end());
      while (extra.size() % 4) extra.push_back(0);
      PutBe(info, extra.size(), 4);
      info.insert(info.end(), extra.begin(), extra.end());
    }
    info.insert(info.end(), channel_data.begin(), channel_data.end());
    PutBe(section, info.size(), 4);
    section.insert(section.end(), info.begin(), info.end());
    PutBe(section, 0, 4);  // global layer mask info
  } else if (!tagged_blocks.empty()) {
    PutBe(section, 0, 4);  // no layer info
    PutBe(section, 0, 4);  // global layer mask info
  }
  section.insert(section.end(), tagged_blocks.begin(), tagged_blocks.end());
  PutBe(out, section.size(), 4);
  out.insert(out.end(), section.begin(), section.end());

  PutBe(out, rle ? 1 : 0, 2);
  if (!rle) {
    for (const bytes& p : planes) out.insert(out.end(), p.begin(), p.end());
  } else {
    std::vector<bytes> packed;
    for (const bytes& p : planes)
      for (uint32_t y = 0; y < height; ++y) packed.push_back(PackRow(p.data() + y * width, width));
    for (const bytes& row : packed) PutBe(out, row.size(), 2);
    for (const bytes& row : packed) out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}
