/*
 * Converts 32-bit integers, floats and length-prefixed strings to and from little-endian bytes in
 * memory, C files and C++ streams. The typed functions go through the four byte-order helpers, and
 * the file and stream forms also through their own readBytes() or writeBytes(), which settle
 * success or failure. The shifts work on values, so the result does not depend on the host's byte
 * order.
 */
#include "skeletal/platform.h"

#include <bit>
#include <cstdint>
#include <cstring>

// Each byte is widened before its shift, so the top byte never shifts into the sign bit of an int.
// Bytes 78 56 34 12 (hex) give 0x12345678, and four FF bytes give -1.
int RigPlatform::decodeInteger(const unsigned char* b) {
  std::uint32_t u = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
                    std::uint32_t(b[3]) << 24;
  return std::bit_cast<std::int32_t>(u);
}

// Reinterprets the bits rather than converting the number: bytes 00 00 80 3F (hex) form
// 0x3F800000, which is 1.0f.
float RigPlatform::decodeFloat(const unsigned char* b) {
  return std::bit_cast<float>(std::bit_cast<std::uint32_t>(decodeInteger(b)));
}

void RigPlatform::encodeInteger(int value, unsigned char* b) {
  std::uint32_t u = std::bit_cast<std::uint32_t>(value);
  b[0] = u & 0xFF;
  b[1] = (u >> 8) & 0xFF;
  b[2] = (u >> 16) & 0xFF;
  b[3] = (u >> 24) & 0xFF;
}

void RigPlatform::encodeFloat(float value, unsigned char* b) {
  encodeInteger(std::bit_cast<std::int32_t>(value), b);
}

bool RigPlatform::readBytes(const char* input, void* data, int length) {
  if (input == nullptr || data == nullptr || length < 0) return false;
  if (length > 0) std::memcpy(data, input, static_cast<std::size_t>(length));
  return true;
}

bool RigPlatform::readFloat(const char* input, float& value) {
  if (input == nullptr) return false;
  value = decodeFloat(reinterpret_cast<const unsigned char*>(input));
  return true;
}

bool RigPlatform::readInteger(const char* input, int& value) {
  if (input == nullptr) return false;
  value = decodeInteger(reinterpret_cast<const unsigned char*>(input));
  return true;
}

// The null check happens inside readInteger(). The characters start after the 4-byte prefix, and a
// negative length fails with value unchanged.
bool RigPlatform::readString(const char* input, std::string& value) {
  int length;
  if (!readInteger(input, length) || length < 0) return false;
  value.assign(input + 4, static_cast<std::size_t>(length));
  return true;
}

bool RigPlatform::readBytes(std::FILE* file, void* data, int length) {
  if (file == nullptr || data == nullptr || length < 0) return false;
  if (length == 0) return true;
  // Asks for one item of length bytes, so fread returns 1 only when the whole block arrived.
  return std::fread(data, static_cast<std::size_t>(length), 1, file) == 1 && !std::ferror(file);
}

bool RigPlatform::readFloat(std::FILE* file, float& value) {
  unsigned char b[4];
  if (!readBytes(file, b, 4)) return false;
  value = decodeFloat(b);
  return true;
}

bool RigPlatform::readInteger(std::FILE* file, int& value) {
  unsigned char b[4];
  if (!readBytes(file, b, 4)) return false;
  value = decodeInteger(b);
  return true;
}

// Fills a temporary and swaps it in last, so value survives a failure, though the file position
// has already moved.
bool RigPlatform::readString(std::FILE* file, std::string& value, long long max_length) {
  int length;
  if (!readInteger(file, length) || length < 0 || length > max_length) return false;
  std::string s(static_cast<std::size_t>(length), '\0');
  if (!readBytes(file, s.data(), length)) return false;
  value.swap(s);
  return true;
}

bool RigPlatform::readBytes(std::istream& input, void* data, int length) {
  if (data == nullptr || length < 0) return false;
  if (length == 0) return true;
  input.read(static_cast<char*>(data), length);
  return !input.fail() && !input.bad() && input.gcount() == length;
}

bool RigPlatform::readFloat(std::istream& input, float& value) {
  unsigned char b[4];
  if (!readBytes(input, b, 4)) return false;
  value = decodeFloat(b);
  return true;
}

bool RigPlatform::readInteger(std::istream& input, int& value) {
  unsigned char b[4];
  if (!readBytes(input, b, 4)) return false;
  value = decodeInteger(b);
  return true;
}

bool RigPlatform::readString(std::istream& input, std::string& value, long long max_length) {
  int length;
  if (!readInteger(input, length) || length < 0 || length > max_length) return false;
  std::string s(static_cast<std::size_t>(length), '\0');
  if (!readBytes(input, s.data(), length)) return false;
  value.swap(s);
  return true;
}

// Null data is accepted for length 0. The result reflects the stream's state, so a stream that had
// failed earlier gives false even then.
bool RigPlatform::writeBytes(std::ostream& output, const void* data, int length) {
  if (length < 0 || (length > 0 && data == nullptr)) return false;
  if (length > 0) output.write(static_cast<const char*>(data), length);
  return !output.fail() && !output.bad();
}

bool RigPlatform::writeFloat(std::ostream& output, float value) {
  unsigned char b[4];
  encodeFloat(value, b);
  return writeBytes(output, b, 4);
}

bool RigPlatform::writeInteger(std::ostream& output, int value) {
  unsigned char b[4];
  encodeInteger(value, b);
  return writeBytes(output, b, 4);
}

// The prefix is a signed 32-bit integer, which sets the size limit. "abc" becomes 03 00 00 00 61
// 62 63 (hex), and an empty string only its four-byte zero length.
bool RigPlatform::writeString(std::ostream& output, const std::string& value) {
  if (value.size() > 0x7FFFFFFFu) return false;
  int length = static_cast<int>(value.size());
  if (!writeInteger(output, length)) return false;
  return length == 0 || writeBytes(output, value.data(), length);
}
