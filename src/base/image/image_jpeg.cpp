// JPEG through libjpeg. The library's own error manager ends the process on a corrupt file, so
// ours jumps back to the call wrapper instead: a fatal error or any warning (which fails the load
// in any case) abandons the decode and returns false. The jumps stay inside the two wrappers
// below, whose frames hold only plain C structures; no C++ object is live across them.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "base/image/image_codecs.h"
#include "base/log.h"

namespace {

struct jpeg_failure {
  jpeg_error_mgr manager;  // first: the library hands back a pointer to it
  jmp_buf jump;
};

void LogJpegMessage(j_common_ptr info) {
  char text[JMSG_LENGTH_MAX];
  (*info->err->format_message)(info, text);
  LogPrintf(0, "JPEG: %s\n", text);
}

[[noreturn]] void OnJpegError(j_common_ptr info) {
  LogJpegMessage(info);
  longjmp(reinterpret_cast<jpeg_failure*>(info->err)->jump, 1);
}

void OnJpegMessage(j_common_ptr info, int level) {
  if (level < 0) OnJpegError(info);  // a warning: the picture would be refused anyway
}

// The whole block is handed over at once; asking for more means the data ended early.
void InitSource(j_decompress_ptr) {}
boolean FillInput(j_decompress_ptr info) {
  ERREXIT(info, JERR_INPUT_EMPTY);
  return FALSE;
}
void SkipInput(j_decompress_ptr info, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* source = info->src;
  // A skip past the end stops at the end; the next read then reports the empty input.
  const size_t n = static_cast<size_t>(count) < source->bytes_in_buffer ? static_cast<size_t>(count)
                                                                         : source->bytes_in_buffer;
  source->next_input_byte += n;
  source->bytes_in_buffer -= n;
}
void TermSource(j_decompress_ptr) {}

// Rows beyond what the data could plausibly describe grow as the data proves them, so a small
// file claiming a huge picture ends in a refusal before it has taken the memory it asks for.
bool GrowRows(image& img, size_t rows) {
  try {
    img.pixels.resize(rows * img.stride);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// A failed load keeps nothing.
bool Refuse(jpeg_decompress_struct* info, image& img) {
  jpeg_destroy_decompress(info);
  std::vector<uint8_t>().swap(img.pixels);
  img.width = img.height = img.stride = img.channels = 0;
  return false;
}

void UseStandardFailure(jpeg_failure* failure) {
  jpeg_std_error(&failure->manager);
  failure->manager.error_exit = OnJpegError;
  failure->manager.emit_message = OnJpegMessage;
}

}  // namespace

bool DecodeJpeg(const uint8_t* data, uint32_t size, image& img) {
  if (!data || size == 0) return false;
  jpeg_decompress_struct info;
  jpeg_failure failure;
  jpeg_source_mgr source;
  memset(&info, 0, sizeof(info));
  UseStandardFailure(&failure);
  info.err = &failure.manager;
  if (setjmp(failure.jump)) return Refuse(&info, img);
  jpeg_create_decompress(&info);
  // Whole-picture buffers (progressive and multi-scan files) are the library's to size; keep
  // them in proportion to the data.
  info.mem->max_memory_to_use = (16l << 20) + 256l * long(size);
  source.next_input_byte = data;
  source.bytes_in_buffer = size;
  source.init_source = InitSource;
  source.fill_input_buffer = FillInput;
  source.skip_input_data = SkipInput;
  source.resync_to_restart = jpeg_resync_to_restart;
  source.term_source = TermSource;
  info.src = &source;
  jpeg_read_header(&info, TRUE);
  // Grey or three-component colour only (CMYK and the like are refused), B,G,R out directly.
  if (!ImageSizeAllowed(info.image_width, info.image_height) ||
      (info.num_components != 1 && info.num_components != 3) ||
      (info.num_components == 1) != (info.jpeg_color_space == JCS_GRAYSCALE)) {
    return Refuse(&info, img);
  }
  info.out_color_space = info.num_components == 3 ? JCS_EXT_BGR : JCS_GRAYSCALE;
  jpeg_start_decompress(&info);
  const uint32_t channels = static_cast<uint32_t>(info.output_components);
  if (channels != 1 && channels != 3) return Refuse(&info, img);
  std::vector<uint8_t>().swap(img.pixels);
  img.width = info.output_width;
  img.height = info.output_height;
  img.channels = channels;
  img.packed = true;
  img.stride = img.width * channels;
  img.top_down = false;
  const size_t stride = img.stride;
  // A picture the data could plausibly describe is allocated at once and decoded into place, the
  // top scanline into the last stored row. A larger claim gets its rows as the data proves them,
  // top first, and is turned over at the end.
  const size_t trusted = std::max<size_t>(size_t(16) << 20, size_t(64) * size);
  const bool at_once = size_t(img.height) * stride <= trusted;
  if (at_once && !GrowRows(img, img.height)) return Refuse(&info, img);
  while (info.output_scanline < info.output_height) {
    JDIMENSION n = info.output_height - info.output_scanline;
    if (n > 16) n = 16;
    if (!at_once && !GrowRows(img, size_t(info.output_scanline) + n)) return Refuse(&info, img);
    JSAMPROW rows[16];
    for (JDIMENSION i = 0; i < n; ++i) {
      const size_t row = info.output_scanline + i;
      rows[i] = img.pixels.data() + (at_once ? info.output_height - 1 - row : row) * stride;
    }
    if (jpeg_read_scanlines(&info, rows, n) == 0) return Refuse(&info, img);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  if (!at_once) {
    img.pixels.shrink_to_fit();
    for (size_t top = 0, bottom = img.height; top + 1 < bottom; ++top, --bottom) {
      uint8_t* a = img.pixels.data() + top * stride;
      std::swap_ranges(a, a + stride, img.pixels.data() + (bottom - 1) * stride);
    }
  }
  return true;
}

bool EncodeJpeg(FILE* file, const image& img) {
  if (!file) return false;
  jpeg_compress_struct info;
  jpeg_failure failure;
  memset(&info, 0, sizeof(info));
  UseStandardFailure(&failure);
  info.err = &failure.manager;
  if (setjmp(failure.jump)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = img.width;
  info.image_height = img.height;
  // The library reads B,G,R(,A) itself; alpha is dropped.
  info.input_components = static_cast<int>(img.channels);
  info.in_color_space = img.channels == 4 ? JCS_EXT_BGRA : JCS_EXT_BGR;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 85, FALSE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    const uint32_t y = info.next_scanline;
    const uint32_t stored = img.top_down ? y : img.height - 1 - y;
    JSAMPROW row = const_cast<JSAMPROW>(img.pixels.data() + static_cast<size_t>(stored) * img.stride);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return ferror(file) == 0;
}
