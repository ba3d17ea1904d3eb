// Lines of formatted text gathered in a caller's buffer and drawn as a box (debug labels of the
// frame and the situations). The block knows the buffer's size and cuts what does not fit, since
// labels carry names that come from outside.
#include <GL/glew.h>

#include <cstdio>
#include <cstring>

#include "base/assert.h"
#include "base/gl/simple_font.h"

namespace morricklib {

// Caps the capacity so it fits 32 bits. A null buffer turns it into 0 before the first NUL is
// written, so that write is skipped.
text_block::text_block(char* buffer, size_t capacity, const simple_font* font)
    : Buffer(buffer), Capacity(uint32_t(capacity > 0xFFFFFFF0u ? 0xFFFFFFF0u : capacity)), Font(font) {
  ASSERT(buffer && capacity > 0);
  if (!Buffer) Capacity = 0;
  if (Capacity) Buffer[0] = 0;
}

// Counts n bytes that are already in the buffer, so callers limit n to the room first. The longest
// line is tracked by byte count, and a tie keeps the earlier one. A line begun at 10 that has
// grown to 5 bytes has WritePos 15, so LongestStart becomes 15 - 5 = 10.
void text_block::Wrote(uint32_t n) {
  WritePos += n;
  LineLength += int32_t(n);
  if (WritePos < Capacity) Buffer[WritePos] = 0;
  if (LineLength > LongestLength) {
    LongestLength = LineLength;
    LongestStart = WritePos - uint32_t(LineLength);
  }
}

void text_block::Append(const char* begin, const char* end) {
  // An empty range stores nothing, not even the prefix, so a blank line stays blank.
  if (!begin || !end || end <= begin) return;
  uint32_t n = 0;
  if (WritePos == LineStart) {
    const uint32_t p = uint32_t(strnlen(Prefix, Room()));
    memcpy(Buffer + WritePos, Prefix, p);
    n += p;
  }
  size_t want = size_t(end - begin);
  // The prefix has used part of the room already, so the text gets only what is left.
  const uint32_t room = Room() - n;
  if (want > room) want = room;
  memcpy(Buffer + WritePos + n, begin, want);
  n += uint32_t(want);
  if (n || WritePos < Capacity) Wrote(n);
}

void text_block::VPrintf(const char* format, va_list args) {
  uint32_t n = 0;
  if (WritePos == LineStart) {
    const uint32_t p = uint32_t(strnlen(Prefix, Room()));
    memcpy(Buffer + WritePos, Prefix, p);
    n += p;
  }
  const uint32_t room = Room() - n;
  if (WritePos + n < Capacity) {
    const int made = vsnprintf(Buffer + WritePos + n, size_t(room) + 1, format, args);
    // vsnprintf returns the length the full text would have had, not what it stored. With room 5
    // and a 20-character result, 5 characters and a NUL are in the buffer, so only 5 are counted.
    if (made > 0) n += uint32_t(made) < room ? uint32_t(made) : room;
  }
  Wrote(n);
}

void text_block::Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  VPrintf(format, args);
  va_end(args);
}

// Closes the line with a NUL and returns its start inside the caller's buffer. The next line
// begins just past that NUL, which is the layout Draw walks.
char* text_block::EndLine() {
  if (WritePos >= Capacity) {
    // Full: nothing more can be stored; the last byte is the NUL of the last stored line.
    LineLength = 0;
    return Capacity ? Buffer + Capacity - 1 : nullptr;
  }
  LineLength = 0;
  Buffer[WritePos] = 0;
  ++WritePos;
  ++LineCount;
  char* line = Buffer + LineStart;
  LineStart = WritePos;
  return line;
}

char* text_block::PrintLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  VPrintf(format, args);
  va_end(args);
  return EndLine();
}

// Text after the last line feed stays open for further appends: "a\nb" ends one line and leaves
// "b" unfinished.
void text_block::AppendText(const char* text) {
  if (!text || !*text) return;
  for (;;) {
    const char* lf = strchr(text, '\n');
    if (!lf) {
      Append(text, text + strlen(text));
      return;
    }
    Append(text, lf);
    EndLine();
    text = lf + 1;
  }
}

void text_block::AppendString(const std::string& text) {
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    // The end of the string counts as a separator too, so the last piece is always closed: "a\n"
    // gives two lines, the second blank, and an empty string gives one. Embedded NULs split as
    // well, since a NUL inside a line would upset Draw's walk.
    if (i == text.size() || text[i] == '\n' || text[i] == '\0') {
      Append(text.data() + start, text.data() + i);
      EndLine();
      start = i + 1;
    }
  }
}

// Counts bytes as written without storing any or adding the prefix; the count is cut to the room.
void text_block::Advance(uint32_t n) {
  if (n > Room()) n = Room();
  Wrote(n);
}

// Counts closed lines only, plus a margin of 4 above and 4 below: two lines of height 12 give 32.
float text_block::GetHeight() const { return (Font ? Font->GetHeight() : 0) * float(LineCount) + 8; }

float text_block::GetWidth() const {
  return (Font && LongestStart < Capacity ? Font->GetStringWidth(Buffer + LongestStart) : 0) + 8;
}

// Here y is the top edge and the box reaches down to y - h. The returned height lets a caller
// place something below it.
float text_block::Draw(float x, float y, bool outline, bool background, bool centred) {
  // An open line must be closed before measuring, or it would be missing from LineCount and from
  // the box.
  if (WritePos != LineStart) EndLine();
  const float w = GetWidth();
  const float line_height = Font ? Font->GetHeight() : 0;
  const float h = 8 + line_height * float(LineCount);
  if (outline || background) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (background) {
      glColor4fv(BackgroundColor);
      glBegin(GL_QUADS);
      glVertex2f(x, y);
      glVertex2f(x, y - h);
      glVertex2f(x + w, y - h);
      glVertex2f(x + w, y);
      glEnd();
    }
    if (outline) {
      glColor4f(0, 0, 0, BackgroundColor[3]);
      glBegin(GL_LINE_LOOP);
      glVertex2f(x, y);
      glVertex2f(x, y - h);
      glVertex2f(x + w, y - h);
      glVertex2f(x + w, y);
      glEnd();
    }
    glDisable(GL_BLEND);
  }
  if (Font && LineCount > 0) {
    glColor3fv(TextColor);
    const char* line = Buffer;
    for (int32_t i = 0; i < LineCount; ++i) {
      const float lx = centred ? x + 4 + (w - Font->GetStringWidth(line)) * 0.5f : x + 4;
      // With y 100 and line height 12, the first line is drawn at 84 and the second at 72.
      Font->DrawStringOrthoPixels(lx, y - (4 + line_height) - float(i) * line_height, line);
      // Steps over the text and its NUL to the start of the next stored line.
      line += strlen(line) + 1;
    }
  }
  return h;
}

void text_block::DrawOrthoPixels(float x, float y, bool outline, bool background, bool centred) {
  PushOrthoPixels(false);
  Draw(x, y, outline, background, centred);
  PopOrthoPixels();
}

}  // namespace morricklib
