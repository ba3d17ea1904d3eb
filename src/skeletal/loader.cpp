#include "skeletal/loader.h"

std::uint32_t RigLoader::hashEventString(const char* text) {
  std::uint32_t h = 0x811C9DC5u;
  if (text == nullptr) return h;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    unsigned char c = *p;
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    h *= 0x01000193u;
    h ^= c;
  }
  return h;
}
