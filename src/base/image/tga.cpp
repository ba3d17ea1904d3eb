// TGA reading and writing. The header is outside input: every field is checked before the
// blocks are sized, the sizes are bounded by IMAGE_MAX_DIMENSION, a memory block must hold the
// raw pixel data before it is allocated, and run-length packets that would pass the last pixel
// end the decoding with TGA_ERR_RLE. A picture is allocated only when the bytes left could
// describe it: a run-length packet of at least 1 + depth bytes covers at most 128 pixels.
#include "base/image/tga.h"

#include <cstring>
#include <new>

#include "base/image/image.h"
#include "platform/durable_file.h"

namespace {

// The one read routine behind both sources.
struct tga_input {
  FILE* stream;
  const uint8_t* data;
  size_t left;

  // A short memory block fails before anything moves, leaving data and left as they were, while a
  // stream that runs short has already consumed what it gave.
  bool Read(void* destination, size_t n) {
    if (stream) return n == 0 || fread(destination, 1, n, stream) == n;
    if (!data || left < n) return false;
    memcpy(destination, data, n);
    data += n;
    left -= n;
    return true;
  }
  // Builds the value from single bytes, low byte first, so the result doesn't depend on the byte
  // order of the machine: bytes 0x34, 0x12 give 0x1234. On failure *value keeps its old content.
  template <typename T>
  bool ReadLe(T* value) {
    uint8_t bytes[sizeof(T)];
    if (!Read(bytes, sizeof(T))) return false;
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>(v | (static_cast<T>(bytes[i]) << (8 * i)));
    *value = v;
    return true;
  }
  bool AtEnd() const { return stream ? feof(stream) != 0 : (!data || left == 0); }
  // Bytes from here to the end; SIZE_MAX for a stream that cannot tell.
  size_t Remaining() const {
    if (!stream) return data ? left : 0;
    // The end is found by seeking there, so the old position must be restored before returning, or
    // the next Read would start at the end of the stream.
    const long here = ftell(stream);
    if (here < 0 || fseek(stream, 0, SEEK_END) != 0) return SIZE_MAX;
    const long end = ftell(stream);
    if (fseek(stream, here, SEEK_SET) != 0) return 0;  // the stream is lost: nothing more to read
    return end >= here ? size_t(end - here) : 0;
  }
};

// 9, 10 and 11 are the run-length forms of 1, 2 and 3: colour-mapped, true colour and mono.
bool ValidImageType(uint8_t type) {
  switch (type) {
    case 1: case 2: case 3: case 9: case 10: case 11: return true;
    default: return false;
  }
}

bool ValidDepth(uint8_t depth) { return depth == 8 || depth == 16 || depth == 24 || depth == 32; }
// Depths for colour map entries, which must hold a colour and so can't be 8 bits. TgaConvertDepth
// uses the same test for its target, because making 8-bit pixels is the job of TgaDesaturate.
bool ValidMapDepth(uint8_t depth) { return depth == 16 || depth == 24 || depth == 32; }

// Expects image_data to be already sized to width * height * bpp and zeroed, as ReadBody does just
// before the call. Only the total pixel count is tracked, so a packet may run on from one row into
// the next.
int DecodeRle(TgaImage* tga, tga_input* in) {
  const size_t bpp = tga->pixel_depth / 8;
  const size_t total = static_cast<size_t>(tga->width) * tga->height;
  uint8_t* out = tga->image_data.data();
  size_t written = 0;
  uint8_t pixel[4];
  while (written < total) {
    // A block cut short at a packet boundary is accepted; the rest stays zero.
    if (in->AtEnd()) return TGA_NOERR;
    uint8_t header;
    if (!in->Read(&header, 1)) return TGA_ERR_READ;
    // The low seven bits hold the count less one, so a packet covers 1 to 128 pixels. The top bit
    // marks a run: 0x83 means one stored pixel repeated 4 times, 0x03 means 4 pixels stored one by
    // one.
    const size_t count = (header & 127u) + 1;
    if (header & 128u) {
      // The four-byte pixel buffer is enough because ReadBody lets through no depth above 32 bits.
      if (!in->Read(pixel, bpp)) return TGA_ERR_READ;
      for (size_t i = 0; i < count; ++i) {
        // Counting before copying makes the test cover the pixel about to be written. A run that
        // is too long still fills the picture to its last pixel before the error is returned.
        if (++written > total) return TGA_ERR_RLE;
        memcpy(out + (written - 1) * bpp, pixel, bpp);
      }
    } else {
      // A raw packet is checked as a whole before the read, since Read writes all of its bytes at
      // once.
      if (written + count > total) return TGA_ERR_RLE;
      if (!in->Read(out + written * bpp, count * bpp)) return TGA_ERR_READ;
      written += count;
    }
  }
  return TGA_NOERR;
}

// Reads the fields strictly in file order and checks each as soon as it can be judged, so the code
// returned names the first bad field. The blocks are sized only after the whole header has passed.
// On failure the record is left half filled, and TgaRead then releases its blocks.
int ReadBody(TgaImage* tga, tga_input* in) {
  if (!in->ReadLe(&tga->id_length) || !in->ReadLe(&tga->color_map_type)) return TGA_ERR_READ;
  if (tga->color_map_type > 1) return TGA_ERR_COLOR_MAP_TYPE;
  if (!in->ReadLe(&tga->image_type)) return TGA_ERR_READ;
  if (tga->image_type == TGA_IMAGE_TYPE_NONE) return TGA_ERR_NO_IMAGE_DATA;
  if (!ValidImageType(tga->image_type)) return TGA_ERR_IMAGE_TYPE;
  if (TgaIsColorMapped(tga) && tga->color_map_type == 0) return TGA_ERR_COLOR_MAP_MISSING;
  if (!TgaIsColorMapped(tga) && tga->color_map_type == 1) return TGA_ERR_COLOR_MAP_EXTRANEOUS;
  if (!in->ReadLe(&tga->color_map_origin) || !in->ReadLe(&tga->color_map_length) ||
      !in->ReadLe(&tga->color_map_depth))
    return TGA_ERR_READ;
  if (tga->color_map_type == 1) {
    if (tga->color_map_length == 0) return TGA_ERR_COLOR_MAP_LENGTH;
    if (!ValidMapDepth(tga->color_map_depth)) return TGA_ERR_COLOR_MAP_DEPTH;
  }
  if (!in->ReadLe(&tga->origin_x) || !in->ReadLe(&tga->origin_y) || !in->ReadLe(&tga->width) ||
      !in->ReadLe(&tga->height))
    return TGA_ERR_READ;
  if (tga->width == 0 || tga->height == 0) return TGA_ERR_ZERO_SIZE;
  if (!in->ReadLe(&tga->pixel_depth)) return TGA_ERR_READ;
  // 8 bits suits every image type, while 16, 24 and 32 are accepted only without a colour map,
  // whose pixels are one-byte indices here.
  if (tga->pixel_depth != 8 && (!ValidDepth(tga->pixel_depth) || TgaIsColorMapped(tga))) return TGA_ERR_PIXEL_DEPTH;
  if (!in->ReadLe(&tga->image_descriptor)) return TGA_ERR_READ;
  // A 16-bit header allows 16 GiB of pixels; anything past the shared cap is refused unallocated.
  if (tga->width > IMAGE_MAX_DIMENSION || tga->height > IMAGE_MAX_DIMENSION) return TGA_ERR_NO_MEMORY;

  // The image id lies between the header and the colour map, so it must be read even when nobody
  // wants it, or the map would start at the wrong byte.
  if (tga->id_length > 0) {
    tga->image_id.resize(tga->id_length);
    if (!in->Read(tga->image_id.data(), tga->id_length)) return TGA_ERR_READ;
  }
  if (tga->color_map_type == 1) {
    const size_t entry = tga->color_map_depth / 8;
    // The table also gets room for the entries below the origin, so a pixel value indexes it
    // directly. With origin 10, length 4 and 24-bit entries it takes 42 bytes, and the 12 bytes
    // from the file land at offset 30. The first ten entries stay zero.
    tga->color_map_data.resize((static_cast<size_t>(tga->color_map_origin) + tga->color_map_length) * entry);
    if (!in->Read(tga->color_map_data.data() + tga->color_map_origin * entry, tga->color_map_length * entry))
      return TGA_ERR_READ;
  }
  const size_t bpp = tga->pixel_depth / 8;
  const size_t bytes = static_cast<size_t>(tga->width) * tga->height * bpp;
  const size_t remaining = in->Remaining();
  if (TgaIsRle(tga)) {
    // A header alone must not make a huge picture of zeros out of an accepted short block.
    if (remaining != SIZE_MAX && static_cast<size_t>(tga->width) * tga->height > remaining / (1 + bpp) * 128)
      return TGA_ERR_READ;
    tga->image_data.assign(bytes, 0);
    return DecodeRle(tga, in);
  }
  if (!in->stream) {
    // Straight from the block, in one pass.
    if (in->left < bytes) return TGA_ERR_READ;
    // The pixels are the last thing read, so data and left needn't be moved on.
    tga->image_data.assign(in->data, in->data + bytes);
    return TGA_NOERR;
  }
  // An unknown length of SIZE_MAX passes this test, and the Read below then decides whether the
  // stream holds enough.
  if (remaining < bytes) return TGA_ERR_READ;
  tga->image_data.resize(bytes);
  return in->Read(tga->image_data.data(), bytes) ? TGA_NOERR : TGA_ERR_READ;
}

// Appends the lowest bytes of value, low byte first, the reverse of ReadLe: 0x0102 in two bytes
// becomes 0x02, 0x01.
void WriteLe(std::vector<uint8_t>* out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Packet rules of the writer: a run needs two equal pixels (three for 1-byte pixels, where a
// two-pixel run saves nothing).
void EncodeRow(const uint8_t* row, size_t n, size_t bpp, std::vector<uint8_t>* out) {
  auto same = [&](size_t a, size_t b) { return memcmp(row + a * bpp, row + b * bpp, bpp) == 0; };
  // For 3-byte pixels A A is a run, 4 bytes instead of 6. For 1-byte pixels 5 5 7 is not, but 5 5
  // 5 is.
  auto starts_run = [&](size_t q) {
    if (q + 1 >= n || !same(q, q + 1)) return false;
    return bpp > 1 || (q + 2 < n && same(q + 1, q + 2));
  };
  size_t p = 0;
  while (p < n) {
    const bool run = starts_run(p);
    size_t length;
    // The last one or two pixels are settled here, so the scans below start with at least three
    // left. A single last pixel always goes out raw, because starts_run needs a neighbour.
    if (p + 1 == n) {
      length = 1;
    } else if (p + 2 == n) {
      length = 2;
    } else if (run) {
      length = 1;
      while (p + length < n && length < 128 && same(p, p + length)) ++length;
    } else {
      length = 2;
      while (p + length < n && length < 128 && !starts_run(p + length)) ++length;
    }
    // The reverse of the header split in DecodeRle, and the reason both scans stop at 128. Four
    // 3-byte pixels A A A B become 130, A and then 0, B: 8 bytes instead of 12.
    out->push_back(static_cast<uint8_t>((length - 1) | (run ? 128u : 0u)));
    const uint8_t* first = row + p * bpp;
    out->insert(out->end(), first, first + (run ? 1 : length) * bpp);
    p += length;
  }
}

// Mirrors the stored pixels and flips the matching descriptor bit as one step, so a reader that
// honours the bit still sees the same picture. Changing only one of the two would turn the picture
// over. Doing it twice restores the record.
int SwapPixels(TgaImage* tga, bool columns) {
  if (!ValidDepth(tga->pixel_depth)) return TGA_ERR_PIXEL_DEPTH;
  const size_t bpp = tga->pixel_depth / 8;
  const size_t w = tga->width, h = tga->height;
  if (tga->image_data.size() < w * h * bpp) return TGA_ERR_READ;
  uint8_t* base = tga->image_data.data();
  uint8_t tmp[4];
  auto swap = [&](uint8_t* a, uint8_t* b) {
    memcpy(tmp, a, bpp);
    memcpy(a, b, bpp);
    memcpy(b, tmp, bpp);
  };
  if (columns) {
    for (size_t y = 0; y < h; ++y)
      for (size_t i = 0; i < w / 2; ++i) swap(base + (y * w + i) * bpp, base + (y * w + w - 1 - i) * bpp);
    tga->image_descriptor ^= TGA_RIGHT_TO_LEFT;
  } else {
    const size_t row = w * bpp;
    for (size_t j = 0; j < h / 2; ++j) {
      uint8_t* a = base + j * row;
      uint8_t* b = base + (h - 1 - j) * row;
      for (size_t k = 0; k < row; ++k) std::swap(a[k], b[k]);
    }
    tga->image_descriptor ^= TGA_TOP_TO_BOTTOM;
  }
  return TGA_NOERR;
}

size_t PixelCount(const TgaImage* tga) { return static_cast<size_t>(tga->width) * tga->height; }

// Wraps a bare pixel block, top row first, in a temporary record for TgaWriteFile. A null block or
// a bad depth leaves image_data empty, and the checks in TgaWrite then turn it into an error code.
int WriteBlock(const char* filename, const uint8_t* pixels, uint16_t width, uint16_t height, uint8_t type,
               uint8_t depth) {
  TgaImage tga;
  tga.image_type = type;
  tga.width = width;
  tga.height = height;
  tga.pixel_depth = depth;
  tga.image_descriptor = TGA_TOP_TO_BOTTOM;
  if (pixels && ValidDepth(depth)) tga.image_data.assign(pixels, pixels + PixelCount(&tga) * (depth / 8));
  return TgaWriteFile(filename, &tga);
}

}  // namespace

// Reads from stream when it is not null, otherwise from the memory block, where a null data counts
// as empty. On any error the three blocks are freed, but header fields read so far keep their new
// values.
int TgaRead(TgaImage* tga, FILE* stream, const uint8_t* data, uint32_t size) {
  // Emptied, not freed, so a record read again reuses its room.
  tga->image_id.clear();
  tga->color_map_data.clear();
  tga->image_data.clear();
  tga_input in{stream, data, data ? size : 0u};
  int code;
  try {
    code = ReadBody(tga, &in);
  } catch (const std::bad_alloc&) {
    code = TGA_ERR_NO_MEMORY;
  }
  if (code != TGA_NOERR) TgaRelease(tga);
  return code;
}

// When the file can't be opened the record is not touched, unlike a failed read, which empties it.
int TgaReadFile(TgaImage* tga, const char* filename) {
  FILE* f = filename ? fopen(filename, "rb") : nullptr;
  if (!f) return TGA_ERR_OPEN;
  const int code = TgaRead(tga, f, nullptr, 0);
  fclose(f);
  return code;
}

// Gathers the header in out and sends it before the id, the map and the pixels. The id and the map
// wait in out until the pixel block has also proved long enough, so a short block leaves just the
// header in the stream.
int TgaWrite(FILE* stream, const TgaImage* tga) {
  // Fields are checked as they are written, so a failed check leaves what came before it.
  std::vector<uint8_t> out;
  auto flush = [&]() {
    const bool ok = out.empty() || fwrite(out.data(), 1, out.size(), stream) == out.size();
    out.clear();
    return ok;
  };
  // A failed write takes precedence over the code of the field check, since the stream then lacks
  // even the fields that passed.
  auto fail = [&](int code) { return flush() ? code : TGA_ERR_WRITE; };

  out.push_back(tga->id_length);
  if (tga->color_map_type > 1) return fail(TGA_ERR_COLOR_MAP_TYPE);
  out.push_back(tga->color_map_type);
  if (tga->image_type == TGA_IMAGE_TYPE_NONE) return fail(TGA_ERR_NO_IMAGE_DATA);
  if (!ValidImageType(tga->image_type)) return fail(TGA_ERR_IMAGE_TYPE);
  out.push_back(tga->image_type);
  if (TgaIsColorMapped(tga) && tga->color_map_type == 0) return fail(TGA_ERR_COLOR_MAP_MISSING);
  if (!TgaIsColorMapped(tga) && tga->color_map_type == 1) return fail(TGA_ERR_COLOR_MAP_EXTRANEOUS);
  if (tga->color_map_type == 1) {
    if (tga->color_map_length == 0) return fail(TGA_ERR_COLOR_MAP_LENGTH);
    if (!ValidMapDepth(tga->color_map_depth)) return fail(TGA_ERR_COLOR_MAP_DEPTH);
  }
  WriteLe(&out, tga->color_map_origin, 2);
  WriteLe(&out, tga->color_map_length, 2);
  out.push_back(tga->color_map_depth);
  WriteLe(&out, tga->origin_x, 2);
  WriteLe(&out, tga->origin_y, 2);
  if (tga->width == 0 || tga->height == 0) return fail(TGA_ERR_ZERO_SIZE);
  WriteLe(&out, tga->width, 2);
  WriteLe(&out, tga->height, 2);
  if (!ValidDepth(tga->pixel_depth) || (tga->pixel_depth != 8 && TgaIsColorMapped(tga)))
    return fail(TGA_ERR_PIXEL_DEPTH);
  out.push_back(tga->pixel_depth);
  out.push_back(tga->image_descriptor);
  if (!flush()) return TGA_ERR_WRITE;

  // The blocks must hold what the header promises; a short one is our caller's mistake, refused
  // rather than read past.
  const size_t bpp = tga->pixel_depth / 8;
  const size_t bytes = PixelCount(tga) * bpp;
  if (tga->id_length > 0) {
    if (tga->image_id.size() < tga->id_length) return TGA_ERR_WRITE;
    out.insert(out.end(), tga->image_id.begin(), tga->image_id.begin() + tga->id_length);
  }
  if (tga->color_map_type == 1) {
    const size_t entry = tga->color_map_depth / 8;
    // The file holds only the entries from the origin on, so those below it are skipped, matching
    // where ReadBody puts them.
    const size_t first = tga->color_map_origin * entry, n = tga->color_map_length * entry;
    if (tga->color_map_data.size() < first + n) return TGA_ERR_WRITE;
    out.insert(out.end(), tga->color_map_data.begin() + first, tga->color_map_data.begin() + first + n);
  }
  if (tga->image_data.size() < bytes) return TGA_ERR_WRITE;
  if (!flush()) return TGA_ERR_WRITE;
  if (!TgaIsRle(tga)) {
    if (fwrite(tga->image_data.data(), 1, bytes, stream) != bytes) return TGA_ERR_WRITE;
  } else {
    const size_t row = tga->width * bpp;
    // Each row is encoded on its own, so no packet crosses a row end, and flushing after each
    // keeps out down to one encoded row.
    for (size_t y = 0; y < tga->height; ++y) {
      EncodeRow(tga->image_data.data() + y * row, tga->width, bpp, &out);
      if (!flush()) return TGA_ERR_WRITE;
    }
  }
  static const uint8_t footer[26] = {0, 0, 0, 0, 0, 0, 0, 0, 'T', 'R', 'U', 'E', 'V', 'I', 'S', 'I', 'O',
                                     'N', '-', 'X', 'F', 'I', 'L', 'E', '.', 0};
  // The footer follows packed and raw pixels alike, and its closing zero byte is part of the 26.
  if (fwrite(footer, 1, sizeof(footer), stream) != sizeof(footer)) return TGA_ERR_WRITE;
  return TGA_NOERR;
}

int TgaWriteFile(const char* filename, const TgaImage* tga) {
  if (!filename) return TGA_ERR_OPEN;
  // Whole or not at all under the name, however the process ends meanwhile.
  int code = TGA_ERR_OPEN;
  const bool written = platform::WriteFileDurably(
      filename,
      [&](FILE* f) {
        code = TgaWrite(f, tga);
        return code == TGA_NOERR;
      },
      0666);
  // The content went out without error but the file as a whole did not succeed, so success must
  // not be returned.
  if (!written && code == TGA_NOERR) code = TGA_ERR_WRITE;
  return code;
}

// Swapping with an empty vector gives the memory back, which clear() would not do.
void TgaRelease(TgaImage* tga) {
  std::vector<uint8_t>().swap(tga->image_id);
  std::vector<uint8_t>().swap(tga->color_map_data);
  std::vector<uint8_t>().swap(tga->image_data);
}

// The code is used as an index, so the texts must stay in the order of the error values, and a new
// code needs its text at the same place. Negative or larger codes get the fallback text.
const char* TgaErrorText(int code) {
  static const char* const texts[] = {
      "no error",
      "error opening file",
      "premature end of file",
      "error writing to file",
      "invalid color map type",
      "invalid image type",
      "no image data included",
      "color-mapped image without color map",
      "non-color-mapped image with extraneous color map",
      "color map has zero length",
      "invalid color map depth",
      "the image dimensions are zero",
      "invalid pixel depth",
      "out of memory",
      "image is not color mapped",
      "RLE data is corrupt",
      "color map index out of range",
      "image is mono",
  };
  if (code < 0 || code >= static_cast<int>(sizeof(texts) / sizeof(texts[0]))) return "unknown error code";
  return texts[code];
}

int TgaMirrorColumns(TgaImage* tga) { return SwapPixels(tga, true); }
int TgaReverseRows(TgaImage* tga) { return SwapPixels(tga, false); }

// Takes x and y from the top left as seen and maps them to storage order. In a 4 by 3, 24-bit
// picture stored bottom-up and left to right, x = 1, y = 0 is stored row 2, offset (4 * 2 + 1) * 3
// = 27. Returns null outside the picture or when image_data is too short. The pointer lasts until
// image_data is resized or released.
uint8_t* TgaPixelAddress(TgaImage* tga, uint32_t x, uint32_t y) {
  if (x >= tga->width || y >= tga->height) return nullptr;
  const size_t row = TgaIsTopToBottom(tga) ? y : tga->height - 1u - y;
  const size_t column = TgaIsRightToLeft(tga) ? tga->width - 1u - x : x;
  const size_t offset = (tga->width * row + column) * (tga->pixel_depth / 8);
  if (offset + tga->pixel_depth / 8 > tga->image_data.size()) return nullptr;
  return tga->image_data.data() + offset;
}

// Any output may be null. Alpha is 0 for depths that carry none, and an unknown depth leaves the
// outputs unwritten.
int TgaUnpackPixel(const uint8_t* pixel, uint8_t depth, uint8_t* b, uint8_t* g, uint8_t* r, uint8_t* a) {
  uint8_t vb, vg, vr, va;
  switch (depth) {
    case 8:
      vb = vg = vr = pixel[0];
      va = 0;
      break;
    case 16: {
      const unsigned word = pixel[0] | (pixel[1] << 8);
      // Five bits are moved to the top of the byte without filling the low three, so full
      // intensity is 31 << 3 = 248, not 255.
      vb = static_cast<uint8_t>((word & 31u) << 3);
      vg = static_cast<uint8_t>(((word >> 5) & 31u) << 3);
      vr = static_cast<uint8_t>(((word >> 10) & 31u) << 3);
      va = (word & 0x8000u) ? 255 : 0;
      break;
    }
    case 24:
      vb = pixel[0], vg = pixel[1], vr = pixel[2], va = 0;
      break;
    case 32:
      vb = pixel[0], vg = pixel[1], vr = pixel[2], va = pixel[3];
      break;
    default:
      return TGA_ERR_PIXEL_DEPTH;
  }
  if (b) *b = vb;
  if (g) *g = vg;
  if (r) *r = vr;
  if (a) *a = va;
  return TGA_NOERR;
}

// There is no 8-bit case, so a depth that TgaUnpackPixel accepts can still be refused here.
int TgaPackPixel(uint8_t* pixel, uint8_t depth, uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
  switch (depth) {
    case 16: {
      unsigned word = ((r >> 3u) << 10) | ((g >> 3u) << 5) | (b >> 3u);
      // One bit is left for alpha, so it is cut at the middle: 128 and above set it, 127 and below
      // clear it.
      if (a > 127) word |= 0x8000u;
      pixel[0] = static_cast<uint8_t>(word);
      pixel[1] = static_cast<uint8_t>(word >> 8);
      return TGA_NOERR;
    }
    case 24:
      pixel[0] = b, pixel[1] = g, pixel[2] = r;
      return TGA_NOERR;
    case 32:
      pixel[0] = b, pixel[1] = g, pixel[2] = r, pixel[3] = a;
      return TGA_NOERR;
    default:
      return TGA_ERR_PIXEL_DEPTH;
  }
}

// Replaces each index by its colour in place, then drops the map and marks the record as plain
// BGR, even if it was a run-length type. The sizes are checked first because the record may have
// been filled in by hand.
int TgaUnmapColors(TgaImage* tga) {
  if (!TgaIsColorMapped(tga)) return TGA_ERR_NOT_COLOR_MAPPED;
  if (tga->pixel_depth != 8) return TGA_ERR_PIXEL_DEPTH;
  if (!ValidMapDepth(tga->color_map_depth)) return TGA_ERR_COLOR_MAP_DEPTH;
  const size_t n = PixelCount(tga), entry = tga->color_map_depth / 8;
  // Counts the entries below the origin too, since the table has room for them and pixel values
  // index it from zero.
  const size_t entries = static_cast<size_t>(tga->color_map_origin) + tga->color_map_length;
  if (tga->image_data.size() < n || tga->color_map_data.size() < entries * entry) return TGA_ERR_READ;
  try {
    tga->image_data.resize(n * entry);
  } catch (const std::bad_alloc&) {
    return TGA_ERR_NO_MEMORY;
  }
  uint8_t* data = tga->image_data.data();
  // Backwards, so every index is read before a wider entry overwrites it.
  for (size_t i = n; i-- > 0;) {
    const size_t index = data[i];
    if (index >= entries) return TGA_ERR_INDEX_RANGE;
    memmove(data + i * entry, tga->color_map_data.data() + index * entry, entry);
  }
  tga->image_type = TGA_IMAGE_TYPE_BGR;
  tga->pixel_depth = tga->color_map_depth;
  std::vector<uint8_t>().swap(tga->color_map_data);
  tga->color_map_type = 0;
  tga->color_map_origin = tga->color_map_length = 0;
  tga->color_map_depth = 0;
  return TGA_NOERR;
}

// The grey value is the weighted sum divided by divisor. The weights should add up to no more than
// the divisor, because the cast keeps only the low eight bits. A colour-mapped picture is unmapped
// first, and stays so if a later check fails.
int TgaDesaturate(TgaImage* tga, int cr, int cg, int cb, int divisor) {
  if (TgaIsMono(tga)) return TGA_ERR_MONO;
  if (TgaIsColorMapped(tga)) {
    const int code = TgaUnmapColors(tga);
    if (code != TGA_NOERR) return code;
  }
  if (tga->pixel_depth != 16 && tga->pixel_depth != 24 && tga->pixel_depth != 32) return TGA_ERR_PIXEL_DEPTH;
  if (divisor == 0) return TGA_ERR_PIXEL_DEPTH;
  const size_t n = PixelCount(tga), bpp = tga->pixel_depth / 8;
  if (tga->image_data.size() < n * bpp) return TGA_ERR_READ;
  uint8_t* data = tga->image_data.data();
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = 0, g = 0, r = 0;
    TgaUnpackPixel(data + i * bpp, tga->pixel_depth, &b, &g, &r, nullptr);
    // Writing in place going forwards works because grey byte i never lies past the start of pixel
    // i, which has just been unpacked.
    data[i] = static_cast<uint8_t>((r * cr + g * cg + b * cb) / divisor);
  }
  tga->image_data.resize(n);
  tga->pixel_depth = 8;
  tga->image_type = TGA_IMAGE_TYPE_MONO;
  return TGA_NOERR;
}

// The weights of these presets add up to their divisor, so white stays 255. Pure green here gives
// 255 * 5866 / 10000 = 149, rounded down.
int TgaDesaturateRec601(TgaImage* tga) { return TgaDesaturate(tga, 2989, 5866, 1145, 10000); }
int TgaDesaturateRec709(TgaImage* tga) { return TgaDesaturate(tga, 2126, 7152, 722, 10000); }
int TgaDesaturateBalanced(TgaImage* tga) { return TgaDesaturate(tga, 2220, 7067, 713, 10000); }
int TgaDesaturateAverage(TgaImage* tga) { return TgaDesaturate(tga, 1, 1, 1, 3); }

int TgaConvertDepth(TgaImage* tga, uint8_t depth) {
  if (!ValidMapDepth(depth) || !ValidDepth(tga->pixel_depth)) return TGA_ERR_PIXEL_DEPTH;
  if (TgaIsColorMapped(tga)) {
    const int code = TgaUnmapColors(tga);
    if (code != TGA_NOERR) return code;
  }
  // Tested after unmapping, since the map's own depth may already be the one wanted.
  if (tga->pixel_depth == depth) return TGA_NOERR;
  const size_t n = PixelCount(tga), from = tga->pixel_depth / 8, to = depth / 8;
  if (tga->image_data.size() < n * from) return TGA_ERR_READ;
  auto convert = [&](size_t i) {
    // The result is built in a separate buffer because source and target overlap in image_data.
    uint8_t b = 0, g = 0, r = 0, a = 0, pixel[4];
    TgaUnpackPixel(tga->image_data.data() + i * from, tga->pixel_depth, &b, &g, &r, &a);
    TgaPackPixel(pixel, depth, b, g, r, a);
    memcpy(tga->image_data.data() + i * to, pixel, to);
  };
  if (to > from) {
    try {
      tga->image_data.resize(n * to);
    } catch (const std::bad_alloc&) {
      return TGA_ERR_NO_MEMORY;
    }
    // Growing must go backwards. From 16 to 32 bits, pixel 0 would fill bytes 0 to 3 and destroy
    // pixel 1 at bytes 2 and 3 before it was read.
    for (size_t i = n; i-- > 0;) convert(i);
  } else {
    // Shrinking goes forwards for the same reason, and the block may be cut only once the last
    // pixel has been read.
    for (size_t i = 0; i < n; ++i) convert(i);
    tga->image_data.resize(n * to);
  }
  tga->pixel_depth = depth;
  return TGA_NOERR;
}

// Changes the pixel data only, so a picture of 8-bit indices is refused. At 16 bits nothing is
// lost, because packing drops just the three low zero bits that unpacking added: 0x7C00 becomes
// 0x001F.
int TgaSwapRedBlue(TgaImage* tga) {
  if (tga->pixel_depth != 16 && tga->pixel_depth != 24 && tga->pixel_depth != 32) return TGA_ERR_PIXEL_DEPTH;
  const size_t n = PixelCount(tga), bpp = tga->pixel_depth / 8;
  if (tga->image_data.size() < n * bpp) return TGA_ERR_READ;
  for (size_t i = 0; i < n; ++i) {
    uint8_t* p = tga->image_data.data() + i * bpp;
    uint8_t b = 0, g = 0, r = 0, a = 0;
    TgaUnpackPixel(p, tga->pixel_depth, &b, &g, &r, &a);
    TgaPackPixel(p, tga->pixel_depth, r, g, b, a);
  }
  return TGA_NOERR;
}

// The four writers for mono and BGR data take the pixels as const and leave them unchanged, unlike
// the RGB ones below.
int TgaWriteMono(const char* filename, const uint8_t* pixels, uint16_t width, uint16_t height) {
  return WriteBlock(filename, pixels, width, height, TGA_IMAGE_TYPE_MONO, 8);
}
int TgaWriteMonoRle(const char* filename, const uint8_t* pixels, uint16_t width, uint16_t height) {
  return WriteBlock(filename, pixels, width, height, TGA_IMAGE_TYPE_MONO_RLE, 8);
}
int TgaWriteBgr(const char* filename, const uint8_t* pixels, uint16_t width, uint16_t height, uint8_t depth) {
  return WriteBlock(filename, pixels, width, height, TGA_IMAGE_TYPE_BGR, depth);
}
int TgaWriteBgrRle(const char* filename, const uint8_t* pixels, uint16_t width, uint16_t height, uint8_t depth) {
  return WriteBlock(filename, pixels, width, height, TGA_IMAGE_TYPE_BGR_RLE, depth);
}

// Swaps red and blue in a copy, then copies the result back over the caller's pixels, which stay
// in blue, green, red order after the call. Writing the same block again through here would swap
// it back. Other depths skip the swap and go straight to WriteBlock.
static int WriteRgb(const char* filename, uint8_t* pixels, uint16_t width, uint16_t height, uint8_t depth,
                    uint8_t type) {
  TgaImage view;
  view.width = width;
  view.height = height;
  view.pixel_depth = depth;
  if (pixels && (depth == 16 || depth == 24 || depth == 32)) {
    view.image_data.assign(pixels, pixels + PixelCount(&view) * (depth / 8));
    const int code = TgaSwapRedBlue(&view);
    if (code != TGA_NOERR) return code;
    memcpy(pixels, view.image_data.data(), view.image_data.size());
  }
  return WriteBlock(filename, pixels, width, height, type, depth);
}

// The block must be writable and hold width * height * depth / 8 bytes, since it is both read and
// overwritten.
int TgaWriteRgb(const char* filename, uint8_t* pixels, uint16_t width, uint16_t height, uint8_t depth) {
  return WriteRgb(filename, pixels, width, height, depth, TGA_IMAGE_TYPE_BGR);
}
int TgaWriteRgbRle(const char* filename, uint8_t* pixels, uint16_t width, uint16_t height, uint8_t depth) {
  return WriteRgb(filename, pixels, width, height, depth, TGA_IMAGE_TYPE_BGR_RLE);
}
