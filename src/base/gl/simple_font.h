// Bitmap fonts: each font is 256 OpenGL display lists, one per byte value, drawn with one raster
// position and one list call per string. The glyphs come from FreeType rasterisations (1 bit per
// pixel, as the system bitmaps were) of installed faces found through fontconfig, or of faces
// added from memory; the sizes and widths follow the system's own rules (a positive height is
// the cell height, ascent plus descent; ABC widths per character) so text lays out as designed.
// Text is measured from the stored ABC table only, and every list advances the raster position
// by exactly that character's A + B + C, so what is measured is what is drawn.
//
// Main thread only, with the GL context current; nothing is locked.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <memory>
#include <vector>

namespace morricklib {

struct abc_width {
  int32_t abcA;   // space before the glyph's black box
  uint32_t abcB;  // width of the black box
  int32_t abcC;   // space after it
};

struct simple_font {
  uint32_t ListBase = 0;  // first of the 256 lists; 0 until Init
  mutable int32_t MaxCharWidth = 0;  // read through GetMaxCharWidth
  uint32_t Height = 0;  // ascent + descent, pixels
  uint32_t Descent = 0;
  mutable abc_width ABCWidths[256] = {};  // read through GetCharWidth or Widths

  // height > 0: cell height (ascent + descent); height < 0: character height (em size).
  // Faces asked for by their Windows names are mapped to installed metric-compatible ones.
  void Init(int height, const char* face, bool bold, bool italic);

  int DrawStringOrthoPixels(float x, float y, const char* start, const char* end) const;
  int DrawStringOrthoPixels(float x, float y, const char* s) const;
  int DrawString(const char* s) const;  // at the current raster position
  int DrawStringWithOrtho(float x, float y, const char* s) const;
  // What drawing [start, end) in outline_colour one pixel off in each of the 8 directions and then
  // in the current colour at (x, y) draws, in one pass over each glyph's ring of neighbouring
  // pixels. False, with nothing drawn, where that would not be the same pixels: a translucent
  // string blended over its own outline, a depth or stencil test, glyphs off the pixel grid.
  bool DrawOutlinedStringOrthoPixels(float x, float y, const char* start, const char* end,
                                     const float outline_colour[4]) const;

  float GetHeight() const { return float(Height); }
  float GetCharWidth(unsigned char c) const {
    if (Unrasterised && !GlyphMade(c)) [[unlikely]] RasteriseGlyph(c);
    const abc_width& w = ABCWidths[c];
    return float(int64_t(w.abcA) + int64_t(w.abcB) + int64_t(w.abcC));
  }
  float GetStringWidth(const char* s) const;
  float GetStringWidth(const char* s, const char* end) const;

  // Init sizes the font from its face alone; a glyph (which its width needs) is rasterised when
  // it is first measured or drawn: a screen draws a few dozen characters of a few fonts, while
  // rasterising 256 glyphs of every font it touched was a large part of start-up.
  struct face_source;                                // the opened face, until every glyph is made
  mutable std::shared_ptr<face_source> Unrasterised;  // null once all are rasterised (or never Init)
  mutable uint64_t MadeGlyphs[4] = {};    // glyphs rasterised while the face is open
  mutable uint64_t PendingLists[4] = {};  // rasterised glyphs whose lists are not compiled yet
  bool GlyphMade(unsigned char c) const { return (MadeGlyphs[c >> 6] >> (c & 63)) & 1; }
  void RasteriseGlyph(unsigned char c) const;
  void Rasterise() const;  // every glyph not made yet
  // Widths from here on; the glyphs are made now if they were not yet.
  const abc_width* Widths() const {
    if (Unrasterised) Rasterise();
    return ABCWidths;
  }
  int32_t GetMaxCharWidth() const {
    if (Unrasterised) Rasterise();
    return MaxCharWidth;
  }
  // Makes the glyphs of [start, end).
  void PrepareGlyphs(const char* start, const char* end) const;
  // ListBase, with all 256 lists compiled. The font draws its strings from the glyphs' bitmaps
  // (below), so the lists are compiled only for whoever asks for them here.
  uint32_t Lists() const;

  struct glyph_bitmap {
    int32_t width = 0, rows = 0, left = 0, top = 0;
    std::vector<uint8_t> bits;  // 1 bit per pixel, bottom row first, rows padded to bytes
  };
  // 256 once a glyph is made, empty before. Strings are drawn from these bitmaps with the same
  // glBitmap calls the lists hold: the software renderer batches direct bitmaps but draws each
  // listed one on its own, several times slower, and compiling a list costs as much again.
  mutable std::vector<glyph_bitmap> Glyphs;
  void BuildLists() const;  // those in PendingLists
  // What the lists of [start, end) would draw, from the current raster position.
  void DrawGlyphs(const unsigned char* start, const unsigned char* end) const;

  // The made glyphs of every font side by side in one alpha texture, from which strings are drawn
  // as small textured quads in the common state: the software renderer puts each batch of
  // glBitmap glyphs on the screen as a 512 x 32 quad shaded pixel by pixel, whatever the glyphs
  // cover (a dozen lines of outlined text were a third of a party frame's rasterising).
  struct atlas_place {
    int32_t x = 0, y = 0;  // the glyph's bottom row's first texel
  };
  mutable uint64_t AtlasGlyphs[4] = {};  // this font's glyphs the atlas holds
  mutable std::vector<atlas_place> AtlasPlaces;
  // Each glyph's ring, the pixels next to it (diagonals too) that it does not cover, for the
  // outline: one texel larger on every side than the glyph, placed on first outlined use.
  mutable uint64_t AtlasRings[4] = {};
  mutable std::vector<atlas_place> RingPlaces;
  bool PlaceRingsInAtlas(const unsigned char* start, const unsigned char* end) const;
  // Puts the made glyphs the atlas lacks into it; false when it cannot hold them.
  bool PlaceInAtlas() const;
  // Draws [start, end) as glBitmap would, from the current raster position, and moves it as
  // glBitmap would; false (nothing done) in a state whose bitmap fragments quads cannot copy.
  // With ring_colour, each glyph's ring first in that colour, where the raster position of the
  // string moved a pixel left and down is ring_low and right and up ring_high (window x, y);
  // false then also where a ring would not be the outline drawn from those positions.
  bool DrawGlyphQuads(const unsigned char* start, const unsigned char* end, const float* ring_colour = nullptr,
                      const float* ring_low = nullptr, const float* ring_high = nullptr) const;
};

}  // namespace morricklib

// Makes the faces of a TrueType/OpenType file held in memory available to simple_font::Init by
// their family names, for the rest of the process. The bytes are copied, so the caller may free
// them at once. Returns the number of faces added (0 when the data is not a font).
int AddMemoryFont(const void* data, size_t size);

// Has a thread read the font configuration while the caller goes on; the first font made waits
// for it. Main thread, before any font is made.
void ReadFontConfigurationAhead();
// Gives the font configuration and caches back at exit (a later font reads them again); the
// library would otherwise keep them for the process's life.
void ReleaseFontConfiguration();

// The installed face used for a requested name ("Arial" -> "Liberation Sans" and so on).
const char* MapFontFaceName(const char* face);

// The process-wide "Lucida Console" 9 font, made on first use.
extern morricklib::simple_font DefaultFont;
void InitDefaultFont();
int DrawDefaultFontString(float x, float y, const char* s);
int DrawDefaultFontStringAtRaster(const char* s);
int DrawDefaultFontStringWithOrtho(float x, float y, const char* s);
float GetDefaultFontHeight();
float GetDefaultFontStringWidth(const char* s);
uint32_t GetDefaultFontListBase();

// A projection in which one unit is one pixel of the viewport: origin at the lower left with y
// up, or at the upper left with y down. Always paired; leaves the modelview matrix current.
// Between the two, drawing is unlit, passes the depth test everywhere and writes the nearest
// depth, so that nothing 3-D drawn later in the frame covers it; the pop gives back the depth
// state and the lighting it found.
void PushOrthoPixels(bool y_down);
void PopOrthoPixels();

// For a one-line entry field: may advance *text (lowering *cursor by the same amount) so that the
// characters before the cursor fit in width; returns how many characters from the new *text fit.
uint32_t FitTextLineToWidth(const char** text, uint32_t length, uint32_t* cursor, float width,
                            const morricklib::simple_font* font);

// Word-wraps text in place into NUL-separated lines no wider than width (a word wider than a line
// is split with an inserted blank, whose index goes to *inserted_out; a line always takes at least
// one character). Returns the number of lines; *widest_out gets the widest line's pixel width.
int WrapTextToWidth(std::string& text, float width, const morricklib::simple_font* font, float* widest_out,
                    std::vector<uint32_t>* inserted_out);

namespace morricklib {

// Formatted lines accumulated in a caller's buffer and drawn as a box. Text that does not fit in
// the buffer is cut; the buffer always stays NUL-terminated.
struct text_block {
  char* Buffer;
  uint32_t Capacity;  // bytes in Buffer
  uint32_t WritePos = 0;
  uint32_t LineStart = 0;
  int32_t LineLength = 0;
  int32_t LineCount = 0;
  int32_t LongestLength = 0;
  uint32_t LongestStart = 0;
  float BackgroundColor[4] = {1, 1, 1, 0.8f};
  float TextColor[3] = {0, 0, 0};
  const simple_font* Font;
  const char* Prefix = "";

  text_block(char* buffer, size_t capacity, const simple_font* font);
  template <size_t N>
  text_block(char (&buffer)[N], const simple_font* font) : text_block(buffer, N, font) {}

  void SetPrefix(const char* prefix) { Prefix = prefix ? prefix : ""; }
  void Append(const char* begin, const char* end);
  void VPrintf(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  char* EndLine();
  char* PrintLine(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void AppendText(const char* text);
  void AppendString(const std::string& text);
  // Counts n characters the caller wrote at Buffer + WritePos itself (cut to the room left).
  void Advance(uint32_t n);
  // Room for characters on the current line, keeping one byte for its NUL.
  uint32_t Room() const { return WritePos + 1 <= Capacity ? Capacity - 1 - WritePos : 0; }

  float GetHeight() const;
  float GetWidth() const;
  float Draw(float x, float y, bool outline, bool background, bool centred);
  void DrawOrthoPixels(float x, float y, bool outline, bool background, bool centred);

 private:
  void Wrote(uint32_t n);
};

}  // namespace morricklib
