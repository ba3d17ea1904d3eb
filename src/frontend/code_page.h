// The typed text is 8-bit Windows-1252 (the fonts have one glyph per byte); the system clipboard
// holds UTF-8. These convert between the two at the clipboard.
#pragma once

#include <string>

namespace frontend {

// Characters without a Windows-1252 byte, and malformed UTF-8, become '?'.
std::string Utf8ToCp1252(const std::string& utf8);
// Bytes without a character (0x81, 0x8D, 0x8F, 0x90, 0x9D) become U+FFFD.
std::string Cp1252ToUtf8(const std::string& text);

}  // namespace frontend
