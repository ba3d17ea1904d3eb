#include "base/compressed_buffer.h"

#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "base/log.h"

namespace {

constexpr size_t LZMA_HEADER_SIZE = 13;  // 5 property bytes and the 64-bit size
constexpr uint32_t LZMA_DICTIONARY = 1u << 24;
constexpr size_t INFLATE_STEP = 131072;
constexpr size_t LZMA_OUTPUT_STEP = 1 << 20;

// Level 5 of the LZMA encoder these buffers were defined with: lc 3, lp 0, pb 2, a 16 MiB
// dictionary kept whatever the input size, so every header starts 5D 00 00 00 01.
bool LzmaOptions(lzma_options_lzma* options) {
  if (lzma_lzma_preset(options, 5)) return false;
  options->dict_size = LZMA_DICTIONARY;
  options->lc = 3;
  options->lp = 0;
  options->pb = 2;
  options->ext_flags = 0;  // no end marker: the header carries the size
  return true;
}

bool CompressLzma(std::vector<uint8_t>& out, const uint8_t* data, uint32_t size) {
  lzma_options_lzma options;
  if (!LzmaOptions(&options)) {
    LogPrintf(0, "Failed to set compressor properties: %d\n", int(LZMA_OPTIONS_ERROR));
    return false;
  }
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream stream = LZMA_STREAM_INIT;
  const lzma_ret init = lzma_raw_encoder(&stream, filters);
  if (init != LZMA_OK) {
    LogPrintf(0, "Failed to create compressor.\n");
    return false;
  }
  out.assign(LZMA_HEADER_SIZE, 0);
  out[0] = uint8_t((options.pb * 5 + options.lp) * 9 + options.lc);
  for (int i = 0; i < 4; ++i) out[1 + i] = uint8_t(options.dict_size >> (8 * i));
  for (int i = 0; i < 8; ++i) out[5 + i] = uint8_t(uint64_t(size) >> (8 * i));

  // Room enough for incompressible input; grown if the encoder still asks for more.
  out.resize(LZMA_HEADER_SIZE + size + size / 3 + 128);
  stream.next_in = data;
  stream.avail_in = size;
  size_t produced = LZMA_HEADER_SIZE;
  lzma_ret ret;
  for (;;) {
    stream.next_out = out.data() + produced;
    stream.avail_out = out.size() - produced;
    ret = lzma_code(&stream, LZMA_FINISH);
    produced = out.size() - stream.avail_out;
    if (ret != LZMA_OK) break;
    if (stream.avail_out == 0) out.resize(out.size() * 2);
  }
  lzma_end(&stream);
  if (ret != LZMA_STREAM_END) {
    LogPrintf(0, "Failed to compress: %d\n", int(ret));
    return false;
  }
  out.resize(produced);
  return true;
}

bool CompressGzip(std::vector<uint8_t>& out, const uint8_t* data, uint32_t size) {
  z_stream stream;
  memset(&stream, 0, sizeof stream);
  int ret = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  if (ret != Z_OK) {
    LogPrintf(0, "Failed to compress: %d \"%s\"\n", ret, stream.msg ? stream.msg : "");
    return false;
  }
  // deflateBound covers the gzip header and trailer, which small inputs would not fit otherwise.
  out.resize(deflateBound(&stream, size));
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = size;
  stream.next_out = out.data();
  stream.avail_out = uInt(out.size());
  ret = deflate(&stream, Z_FINISH);
  if (ret != Z_STREAM_END) {
    LogPrintf(0, "Failed to compress: %d \"%s\"\n", ret, stream.msg ? stream.msg : "");
    deflateEnd(&stream);
    return false;
  }
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return true;
}

bool Refuse(const char* why) {
  LogPrintf(0, "Cannot uncompress buffer: %s\n", why);
  return false;
}

bool UncompressGzip(std::vector<uint8_t>& out, const uint8_t* data, uint32_t length) {
  z_stream stream;
  memset(&stream, 0, sizeof stream);
  if (inflateInit2(&stream, 31) != Z_OK) return Refuse("inflate could not start");
  const size_t start = out.size();
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = length;
  int ret = Z_OK;
  while (ret != Z_STREAM_END) {
    const size_t before = out.size();
    if (before - start >= UNCOMPRESSED_SIZE_LIMIT) {
      ret = Z_BUF_ERROR;
      break;
    }
    out.resize(before + INFLATE_STEP);
    stream.next_out = out.data() + before;
    stream.avail_out = uInt(INFLATE_STEP);
    ret = inflate(&stream, Z_NO_FLUSH);
    out.resize(before + INFLATE_STEP - stream.avail_out);
    // Z_BUF_ERROR with output room left means the input ran out before the end of the stream.
    if (ret != Z_OK && ret != Z_STREAM_END) break;
  }
  inflateEnd(&stream);
  if (ret != Z_STREAM_END) {
    out.resize(start);
    return Refuse(ret == Z_BUF_ERROR && out.size() - start < UNCOMPRESSED_SIZE_LIMIT && stream.avail_in == 0
                      ? "gzip stream is truncated"
                      : "gzip stream is damaged or too large");
  }
  if (out.size() - start > UNCOMPRESSED_SIZE_LIMIT) {
    out.resize(start);
    return Refuse("gzip stream is too large");
  }
  return true;
}

bool UncompressLzma(std::vector<uint8_t>& out, const uint8_t* data, uint32_t length) {
  if (length <= LZMA_HEADER_SIZE) return Refuse("LZMA buffer is shorter than its header");
  uint32_t properties = data[0];
  uint32_t dictionary = 0;
  for (int i = 0; i < 4; ++i) dictionary |= uint32_t(data[1 + i]) << (8 * i);
  uint64_t size = 0;
  for (int i = 0; i < 8; ++i) size |= uint64_t(data[5 + i]) << (8 * i);
  if (properties >= 9 * 5 * 5) return Refuse("LZMA properties are invalid");
  if (size > UNCOMPRESSED_SIZE_LIMIT) return Refuse("declared size is too large");

  lzma_options_lzma options;
  memset(&options, 0, sizeof options);
  options.lc = properties % 9;
  options.lp = (properties / 9) % 5;
  options.pb = properties / 45;
  // A match never reaches back past the start of the output, so the output size bounds the
  // dictionary that decoding needs, whatever the header asks for.
  uint64_t dictionary_needed = dictionary < size ? dictionary : size;
  if (dictionary_needed < LZMA_DICT_SIZE_MIN) dictionary_needed = LZMA_DICT_SIZE_MIN;
  options.dict_size = uint32_t(dictionary_needed);
  options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;  // with or without an end marker
  lzma_set_ext_size(options, size);
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&stream, filters) != LZMA_OK) return Refuse("LZMA decoder could not start");

  // The output grows as it is produced, so a header that lies about the size costs nothing.
  std::vector<uint8_t> result;
  stream.next_in = data + LZMA_HEADER_SIZE;
  stream.avail_in = length - LZMA_HEADER_SIZE;
  lzma_ret ret = LZMA_OK;
  while (ret == LZMA_OK) {
    const size_t before = result.size();
    // First the declared size (small journals come out in one step), then doubling.
    size_t step = before ? before : size_t(std::min<uint64_t>(std::max<uint64_t>(size, 1), LZMA_OUTPUT_STEP));
    if (before && step < LZMA_OUTPUT_STEP) step = LZMA_OUTPUT_STEP;
    result.resize(before + step);
    stream.next_out = result.data() + before;
    stream.avail_out = step;
    ret = lzma_code(&stream, LZMA_FINISH);
    result.resize(before + step - stream.avail_out);
    if (ret == LZMA_OK && stream.avail_in == 0 && stream.avail_out != 0) ret = LZMA_BUF_ERROR;
  }
  const uint64_t produced = stream.total_out;
  lzma_end(&stream);
  if (ret != LZMA_STREAM_END) {
    return Refuse(ret == LZMA_BUF_ERROR ? "LZMA stream is truncated" : "LZMA stream is damaged");
  }
  if (produced != size) return Refuse("LZMA stream does not match its declared size");
  result.resize(size_t(size));
  out.swap(result);
  return true;
}

}  // namespace

bool CompressBuffer(std::vector<uint8_t>& out, const void* data, uint32_t size, uint32_t method) {
  if (method > 1) return false;
  if (!data && size) return false;
  static const uint8_t empty = 0;
  const uint8_t* bytes = data ? static_cast<const uint8_t*>(data) : &empty;
  return method == 0 ? CompressLzma(out, bytes, size) : CompressGzip(out, bytes, size);
}

bool UncompressBuffer(std::vector<uint8_t>& out, const void* data, uint32_t length) {
  if (!data || length == 0) return Refuse("buffer is empty");
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  if (length >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B) return UncompressGzip(out, bytes, length);
  return UncompressLzma(out, bytes, length);
}
