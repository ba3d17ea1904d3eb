// Photoshop document reading. All integers in the file are big-endian. The walk to the merged
// picture goes header (26 bytes), colour mode data, image resources, layer and mask section,
// each skipped by its length field; layer channel data follows the layer records in record order.
#include "base/image/psd.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/image/image_codecs.h"

namespace psd {
namespace {

// Also the position of the colour mode section's length field, which directly follows the header.
constexpr uint64_t kHeaderBytes = 26;

// Packs up to four characters, the first in the lowest byte, so a tag read as four raw bytes
// compares equal to the same letters.
uint32_t fourcc(const char* s) {
  uint32_t v = 0;
  for (int i = 0; i < 4 && s[i]; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(s[i])) << (8 * i);
  return v;
}

bool ReadBytes(data_source* src, void* out, size_t n) { return DataSourceRead(src, out, n); }

// The output is written only after both bytes have arrived, so a failed read leaves the caller's
// value alone. The other integer readers behave the same way.
bool ReadU16(data_source* src, uint16_t* v) {
  uint8_t b[2];
  if (!ReadBytes(src, b, 2)) return false;
  *v = static_cast<uint16_t>((b[0] << 8) | b[1]);
  return true;
}
// The top byte is widened to unsigned before its shift, since 128 or more shifted by 24 would
// overflow a signed int.
bool ReadU32(data_source* src, uint32_t* v) {
  uint8_t b[4];
  if (!ReadBytes(src, b, 4)) return false;
  *v = (static_cast<uint32_t>(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
  return true;
}
// Two's complement: ff ff reads as -1, the id that get_layer_channel looks up for "Transparency".
bool ReadI16(data_source* src, int16_t* v) {
  uint16_t u;
  if (!ReadU16(src, &u)) return false;
  *v = static_cast<int16_t>(u);
  return true;
}
bool ReadI32(data_source* src, int32_t* v) {
  uint32_t u;
  if (!ReadU32(src, &u)) return false;
  *v = static_cast<int32_t>(u);
  return true;
}
bool ReadTag(data_source* src, uint32_t* tag) {
  char b[4];
  if (!ReadBytes(src, b, 4)) return false;
  memcpy(tag, b, 4);  // raw bytes, so it compares with fourcc() on any host
  return true;
}

// Positions are sums of 64-bit and file-supplied values; one above the signed 64-bit maximum would
// turn negative in the cast, so it is refused.
bool SeekTo(data_source* src, uint64_t position) {
  if (position > 0x7fffffffffffffffull) return false;
  return DataSourceSeek(src, static_cast<long>(position), 0) == 0;
}
bool Skip(data_source* src, uint64_t n) {
  if (n == 0) return true;
  const long here = DataSourceTell(src);
  return here >= 0 && SeekTo(src, static_cast<uint64_t>(here) + n);
}

// Bytes from the position to the end of the data, so a length read from the file can be
// checked before anything is allocated for it.
uint64_t BytesLeft(data_source* src) {
  // An unknown position or end counts as 0 bytes left, which makes callers refuse any non-empty
  // block. For a file the end is found by seeking there, and the old position is then restored so
  // the caller's next read continues where it was.
  const long here = DataSourceTell(src);
  if (here < 0) return 0;
  if (!src->File) return src->Size - static_cast<uint64_t>(here);
  if (DataSourceSeek(src, 0, 2) != 0) return 0;
  const long end = DataSourceTell(src);
  DataSourceSeek(src, here, 0);
  return end > here ? static_cast<uint64_t>(end - here) : 0;
}

// Position of the image resources' length field.
bool ResourcesPosition(data_source* src, uint64_t* position) {
  // With an empty colour mode section the result is 30; with 768 bytes of palette it is 798. The
  // sum is done in 64 bits so that a huge length cannot wrap. The source is left just past the
  // length it read, so callers seek before reading on.
  uint32_t mode_length;
  if (!SeekTo(src, kHeaderBytes) || !ReadU32(src, &mode_length)) return false;
  *position = kHeaderBytes + 4 + uint64_t{mode_length};
  return true;
}

// Position of the layer and mask section's length field.
bool LayerSectionPosition(data_source* src, uint64_t* position) {
  // Resources at 30 with a length of 100 put the layer section's length field at 134. The
  // section's contents start 4 bytes after the returned position.
  uint64_t resources;
  uint32_t length;
  if (!ResourcesPosition(src, &resources) || !SeekTo(src, resources) || !ReadU32(src, &length)) return false;
  *position = resources + 4 + length;
  return true;
}

// "##n" with n >= 0.
bool ParseNumberedName(const char* name, uint32_t* n) {
  // A name that does not match leaves *n alone and is then treated by the callers as an ordinary
  // name. Numbers above 65535 do not count as a match.
  if (strncmp(name, "##", 2) != 0) return false;
  char* end = nullptr;
  const long v = strtol(name + 2, &end, 10);
  if (end == name + 2 || v < 0 || v > 0xffff) return false;
  *n = static_cast<uint32_t>(v);
  return true;
}

bool NamesEqual(const char* a, const char* b, bool ignore_case) {
  return ignore_case ? strcasecmp(a, b) == 0 : strcmp(a, b) == 0;
}

// The row callback given to read_channel. It clips each row against the image, so a layer may hang
// over any edge. Rows above or below the image are dropped one by one while decoding goes on,
// because later rows may still be visible.
void WriteRow(void* context, const uint8_t* row, uint32_t length, uint32_t row_index) {
  auto* target = static_cast<channel_target*>(context);
  if (!target || !target->image) return;
  ::image& img = *target->image;
  const int64_t y = int64_t{target->y_offset} + row_index;
  if (y < 0 || y >= int64_t{img.height}) return;
  const int64_t x0 = target->x_offset;
  // first and count are indexes into the source row, count being the end and not a number of
  // pixels. An offset of -3 with 10 samples and an image 5 wide gives first 3 and count 8, so
  // samples 3 to 7 land on x 0 to 4. A row wholly to the right of the image gives count <= 0 and
  // is dropped below.
  const int64_t first = x0 < 0 ? -x0 : 0;
  int64_t count = length;
  if (x0 + count >= int64_t{img.width}) count = int64_t{img.width} - x0;
  if (first >= count) return;
  uint8_t* out = &img.Pixel(static_cast<uint32_t>(x0 + first), static_cast<uint32_t>(y), target->image_channel, true);
  // In a packed image the next sample of the same channel lies one whole pixel further on;
  // otherwise the channel's samples are adjacent.
  const size_t step = img.packed ? img.channels : 1;
  for (int64_t i = first; i < count; ++i, out += step) *out = row[i];
}

// width and height describe the stored channel, not the image. The source must already stand at
// the channel's compression word. The target lives on this stack frame, which is enough because
// read_channel makes all its callbacks before returning.
bool DecodeInto(data_source* src, uint32_t width, uint32_t height, uint32_t channels, uint32_t channel,
                ::image* img, uint32_t image_channel, int32_t x_offset, int32_t y_offset) {
  channel_target target;
  target.image_channel = image_channel;
  target.x_offset = x_offset;
  target.y_offset = y_offset;
  target.image = img;
  return read_channel(src, width, height, channels, channel, &target, WriteRow);
}

// Cheapest data the merged picture can be stored in, so a header cannot make us size a picture
// that the file could never fill.
bool MergedDataFits(data_source* src, uint32_t width, uint32_t height, uint32_t channels) {
  uint8_t skip[4];
  uint64_t position = 26;
  // Three length fields are followed from the end of the header, so position finally points at the
  // merged picture's compression word.
  for (int section = 0; section < 3; ++section) {
    if (!SeekTo(src, position) || !DataSourceRead(src, skip, 4)) return false;
    position += 4 + ((uint64_t{skip[0]} << 24) | (skip[1] << 16) | (skip[2] << 8) | skip[3]);
  }
  uint8_t word[2];
  if (!SeekTo(src, position) || !DataSourceRead(src, word, 2)) return false;
  // Uses Size directly, unlike BytesLeft, so the source must be one held in memory. The word just
  // read ends at position + 2.
  const uint64_t left = src->Size - (position + 2);
  const uint64_t rows = uint64_t{height} * channels;
  const bool raw = word[0] == 0 && word[1] == 0;
  // Packed rows need a two-byte count each plus at least one two-byte repeat packet for every 128
  // pixels. At width 300 that is 3 packets, so 100 rows in 3 channels need at least 600 + 1800 =
  // 2400 bytes.
  const uint64_t needed = raw ? rows * width : rows * 2 + rows * 2 * ((uint64_t{width} + 127) / 128);
  return left >= needed;
}

}  // namespace

// Each output may be null when the caller does not need it. Only version 1 documents with 8 bits
// per channel are accepted. On success the source stands just after the header, wherever the layer
// count led it.
bool read_header(data_source* src, uint32_t* width, uint32_t* height, uint32_t* channels, uint32_t* layer_count,
                 bool* is_rgb) {
  uint8_t b[kHeaderBytes];
  if (!SeekTo(src, 0) || !ReadBytes(src, b, sizeof(b))) return false;
  auto u16 = [&](int at) { return static_cast<uint32_t>((b[at] << 8) | b[at + 1]); };
  auto u32 = [&](int at) { return (u16(at) << 16) | u16(at + 2); };
  uint32_t signature;
  memcpy(&signature, b, 4);
  if (signature != fourcc("8BPS") || u16(4) != 1 || u16(22) != 8) return false;
  if (width) *width = u32(18);
  if (height) *height = u32(14);
  if (channels) *channels = u16(12);
  if (is_rgb) *is_rgb = u16(24) == 3;
  // Only a request for the count leads beyond the header, so without one a document cut off after
  // 26 bytes still passes here.
  if (layer_count) {
    uint64_t section;
    uint32_t section_length = 0, info_length = 0;
    // The stored count may be negative; only its magnitude is the number of layers, so -3 reports
    // 3.
    int16_t count = 0;
    if (!LayerSectionPosition(src, &section) || !SeekTo(src, section) || !ReadU32(src, &section_length))
      return false;
    // A document without layers has an empty section; its count is not read from what follows.
    if (section_length >= 6) {
      if (!ReadU32(src, &info_length)) return false;
      if (info_length >= 2 && !ReadI16(src, &count)) return false;
    }
    *layer_count = static_cast<uint32_t>(std::abs(int{count}));
  }
  return SeekTo(src, kHeaderBytes);
}

// Walks the resource blocks, loading the data only of those that test accepts. parse returning
// false ends the walk early but still yields true; false here means null callbacks or malformed
// data. A parser that finds damage must therefore report it through its context, as ParsePath
// does.
bool for_each_resource(data_source* src, void* context, resource_test test, resource_parse parse) {
  if (!test || !parse) return false;
  uint64_t resources;
  uint32_t length;
  if (!ResourcesPosition(src, &resources) || !SeekTo(src, resources) || !ReadU32(src, &length)) return false;
  uint64_t offset = 0;
  while (offset < length) {
    uint8_t b[7];
    // Seeking from the running offset on each pass means that blocks whose data was not read need
    // no separate skip.
    if (!SeekTo(src, resources + 4 + offset) || !ReadBytes(src, b, sizeof(b))) return false;
    uint32_t tag;
    memcpy(&tag, b, 4);
    if (tag != fourcc("8BIM")) return false;
    const uint16_t id = static_cast<uint16_t>((b[4] << 8) | b[5]);
    const uint32_t name_length = b[6];
    // The length byte and the characters together fill an even number of bytes. A name length of 0
    // or 1 gives 1 further byte, 2 gives 3, and 255 gives 255, so the field always fits in name.
    const uint32_t name_field = ((name_length + 2) & ~1u) - 1;  // the characters and the pad
    char name[256];
    uint32_t data_size;
    if (!ReadBytes(src, name, name_field) || !ReadU32(src, &data_size)) return false;
    if (test(context, id)) {
      // Checked against both the section and the real data before the vector is sized, so a false
      // length cannot force a large allocation.
      if (data_size > length - offset || data_size > BytesLeft(src)) return false;
      std::vector<uint8_t> data(data_size);
      if (!ReadBytes(src, data.data(), data.size())) return false;
      if (!parse(context, id, std::string(name, name_length), data)) break;
    }
    // 11 is the 7 bytes read first plus the 4-byte size, and the data is padded to an even length.
    // An unnamed block with 5 data bytes advances by 6 + 1 + 11 = 18. The step is never below 12,
    // so the loop always ends.
    offset += ((uint64_t{data_size} + 1) & ~uint64_t{1}) + name_field + 11;
  }
  return true;
}

// A document without the names resource gives true and an empty list. The parser returns false
// after the first such resource to end the walk.
bool read_channel_names(data_source* src, std::vector<std::string>& names) {
  names.clear();
  auto test = [](void*, uint16_t id) { return id == 0x03ee; };
  auto parse = [](void* context, uint16_t, const std::string&, const std::vector<uint8_t>& data) {
    auto* out = static_cast<std::vector<std::string>*>(context);
    size_t position = 0;
    while (position + 1 < data.size()) {
      const size_t n = data[position];
      // Each name is a length byte followed by its characters. A name running past the end is cut
      // to what is there, and position then passes the end and stops the loop: 3 "abc" 5 "de"
      // gives "abc" and "de".
      const size_t available = std::min(n, data.size() - position - 1);
      out->emplace_back(reinterpret_cast<const char*>(data.data() + position + 1), available);
      position += 1 + n;
    }
    return false;
  };
  return for_each_resource(src, &names, test, parse);
}

// Reads all layer records first, then turns the channel offsets into absolute positions, because
// the channel data begins only where the last record ends. A section too short to hold a count is
// a document without layers and succeeds. After a false return the list may still hold the layers
// read up to that point.
bool read_layers(data_source* src, std::vector<layer>& layers) {
  layers.clear();
  uint64_t section;
  uint32_t section_length, info_length;
  int16_t signed_count;
  if (!LayerSectionPosition(src, &section) || !SeekTo(src, section) || !ReadU32(src, &section_length)) return false;
  if (section_length < 6) return true;
  if (!ReadU32(src, &info_length) || !ReadI16(src, &signed_count)) return false;
  const int count = std::abs(int{signed_count});
  // Offset within the channel data, summed across all layers. If the first layer's channels take
  // 100 and 50 bytes, their offsets are 0 and 100, and the second layer starts at 150.
  uint64_t running = 0;
  for (int i = 0; i < count; ++i) {
    layer l;
    uint16_t channel_count;
    if (!ReadI32(src, &l.top) || !ReadI32(src, &l.left) || !ReadI32(src, &l.bottom) || !ReadI32(src, &l.right) ||
        !ReadU16(src, &channel_count))
      return false;
    // Subtracted in 64 bits, since the edges are arbitrary signed 32-bit values whose difference
    // may not fit in 32. Empty layers are allowed; inverted rectangles are refused.
    const int64_t width = int64_t{l.right} - l.left, height = int64_t{l.bottom} - l.top;
    if (width < 0 || height < 0 || width > IMAGE_MAX_DIMENSION || height > IMAGE_MAX_DIMENSION) return false;
    l.width = static_cast<int32_t>(width);
    l.height = static_cast<int32_t>(height);
    for (uint32_t c = 0; c < channel_count; ++c) {
      int16_t id;
      uint32_t length;
      if (!ReadI16(src, &id) || !ReadU32(src, &length)) return false;
      l.channels.push_back({id, running});
      running += length;
    }
    uint32_t magic, key, extra_length, mask_length, ranges_length;
    if (!ReadTag(src, &magic) || magic != fourcc("8BIM")) return false;
    // A layer with any other key ends the whole read with false, not just that layer.
    if (!ReadTag(src, &key) || key != fourcc("norm")) return false;
    if (!Skip(src, 4) || !ReadU32(src, &extra_length)) return false;
    // extra_length counts from here. The seek at the end of the loop uses it to reach the next
    // record, whatever else follows the name.
    const long extra_start = DataSourceTell(src);
    if (extra_start < 0) return false;
    if (!ReadU32(src, &mask_length) || !Skip(src, mask_length)) return false;
    if (!ReadU32(src, &ranges_length) || !Skip(src, ranges_length)) return false;
    uint8_t name_length;
    // The length is one byte, so at most 255 characters arrive; they carry no terminator, hence
    // the assign with a length.
    char name[256];
    if (!ReadBytes(src, &name_length, 1) || !ReadBytes(src, name, name_length)) return false;
    l.name.assign(name, name_length);
    if (!SeekTo(src, static_cast<uint64_t>(extra_start) + extra_length)) return false;
    layers.push_back(std::move(l));
  }
  // The source now stands after the last record, where the first channel's data begins.
  const long data_start = DataSourceTell(src);
  if (data_start < 0) return false;
  for (layer& l : layers)
    for (layer_channel& c : l.channels) c.offset += static_cast<uint64_t>(data_start);
  return true;
}

// Decodes one channel, starting from the compression word at the current position. Rows are
// delivered from the top through one reused buffer, so the callback must copy what it wants to
// keep. If the data fails midway, the earlier rows have already been delivered.
bool read_channel(data_source* src, uint32_t width, uint32_t height, uint32_t channels, uint32_t channel,
                  void* context, row_callback callback) {
  if (channel >= channels || width > IMAGE_MAX_DIMENSION || height > IMAGE_MAX_DIMENSION) return false;
  uint16_t compression;
  if (!ReadU16(src, &compression)) return false;
  std::vector<uint8_t> row(width);
  if (compression == 0) {
    // Raw channels are stored whole, one after another, so the earlier ones are skipped by their
    // size.
    if (!Skip(src, uint64_t{width} * height * channel)) return false;
    for (uint32_t y = 0; y < height; ++y) {
      if (!ReadBytes(src, row.data(), width)) return false;
      callback(context, row.data(), width, y);
    }
    return true;
  }
  if (compression != 1) return false;

  // Run-length: a table of byte counts (one per row per channel), then the packed rows.
  const long table = DataSourceTell(src);
  if (table < 0) return false;
  // Adds up the packed sizes of all rows in the channels before the wanted one. For channel 1 of 3
  // at height 100, that is 100 counts, and the rows start at table + 600 + skipped.
  uint64_t skipped = 0;
  for (uint64_t i = 0; i < uint64_t{height} * channel; ++i) {
    int16_t n;
    if (!ReadI16(src, &n) || n < 0) return false;
    skipped += static_cast<uint64_t>(n);
  }
  if (!SeekTo(src, static_cast<uint64_t>(table) + uint64_t{height} * channels * 2 + skipped)) return false;
  // Each row is unpacked until width samples are filled, without consulting its byte count. A
  // packet that would cross the end of a row is refused, which also keeps writes inside the
  // buffer.
  for (uint32_t y = 0; y < height; ++y) {
    uint32_t filled = 0;
    while (filled < width) {
      const int h = DataSourceGetChar(src);
      if (h < 0) return false;
      // The header byte is signed. 0 to 127 copies that many plus one literal bytes, so 4 copies
      // 5. -1 to -127 repeats the next byte 1 - header times, so 254 is -2 and gives 3 copies.
      // -128 matches neither branch and is passed over.
      const int header = h >= 128 ? h - 256 : h;
      if (header >= 0) {
        const uint32_t n = static_cast<uint32_t>(header) + 1;
        if (n > width - filled || !ReadBytes(src, row.data() + filled, n)) return false;
        filled += n;
      } else if (header > -128) {
        const uint32_t n = static_cast<uint32_t>(1 - header);
        const int value = DataSourceGetChar(src);
        if (value < 0 || n > width - filled) return false;
        memset(row.data() + filled, value, n);
        filled += n;
      }
    }
    callback(context, row.data(), width, y);
  }
  return true;
}

// Copies one named or numbered channel into image_channel of an existing image. With a layer name
// it comes from that layer, with null from the merged picture. Image samples not covered by the
// layer keep their values, and a name that cannot be found gives false.
bool get_layer_channel(data_source* src, ::image* image, uint32_t image_channel, const char* layer_name,
                       const char* channel_name, bool ignore_case, bool use_layer_offset) {
  if (!image || image_channel >= image->channels || !channel_name) return false;
  uint32_t number = 0;
  if (layer_name) {
    std::vector<layer> layers;
    if (!read_layers(src, layers)) return false;
    const layer* found = nullptr;
    // "##n" picks by position in record order; a number past the last layer leaves found null and
    // fails below.
    if (ParseNumberedName(layer_name, &number)) {
      if (number < layers.size()) found = &layers[number];
    } else {
      for (const layer& l : layers)
        if (NamesEqual(l.name.c_str(), layer_name, ignore_case)) {
          found = &l;
          break;
        }
    }
    if (!found) return false;
    const layer_channel* channel = nullptr;
    if (ParseNumberedName(channel_name, &number)) {
      if (number < found->channels.size()) channel = &found->channels[number];
    } else {
      // "Red" and "Grey" share id 0, so either name fetches a layer's first colour channel. A name
      // outside the table is refused.
      static const struct {
        const char* name;
        int16_t id;
      } kIds[] = {{"Red", 0}, {"Grey", 0}, {"Green", 1}, {"Blue", 2}, {"Transparency", -1}, {"Mask", -2}};
      for (const auto& entry : kIds)
        if (NamesEqual(channel_name, entry.name, ignore_case)) {
          for (const layer_channel& c : found->channels)
            if (c.id == entry.id) {
              channel = &c;
              break;
            }
          break;
        }
    }
    if (!channel || !SeekTo(src, channel->offset)) return false;
    // Each layer channel has its own compression word and row table, so it is read as channel 0 of
    // a one-channel picture.
    return DecodeInto(src, static_cast<uint32_t>(found->width), static_cast<uint32_t>(found->height), 1, 0, image,
                      image_channel, use_layer_offset ? found->left : 0, use_layer_offset ? found->top : 0);
  }

  uint32_t width, height, channels;
  bool is_rgb;
  if (!read_header(src, &width, &height, &channels, nullptr, &is_rgb)) return false;
  uint32_t index;
  if (ParseNumberedName(channel_name, &number)) {
    index = number;
  } else if (NamesEqual(channel_name, "Red", ignore_case) || NamesEqual(channel_name, "Grey", ignore_case)) {
    index = 0;
  } else if (NamesEqual(channel_name, "Green", ignore_case)) {
    index = 1;
  } else if (NamesEqual(channel_name, "Blue", ignore_case)) {
    index = 2;
  } else {
    std::vector<std::string> names;
    if (!read_channel_names(src, names)) return false;
    const auto it = std::find(names.begin(), names.end(), std::string(channel_name));
    if (it == names.end()) return false;
    // The names cover only the channels after the colour ones, taken as 3 for RGB and 1 otherwise.
    // The second name in an RGB document is therefore channel 4.
    index = static_cast<uint32_t>(it - names.begin()) + (is_rgb ? 3 : 1);
  }
  if (index >= channels) return false;
  uint64_t section;
  uint32_t section_length;
  // The merged picture's compression word comes directly after the layer section.
  if (!LayerSectionPosition(src, &section) || !SeekTo(src, section) || !ReadU32(src, &section_length) ||
      !SeekTo(src, section + 4 + section_length))
    return false;
  // Merged channels share one compression word and one row table, so the full channel count is
  // needed to find the rows.
  return DecodeInto(src, width, height, channels, index, image, image_channel, 0, 0);
}

namespace {

uint32_t Be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
bool TagIs(const uint8_t* p, const char* tag) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v == fourcc(tag);
}

// One annotation from its type field on; false when it runs past its own length.
bool ParseAnnotation(const uint8_t* a, size_t size, std::vector<annotation>& out) {
  if (size < 50) return false;
  if (!TagIs(a, "txtA")) return true;  // sound notes carry no text
  size_t idx = 50;
  for (int s = 0; s < 3; ++s) {  // author, name, modification date
    if (idx >= size) return false;
    // The length byte and its characters are padded to an even size: 0 characters take 2 bytes, 3
    // take 4, and 4 take 6. The next pass, or the check after the loop, catches a step beyond the
    // end.
    idx += (size_t{a[idx]} + 2) & ~size_t{1};
  }
  if (idx + 12 > size || !TagIs(a + idx + 4, "txtC")) return false;
  const uint32_t length = Be32(a + idx + 8);
  // The check above guarantees idx + 12 <= size, so this subtraction cannot wrap.
  if (length > size - idx - 12) return false;
  const uint8_t* text = a + idx + 12;
  annotation note;
  note.x = Be32(a + 12);
  note.y = Be32(a + 8);
  // fe ff marks big-endian UTF-16. Only the low byte of each unit is kept, starting after the
  // mark, so fe ff 00 41 becomes "A".
  if (length >= 2 && text[0] == 0xfe && text[1] == 0xff) {
    if (length % 2 != 0) return false;
    for (uint32_t i = 3; i < length; i += 2) note.text.push_back(static_cast<char>(text[i]));
  } else {
    note.text.assign(reinterpret_cast<const char*>(text), length);
  }
  out.push_back(std::move(note));
  return true;
}

bool ParseAnnotationBlock(const std::vector<uint8_t>& d, std::vector<annotation>& out) {
  if (d.size() < 8) return false;
  if (((d[0] << 8) | d[1]) != 2 || ((d[2] << 8) | d[3]) != 1) return false;
  const uint32_t count = Be32(&d[4]);
  size_t at = 8;
  for (uint32_t i = 0; i < count; ++i) {
    if (d.size() - at < 4) return false;
    const uint32_t length = Be32(&d[at]);  // counts its own four bytes
    // Keeps at from ever passing the end, so the subtractions from d.size() do not wrap, and the
    // minimum of 4 keeps length - 4 from wrapping as well.
    if (length < 4 || length > d.size() - at) return false;
    if (!ParseAnnotation(&d[at + 4], length - 4, out)) return false;
    at += length;
  }
  return true;
}

// damaged carries a parse failure out of for_each_resource, which returns true even when the
// parser stops it.
struct path_walk {
  std::vector<path>* paths;
  bool flip_vertical;
  bool damaged;
};

bool IsPathResource(void*, uint16_t id) { return (id >= 2000 && id < 2999) || id == 0x0401; }

// Turns one resource into one path. Its data is a run of 26-byte records, each with a selector
// saying whether it opens a subpath or holds a knot; other selectors are ignored.
bool ParsePath(void* context, uint16_t id, const std::string& name, const std::vector<uint8_t>& data) {
  auto* walk = static_cast<path_walk*>(context);
  constexpr size_t kRecord = 26;
  if (!walk || !IsPathResource(nullptr, id)) return false;
  if (data.size() % kRecord != 0) {
    walk->damaged = true;
    return false;
  }
  path p;
  p.name = id == 0x0401 ? "Work Path" : name;
  subpath current;
  uint32_t wanted = 0;  // knots the open subpath still expects
  for (size_t at = 0; at < data.size(); at += kRecord) {
    const uint8_t* r = &data[at];
    const uint16_t selector = static_cast<uint16_t>((r[0] << 8) | r[1]);
    // Opening a subpath replaces current, so one that has not yet received all its knots is
    // dropped. A subpath is stored only when its last expected knot arrives, or at once when it
    // expects none.
    if (selector == 0 || selector == 3) {
      current = subpath();
      current.closed = selector == 0;
      wanted = static_cast<uint32_t>((r[2] << 8) | r[3]);
      if (wanted == 0) p.subpaths.push_back(current);
    } else if (selector == 1 || selector == 2 || selector == 4 || selector == 5) {
      if (wanted == 0) continue;  // a knot outside any subpath
      path_knot knot;
      // Three points of 8 bytes after the 2-byte selector fill the 26-byte record exactly.
      for (int point = 0; point < 3; ++point) {
        // Stored vertical first, as signed fixed point with 24 fraction bits.
        const float y = static_cast<float>(static_cast<int32_t>(Be32(r + 2 + point * 8))) / 16777216.0f;
        // 16777216 is 2 to the 24th, so 0x00800000 becomes 0.5. The cast to signed comes first so
        // that points with negative coordinates come out negative.
        const float x = static_cast<float>(static_cast<int32_t>(Be32(r + 6 + point * 8))) / 16777216.0f;
        knot.points[point * 2] = x;
        knot.points[point * 2 + 1] = walk->flip_vertical ? 1.0f - y : y;
      }
      current.knots.push_back(knot);
      if (--wanted == 0) p.subpaths.push_back(std::move(current));
    }
  }
  walk->paths->push_back(std::move(p));
  return true;
}

}  // namespace

// Steps over the layer info and the mask info by their lengths, then walks the tagged blocks that
// fill the rest of the section. Annotations are added as each block is parsed, so a false return
// may leave some in the list.
bool read_annotations(data_source* src, std::vector<annotation>& annotations) {
  annotations.clear();
  uint64_t section;
  uint32_t section_length, info_length, mask_length;
  if (!LayerSectionPosition(src, &section) || !SeekTo(src, section) || !ReadU32(src, &section_length)) return false;
  if (section_length < 8) return true;
  const uint64_t end = section + 4 + section_length;
  if (!ReadU32(src, &info_length)) return false;
  uint64_t position = section + 8 + uint64_t{info_length};
  // A section ending exactly after the layer info simply has no further blocks; a few stray bytes,
  // or an info length beyond the section, is an error.
  if (position + 4 > end) return position == end;
  if (!SeekTo(src, position) || !ReadU32(src, &mask_length)) return false;
  position += 4 + uint64_t{mask_length};
  while (position + 12 <= end) {
    uint8_t header[12];
    if (!SeekTo(src, position) || !ReadBytes(src, header, sizeof(header))) return false;
    const uint32_t length = Be32(header + 8);
    if (TagIs(header + 4, "Anno") && length > 0) {
      if (!TagIs(header, "8BIM") || length > end - position - 12 || length > BytesLeft(src)) return false;
      std::vector<uint8_t> data(length);
      if (!ReadBytes(src, data.data(), data.size()) || !ParseAnnotationBlock(data, annotations)) return false;
    }
    // Block data is padded to a multiple of four, so a length of 5 advances by 12 + 8. Even an
    // empty block advances by 12, which ends the loop.
    position += 12 + ((uint64_t{length} + 3) & ~uint64_t{3});
  }
  return true;
}

bool read_paths(data_source* src, std::vector<path>& paths, bool flip_vertical) {
  paths.clear();
  // Called only to reject data that is not a supported document before its resources are walked.
  if (!read_header(src, nullptr, nullptr, nullptr, nullptr, nullptr)) return false;
  path_walk walk{&paths, flip_vertical, false};
  return for_each_resource(src, &walk, IsPathResource, ParsePath) && !walk.damaged;
}

}  // namespace psd

// Loads up to four channels of the merged picture into a packed image, one pass per channel. The
// size checks come before Init so that a false header cannot make it allocate a large picture. A
// channel that fails midway leaves the image already resized and partly filled.
bool LoadPsdImage(const uint8_t* data, uint32_t size, image& img) {
  data_source src = DataSourceFromMemory(data, size);
  uint32_t width, height, channels;
  if (!psd::read_header(&src, &width, &height, &channels, nullptr, nullptr)) return false;
  if (!ImageSizeAllowed(width, height) || channels == 0 || !psd::MergedDataFits(&src, width, height, channels))
    return false;
  const uint32_t loaded = std::min(channels, 4u);
  img.Init(width, height, loaded, true);
  img.top_down = false;
  char name[16];
  for (uint32_t ic = 0; ic < loaded; ++ic) {
    // Swaps red and blue so that pixels come out B, G, R(, A): file channels 0, 1, 2, 3 go to 2,
    // 1, 0, 3. Pictures with one or two channels keep their order.
    const uint32_t ch = (ic < 3 && loaded >= 3) ? 2 - ic : ic;
    // The numbered form selects the file channel directly, whatever the colour mode. Each call
    // rereads the header and seeks for itself, so no position carries over between channels.
    snprintf(name, sizeof(name), "##%u", ic);
    if (!psd::get_layer_channel(&src, &img, ch, nullptr, name)) return false;
  }
  return true;
}
