// Typed little-endian reads and writes shared by the data sources and the file writers.
// Integers are signed 32-bit, floats IEEE single, strings a 4-byte length then that many bytes
// (no terminator). The file and stream forms treat a short read as a failure.
#pragma once

#include <cstdio>
#include <istream>
#include <ostream>
#include <string>

class RigPlatform {
 public:
  virtual ~RigPlatform() = default;

  // Memory forms: the caller has checked the bounds.
  static bool readBytes(const char* input, void* data, int length);
  static bool readFloat(const char* input, float& value);
  static bool readInteger(const char* input, int& value);
  static bool readString(const char* input, std::string& value);

  // File forms. A string longer than max_length is refused before anything is allocated.
  static bool readBytes(std::FILE* file, void* data, int length);
  static bool readFloat(std::FILE* file, float& value);
  static bool readInteger(std::FILE* file, int& value);
  static bool readString(std::FILE* file, std::string& value, long long max_length);

  static bool readBytes(std::istream& input, void* data, int length);
  static bool readFloat(std::istream& input, float& value);
  static bool readInteger(std::istream& input, int& value);
  static bool readString(std::istream& input, std::string& value, long long max_length);

  static bool writeBytes(std::ostream& output, const void* data, int length);
  static bool writeFloat(std::ostream& output, float value);
  static bool writeInteger(std::ostream& output, int value);
  static bool writeString(std::ostream& output, const std::string& value);

  // Byte-order helpers for 4-byte values.
  static int decodeInteger(const unsigned char* bytes);
  static float decodeFloat(const unsigned char* bytes);
  static void encodeInteger(int value, unsigned char* bytes);
  static void encodeFloat(float value, unsigned char* bytes);
};
