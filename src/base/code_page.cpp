/*
 * Converts between Windows-1252 bytes and Unicode, with UTF-8 as the outside form. Both directions
 * share the table High for the bytes 0x80 to 0x9F and treat the other bytes as equal to their code
 * points. Decoding checks each sequence before ToByte looks for its byte.
 */
#include "base/code_page.h"

#include <cstdint>

namespace {

// Code points of the bytes 0x80 to 0x9F; 0 where the code page has no character.
constexpr uint16_t High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                               0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                               0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                               0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Three bytes are enough because the largest value passed in is 0xFFFD. For example, 0xE9 becomes
// C3 A9.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// The byte of a code point; false when the code page has none.
bool ToByte(uint32_t cp, char* out) {
  // The code points 0x80 to 0x9F are left out on purpose: they are control characters, not in
  // High, and so get no byte.
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
    *out = char(cp);
    return true;
  }
  for (int i = 0; i < 32; ++i)
    if (High[i] && High[i] == cp) {
      *out = char(0x80 + i);
      return true;
    }
  return false;
}

}  // namespace

uint32_t Cp1252ToUnicode(unsigned char byte) { return byte >= 0x80 && byte < 0xA0 ? High[byte - 0x80] : byte; }

bool IsPrintableCp1252(unsigned char byte) {
  if (byte < 0x20 || byte == 0x7F) return false;
  // Byte 0 was refused above, so a 0 here can only mean an unassigned byte.
  return Cp1252ToUnicode(byte) != 0;
}

std::string Utf8ToCp1252(const std::string& utf8, char missing) {
  std::string out;
  const size_t n = utf8.size();
  for (size_t i = 0; i < n;) {
    const uint8_t b = uint8_t(utf8[i]);
    const int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0) {
      if (missing) out += missing;
      ++i;
      continue;
    }
    uint32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      if (i + size_t(k) >= n || (uint8_t(utf8[i + size_t(k)]) & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      // E2 82 AC builds up as 0x2, 0x82, 0x20AC, which ToByte turns into byte 0x80.
      cp = (cp << 6) | (uint8_t(utf8[i + size_t(k)]) & 0x3F);
    }
    // Overlong forms are not accepted.
    if (ok && ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000))) ok = false;
    if (!ok) {
      if (missing) out += missing;
      // Only one byte is skipped, so valid text right after a broken sequence is still read. A
      // truncated E2 82 therefore gives two replacements.
      ++i;
      continue;
    }
    char byte = 0;
    if (ToByte(cp, &byte)) out += byte;
    else if (missing) out += missing;
    i += size_t(extra) + 1;
  }
  return out;
}

std::string Cp1252ToUtf8(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x80 && c < 0xA0) AppendUtf8(out, High[c - 0x80] ? High[c - 0x80] : 0xFFFD);
    else AppendUtf8(out, c);
  }
  return out;
}
