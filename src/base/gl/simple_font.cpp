// Drawing and measuring with a bitmap font, the default font and the pixel projection.
#include "base/gl/simple_font.h"

#include <GL/glew.h>

#include <cstring>

#include "base/assert.h"
#include "base/profiler.h"

namespace morricklib {

namespace {

void StartRaster(float x, float baseline) {
  const float rx = x < 0 ? 0.0f : x, ry = baseline < 0 ? 0.0f : baseline;
  glRasterPos2f(rx, ry);
  if (rx != x || ry != baseline) glBitmap(0, 0, 0.0f, 0.0f, x - rx, baseline - ry, nullptr);
}

}  // namespace

int simple_font::DrawStringOrthoPixels(float x, float y, const char* start, const char* end) const {
  PROF_ZONE("morricklib::simple_font::DrawStringOrthoPixels");
  ASSERT(start && end);
  if (!start || !end || end <= start) return 0;
  const GLsizei count = GLsizei(end - start);
  PrepareGlyphs(start, end);
  // The baseline sits the descent plus 2 pixels above y. A raster position outside the window is
  // invalid and would drop the whole string, so one starting left of or below the window is placed
  // at the edge and moved out by an empty bitmap, which keeps it valid; its visible part is drawn.
  StartRaster(x, y + float(Descent) + 2.0f);
  DrawGlyphs(reinterpret_cast<const unsigned char*>(start), reinterpret_cast<const unsigned char*>(end));
  return int(count);
}

bool simple_font::DrawOutlinedStringOrthoPixels(float x, float y, const char* start, const char* end,
                                                const float outline_colour[4]) const {
  PROF_ZONE("morricklib::simple_font::DrawOutlinedStringOrthoPixels");
  if (!start || !end || end <= start || !ListBase) return false;
  PrepareGlyphs(start, end);
  if (Glyphs.size() != 256) return false;
  // Where the outline's passes would start: those a pixel left and down and right and up bound
  // the other six, and their raster colour is the outline's as those passes would have it.
  const float baseline = y + float(Descent) + 2.0f;
  float current[4], low[4], high[4], ring_colour[4];
  GLboolean low_valid = GL_FALSE, high_valid = GL_FALSE;
  glGetFloatv(GL_CURRENT_COLOR, current);
  glColor4fv(outline_colour);
  StartRaster(x - 1.0f, (y - 1.0f) + float(Descent) + 2.0f);
  glGetBooleanv(GL_CURRENT_RASTER_POSITION_VALID, &low_valid);
  glGetFloatv(GL_CURRENT_RASTER_POSITION, low);
  glGetFloatv(GL_CURRENT_RASTER_COLOR, ring_colour);
  StartRaster(x + 1.0f, (y + 1.0f) + float(Descent) + 2.0f);
  glGetBooleanv(GL_CURRENT_RASTER_POSITION_VALID, &high_valid);
  glGetFloatv(GL_CURRENT_RASTER_POSITION, high);
  glColor4fv(current);
  if (!low_valid || !high_valid || low[2] != high[2]) return false;
  StartRaster(x, baseline);
  float centre[4];
  glGetFloatv(GL_CURRENT_RASTER_POSITION, centre);
  if (centre[2] != low[2]) return false;
  return DrawGlyphQuads(reinterpret_cast<const unsigned char*>(start), reinterpret_cast<const unsigned char*>(end),
                        ring_colour, low, high);
}

int simple_font::DrawStringOrthoPixels(float x, float y, const char* s) const {
  ASSERT(s);
  if (!s) return 0;
  return DrawStringOrthoPixels(x, y, s, s + strlen(s));
}

int simple_font::DrawString(const char* s) const {
  ASSERT(s);
  if (!s) return 0;
  const size_t n = strlen(s);
  if (n && ListBase) {
    PrepareGlyphs(s, s + n);
    DrawGlyphs(reinterpret_cast<const unsigned char*>(s), reinterpret_cast<const unsigned char*>(s + n));
  }
  return int(n);
}

int simple_font::DrawStringWithOrtho(float x, float y, const char* s) const {
  PushOrthoPixels(false);
  int n = DrawStringOrthoPixels(x, y, s);
  PopOrthoPixels();
  return n;
}

float simple_font::GetStringWidth(const char* s) const {
  if (!s) return 0;
  float width = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p) width += GetCharWidth(*p);
  return width;
}

float simple_font::GetStringWidth(const char* s, const char* end) const {
  ASSERT(s && end && (s <= end));
  if (!s || !end || end <= s) return 0;
  float width = 0;
  for (const char* p = s; p < end; ++p) width += GetCharWidth(static_cast<unsigned char>(*p));
  return width;
}

}  // namespace morricklib

morricklib::simple_font DefaultFont;

void InitDefaultFont() {
  if (!DefaultFont.ListBase) DefaultFont.Init(9, "Lucida Console", false, false);
}

int DrawDefaultFontString(float x, float y, const char* s) {
  InitDefaultFont();
  return DefaultFont.DrawStringOrthoPixels(x, y, s);
}

int DrawDefaultFontStringAtRaster(const char* s) {
  InitDefaultFont();
  return DefaultFont.DrawString(s);
}

int DrawDefaultFontStringWithOrtho(float x, float y, const char* s) {
  InitDefaultFont();
  return DefaultFont.DrawStringWithOrtho(x, y, s);
}

float GetDefaultFontHeight() {
  InitDefaultFont();
  return DefaultFont.GetHeight();
}

float GetDefaultFontStringWidth(const char* s) {
  InitDefaultFont();
  return DefaultFont.GetStringWidth(s);
}

uint32_t GetDefaultFontListBase() {
  InitDefaultFont();
  return DefaultFont.Lists();
}

namespace {

// What each open pixel-projection pair found of the depth state and the lighting, restored by its
// pop.
struct depth_state {
  GLboolean test = GL_FALSE, mask = GL_TRUE, lighting = GL_FALSE;
  GLint func = GL_LESS;
  GLfloat range[2] = {0, 1};
};
constexpr int ORTHO_NESTING_LIMIT = 16;
depth_state SavedDepth[ORTHO_NESTING_LIMIT];
int OrthoNesting = 0;

}  // namespace

void PushOrthoPixels(bool y_down) {
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  // width - 1 and height - 1 by design; a one-pixel viewport still needs a non-empty range.
  const double right = viewport[2] > 1 ? viewport[2] - 1 : 1, top = viewport[3] > 1 ? viewport[3] - 1 : 1;
  if (y_down)
    glOrtho(0, right, top, 0, -1, 1);
  else
    glOrtho(0, right, 0, top, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();

  // Text and 2-D overlays lie over the world whenever in the frame they are drawn (the game
  // states' ticks draw theirs before the party is): nothing the world holds hides them, and they
  // take the nearest depth for their pixels so that the world drawn after them leaves those be.
  // They are never lit: the party's lights would shade a text's raster colour.
  ASSERT(OrthoNesting >= 0 && OrthoNesting < ORTHO_NESTING_LIMIT);
  if (OrthoNesting >= 0 && OrthoNesting < ORTHO_NESTING_LIMIT) {
    depth_state& d = SavedDepth[OrthoNesting];
    d.test = glIsEnabled(GL_DEPTH_TEST);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &d.mask);
    glGetIntegerv(GL_DEPTH_FUNC, &d.func);
    glGetFloatv(GL_DEPTH_RANGE, d.range);
    d.lighting = glIsEnabled(GL_LIGHTING);
  }
  ++OrthoNesting;
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_ALWAYS);
  glDepthMask(GL_TRUE);
  glDepthRange(0, 0);
  glDisable(GL_LIGHTING);
}

void PopOrthoPixels() {
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  ASSERT(OrthoNesting > 0);
  if (OrthoNesting <= 0) return;
  --OrthoNesting;
  if (OrthoNesting >= ORTHO_NESTING_LIMIT) return;
  const depth_state& d = SavedDepth[OrthoNesting];
  if (d.test)
    glEnable(GL_DEPTH_TEST);
  else
    glDisable(GL_DEPTH_TEST);
  glDepthFunc(GLenum(d.func));
  glDepthMask(d.mask);
  glDepthRange(d.range[0], d.range[1]);
  if (d.lighting) glEnable(GL_LIGHTING);
}
