// Model file loaders. Every file is outside input: each read is checked, each count is bounded
// by the bytes left before anything is allocated, and every bone, face, influence and track id
// is validated, so a bad file is refused with an error code and never crashes.
#pragma once

#include <cstdint>
#include <istream>
#include <string>

class RigCoreAnimation;
class RigCoreMaterial;
class RigCoreMesh;
class RigCoreSkeleton;
class RigDataSource;

class RigLoader {
 public:
  // Case-insensitive 32-bit FNV-1 (multiply, then xor) over the bytes up to the first zero.
  static std::uint32_t hashEventString(const char* text);
  static std::uint32_t hashEventString(const std::string& text) { return hashEventString(text.c_str()); }
};
