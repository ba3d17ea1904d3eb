// Photoshop documents (version 1, 8 bits per channel). The reader answers requests of the form
// "put channel c of layer l (or of the merged picture) into channel k of this image", reading only
// the parts of the file the answer needs. Every structure read from the file is checked against
// the data; a failed check makes the request fail, never reads or writes outside a buffer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/data_source.h"
#include "base/image/image.h"

namespace psd {

struct layer_channel {
  int16_t id;       // 0, 1, 2 colour components; -1 transparency; -2 user mask
  uint64_t offset;  // absolute position of the channel's compression word
};

struct layer {
  std::string name;
  int32_t width = 0;
  int32_t height = 0;
  int32_t top = 0;
  int32_t left = 0;
  int32_t bottom = 0;
  int32_t right = 0;
  std::vector<layer_channel> channels;
};

// Where decoded rows go; rows are placed top row first whatever the image's storage order, and
// clipped to the image.
struct channel_target {
  uint32_t image_channel = 0;
  int32_t x_offset = 0;
  int32_t y_offset = 0;
  ::image* image = nullptr;
};

using row_callback = void (*)(void* context, const uint8_t* row, uint32_t length, uint32_t row_index);
using resource_test = bool (*)(void* context, uint16_t id);
using resource_parse = bool (*)(void* context, uint16_t id, const std::string& name, const std::vector<uint8_t>& data);

// False when the header is unreadable or not a version-1, 8-bit document. Outputs may be null.
bool read_header(data_source* src, uint32_t* width, uint32_t* height, uint32_t* channels, uint32_t* layer_count,
                 bool* is_rgb);
// Calls parse for every image resource whose id passes test; parse returning false ends the walk.
bool for_each_resource(data_source* src, void* context, resource_test test, resource_parse parse);
// The alpha channel names (resource 0x03EE).
bool read_channel_names(data_source* src, std::vector<std::string>& names);
bool read_layers(data_source* src, std::vector<layer>& layers);
// Decodes one channel from the source's position (a compression word); rows go to the callback
// top row first.
bool read_channel(data_source* src, uint32_t width, uint32_t height, uint32_t channels, uint32_t channel,
                  void* context, row_callback callback);
// layer_name null: the merged picture. Names "##n" pick by number; else "Red"/"Grey", "Green",
// "Blue", "Transparency", "Mask", or (merged picture) an alpha channel name, compared exactly.
bool get_layer_channel(data_source* src, image* image, uint32_t image_channel, const char* layer_name,
                       const char* channel_name, bool ignore_case = true, bool use_layer_offset = true);

// A text note pinned on the document; x and y are the note icon's left and top.
struct annotation {
  uint32_t x = 0;
  uint32_t y = 0;
  std::string text;  // UTF-16 texts are reduced to their low bytes
};
// The text annotations ("Anno" block of the layer and mask section). False on a damaged block.
bool read_annotations(data_source* src, std::vector<annotation>& annotations);

// One knot: control point before, anchor, control point after, as x, y pairs in fractions of the
// document's size.
struct path_knot {
  float points[6] = {};
};
struct subpath {
  bool closed = false;
  std::vector<path_knot> knots;
};
struct path {
  std::string name;  // "Work Path" for the work path
  std::vector<subpath> subpaths;
};
// The vector paths kept as image resources; flip_vertical gives y as 1 - y. False on a damaged
// resource.
bool read_paths(data_source* src, std::vector<path>& paths, bool flip_vertical);

}  // namespace psd

// The merged picture as a packed, bottom-up image: red, green, blue in channels 2, 1, 0 and the
// first alpha channel kept at 3 (further channels are not loaded).
bool LoadPsdImage(const uint8_t* data, uint32_t size, image& img);
