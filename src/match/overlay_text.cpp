/*
 * Draws ringed text by reading the current GL colour, drawing the string in black at eight
 * one-pixel offsets and then once in the saved colour, unless the font can do both in a single
 * pass.
 */
#include "match/overlay_text.h"

#include <GL/glew.h>

#include <cstring>

namespace match_ui {

void SetOutlineColour(float* saved) {
  glGetFloatv(GL_CURRENT_COLOR, saved);
  glColor4f(0, 0, 0, saved[3]);
}

void RestoreColour(const float* saved) { glColor4fv(saved); }

int DrawOutlinedString(const morricklib::simple_font& font, float x, float y, const char* start, const char* end) {
  if (!start || !end || end <= start) return 0;
  float saved[4];
  glGetFloatv(GL_CURRENT_COLOR, saved);
  // The current colour stays untouched until the one-pass call has refused, because that call is
  // handed only the ring's colour.
  const float outline[4] = {0, 0, 0, saved[3]};
  // One pass where it draws the same pixels as the nine below (opaque text, the usual case).
  if (font.DrawOutlinedStringOrthoPixels(x, y, start, end, outline)) return int(end - start);
  glColor4fv(outline);
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      if (dx || dy) font.DrawStringOrthoPixels(x + float(dx), y + float(dy), start, end);
  RestoreColour(saved);
  return font.DrawStringOrthoPixels(x, y, start, end);
}

int DrawOutlinedString(const morricklib::simple_font& font, float x, float y, const char* text) {
  return text ? DrawOutlinedString(font, x, y, text, text + strlen(text)) : 0;
}

int DrawOutlinedStringWithOrtho(const morricklib::simple_font& font, float x, float y, const char* text) {
  // The offsets of the ring count as single pixels only inside this projection.
  PushOrthoPixels(false);
  const int n = DrawOutlinedString(font, x, y, text);
  PopOrthoPixels();
  return n;
}

}  // namespace match_ui
