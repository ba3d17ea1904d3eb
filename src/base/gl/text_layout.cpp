// Fitting text to a width: scrolling a one-line entry field around its cursor, and word-wrapping
// a string in place into NUL-separated lines. Both measure with the font's stored widths only.
#include <cstring>

#include "base/assert.h"
#include "base/gl/simple_font.h"

uint32_t FitTextLineToWidth(const char** text, uint32_t length, uint32_t* cursor, float width,
                            const morricklib::simple_font* font) {
  if (!text || !*text || !cursor || !font) return 0;
  uint32_t first = *cursor;
  const uint32_t text_length = length;
  ASSERT(first <= text_length);
  if (first > text_length) return 0;
  const unsigned char* t = reinterpret_cast<const unsigned char*>(*text);
  const float cursor_width = first < length ? font->GetCharWidth(t[first]) : 0.0f;

  // Keep as many characters before the cursor as fit beside the cursor's own cell.
  float sum = 0;
  uint32_t bound = length;
  for (uint32_t i = first; i > 0; --i) {
    const float a = font->GetCharWidth(t[i - 1]);
    if (sum + a > width - cursor_width) {
      *text += i;
      t += i;
      first -= i;
      bound = length - i;
      break;
    }
    sum += a;
  }

  float run = 0;
  uint32_t count = 0;
  while (count < bound) {
    const float a = font->GetCharWidth(t[count]);
    if (run + a > width) break;
    run += a;
    ++count;
  }
  *cursor = first;
  return count;
}

int WrapTextToWidth(std::string& text, float width, const morricklib::simple_font* font, float* widest_out,
                    std::vector<uint32_t>* inserted_out) {
  int n = 1;
  float widest = 0;
  if (!font) {
    if (widest_out) *widest_out = 0;
    return n;
  }
  auto line_end = [&](size_t from) {
    size_t e = text.find('\0', from);
    return e == std::string::npos ? text.size() : e;
  };
  size_t start = 0;
  for (;;) {
    const size_t end = line_end(start);
    const float rest = font->GetStringWidth(text.data() + start, text.data() + end);
    if (rest <= width && text.find('\n', start) >= end) {
      if (rest > widest) widest = rest;
      break;
    }
    size_t brk = start, over = 0;
    bool overflow = false;
    float sum = 0;
    for (size_t i = start; i < end; ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (c == '\n') {
        brk = i;
        ++n;
        break;
      }
      const float a = font->GetCharWidth(c);
      if (sum + a > width) {
        over = i;
        overflow = true;
        ++n;
        break;
      }
      if (c == ' ') brk = i;
      sum += a;
    }
    size_t cut;
    if (brk != start) {
      cut = brk;
    } else if (text[start] == '\n') {
      cut = start;
    } else if (!overflow) {
      ASSERT(n > 1);
      --n;
      if (rest > widest) widest = rest;
      break;
    } else {
      // A character too wide for any line still takes one line of its own, so wrapping ends.
      if (over == start) ++over;
      if (over >= end) {
        --n;
        if (rest > widest) widest = rest;
        break;
      }
      text.insert(over, 1, ' ');
      if (inserted_out) inserted_out->push_back(uint32_t(over));
      cut = over;
    }
    text[cut] = '\0';
    const float w = font->GetStringWidth(text.data() + start, text.data() + cut);
    if (w > widest) widest = w;
    start = cut + 1;
  }
  if (widest_out) *widest_out = widest;
  return n;
}
