// The game's text is 8-bit Windows-1252: the fonts have one glyph per byte, and typed, pasted,
// stored and sent text is that byte string. The window system hands over UTF-8 (typed
// characters, the clipboard); these convert at that border, and say which bytes print.
#pragma once

#include <cstdint>
#include <string>

// The Unicode code point of a byte; 0 for the five bytes the code page leaves unassigned.
uint32_t Cp1252ToUnicode(unsigned char byte);
// A character that shows: the blank, ASCII's visible characters and every assigned byte from
// 0x80 up (accented letters, the euro, quotes, the no-break space). Control bytes, DEL and the
// unassigned bytes do not.
bool IsPrintableCp1252(unsigned char byte);
// Characters without a byte, and malformed UTF-8, become `missing`; with 0 they are left out.
std::string Utf8ToCp1252(const std::string& utf8, char missing = '?');
// The unassigned bytes become U+FFFD.
std::string Cp1252ToUtf8(const std::string& text);
