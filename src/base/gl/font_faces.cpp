// Making a bitmap font: the face is looked up among the faces added from memory, then through
// fontconfig among the installed ones; FreeType rasterises the characters of the Windows "ANSI"
// code page (1252) in 1 bit per pixel, each when first measured or drawn; strings are drawn from
// those bitmaps, and the glBitmap display lists compiled from them only when asked for.
//
// Sizes follow the system font mapper: a positive height is the cell height, so the em size is
// height x units-per-em / (winAscent + winDescent) from the face's OS/2 table, and the descent is
// winDescent at that scale. ABC widths: A is the glyph's left bearing, B its bitmap width, C what
// is left of the advance. The lists advance the raster position by exactly A + B + C.
#include <GL/glew.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

#include "base/assert.h"
#include "base/code_page.h"
#include "base/gl/simple_font.h"
#include "base/log.h"

namespace {

FT_Library Library() {
  static FT_Library library = nullptr;
  static bool tried = false;
  if (!tried) {
    tried = true;
    if (FT_Init_FreeType(&library)) library = nullptr;
  }
  return library;
}

struct memory_face {
  std::string family;
  bool bold;
  bool italic;
  int index;
  std::shared_ptr<std::vector<uint8_t>> bytes;
};

std::vector<memory_face>& MemoryFaces() {
  static std::vector<memory_face> faces;
  return faces;
}

// Windows faces the game asks for, and the installed faces with the same metrics or look.
struct face_alias {
  const char* asked;
  const char* installed;
};
const face_alias FaceAliases[] = {
    {"Arial", "Liberation Sans"},
    {"Times New Roman", "Liberation Serif"},
    {"Courier New", "Liberation Mono"},
    {"Lucida Console", "DejaVu Sans Mono"},
    {"Digital-7 Mono", "DSEG7 Classic"},
};


struct face_closer {
  void operator()(FT_Face face) const { FT_Done_Face(face); }
};
using face_ptr = std::unique_ptr<FT_FaceRec_, face_closer>;

struct opened_face {
  face_ptr face;
  std::shared_ptr<std::vector<uint8_t>> bytes;  // keeps a memory face's data alive
};

bool SameName(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

opened_face OpenMemoryFace(const char* name, bool bold, bool italic) {
  const memory_face* best = nullptr;
  for (const memory_face& f : MemoryFaces()) {
    if (!SameName(f.family, name)) continue;
    if (!best || (f.bold == bold && f.italic == italic)) best = &f;
  }
  opened_face result;
  if (!best) return result;
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(Library(), best->bytes->data(), FT_Long(best->bytes->size()), best->index, &face) == 0) {
    result.face.reset(face);
    result.bytes = best->bytes;
  }
  return result;
}

// What fontconfig chose for a request: the file and face index. Matching costs about a million
// instructions and most fonts of a run ask for one of a few faces, so each request is matched once.
struct installed_match {
  std::string name;
  bool bold, italic;
  std::string file;
  int index;
};

std::vector<installed_match>& InstalledMatches() {
  static std::vector<installed_match> matches;
  return matches;
}

// Reading fontconfig's configuration and caches is a few milliseconds of start-up: a thread may do
// it while the window is made, and the first lookup waits for it (as does the process's exit).
std::future<void>& FontConfigurationReader() {
  static std::future<void> reader;
  return reader;
}

const installed_match* MatchInstalledFace(const char* name, bool bold, bool italic) {
  for (const installed_match& m : InstalledMatches())
    if (m.bold == bold && m.italic == italic && m.name == name) return &m;
  if (FontConfigurationReader().valid()) FontConfigurationReader().get();
  if (!FcInit()) return nullptr;
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name));
  FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult status = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &status);
  FcPatternDestroy(pattern);
  if (!match) return nullptr;
  FcChar8* file = nullptr;
  int index = 0;
  const installed_match* found = nullptr;
  if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    InstalledMatches().push_back({name, bold, italic, reinterpret_cast<const char*>(file), index});
    found = &InstalledMatches().back();
  }
  FcPatternDestroy(match);
  return found;
}

opened_face OpenInstalledFace(const char* name, bool bold, bool italic) {
  opened_face result;
  const installed_match* m = MatchInstalledFace(name, bold, italic);
  if (!m) return result;
  FT_Face face = nullptr;
  if (FT_New_Face(Library(), m->file.c_str(), m->index, &face) == 0) result.face.reset(face);
  return result;
}

opened_face OpenFace(const char* asked, bool bold, bool italic) {
  opened_face f = OpenMemoryFace(asked, bold, italic);
  if (f.face) return f;
  const char* installed = MapFontFaceName(asked);
  f = OpenMemoryFace(installed, bold, italic);
  if (f.face) return f;
  return OpenInstalledFace(installed, bold, italic);
}

struct face_metrics {
  int ascent_units;
  int descent_units;  // positive, below the baseline
};

face_metrics Metrics(FT_Face face) {
  face_metrics m{face->ascender, -face->descender};
  if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2))) {
    if (os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
      m.ascent_units = os2->usWinAscent;
      m.descent_units = os2->usWinDescent;
    }
  }
  if (m.ascent_units + m.descent_units <= 0) {
    m.ascent_units = face->units_per_EM;
    m.descent_units = 0;
  }
  return m;
}

void SelectCharmap(FT_Face face, bool* symbol) {
  *symbol = false;
  if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0) return;
  if (FT_Select_Charmap(face, FT_ENCODING_MS_SYMBOL) == 0) *symbol = true;
}

// The glyph's 1-bit rows, bottom row first, each padded to whole bytes (unpack alignment 1).
std::vector<GLubyte> FlippedBitmap(const FT_Bitmap& bitmap) {
  const unsigned row_bytes = (bitmap.width + 7) / 8;
  std::vector<GLubyte> bits(size_t(row_bytes) * bitmap.rows);
  const int pitch = bitmap.pitch;
  for (unsigned r = 0; r < bitmap.rows; ++r) {
    const unsigned char* src = pitch >= 0 ? bitmap.buffer + size_t(r) * pitch
                                          : bitmap.buffer + size_t(bitmap.rows - 1 - r) * size_t(-pitch);
    memcpy(&bits[size_t(bitmap.rows - 1 - r) * row_bytes], src, row_bytes);
  }
  return bits;
}

}  // namespace

const char* MapFontFaceName(const char* face) {
  if (!face) return "";
  for (const face_alias& a : FaceAliases)
    if (strcasecmp(a.asked, face) == 0) return a.installed;
  return face;
}

int AddMemoryFont(const void* data, size_t size) {
  if (!data || size == 0 || !Library()) return 0;
  auto bytes = std::make_shared<std::vector<uint8_t>>(static_cast<const uint8_t*>(data),
                                                      static_cast<const uint8_t*>(data) + size);
  FT_Face probe = nullptr;
  if (FT_New_Memory_Face(Library(), bytes->data(), FT_Long(bytes->size()), -1, &probe)) return 0;
  const long count = probe->num_faces;
  FT_Done_Face(probe);
  int added = 0;
  for (long i = 0; i < count && i < 64; ++i) {
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(Library(), bytes->data(), FT_Long(bytes->size()), i, &face)) continue;
    if (face->family_name) {
      MemoryFaces().push_back({face->family_name, (face->style_flags & FT_STYLE_FLAG_BOLD) != 0,
                               (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0, int(i), bytes});
      ++added;
    }
    FT_Done_Face(face);
  }
  return added;
}

void ReadFontConfigurationAhead() {
  if (FontConfigurationReader().valid() || !InstalledMatches().empty()) return;
  FontConfigurationReader() = std::async(std::launch::async, [] { FcInit(); });
}

void ReleaseFontConfiguration() {
  if (FontConfigurationReader().valid()) FontConfigurationReader().get();
  // Every pattern made is destroyed at once; the matches keep plain copies of what they need.
  FcFini();
}

namespace morricklib {

struct simple_font::face_source {
  opened_face opened;
  bool symbol = false, embolden = false, slant = false;
};

void simple_font::Init(int height, const char* face_name, bool bold, bool italic) {
  if (ListBase) glDeleteLists(ListBase, 256);
  ListBase = glGenLists(256);
  ASSERT(ListBase);
  Glyphs.clear();
  memset(AtlasGlyphs, 0, sizeof AtlasGlyphs);
  Unrasterised.reset();
  memset(MadeGlyphs, 0, sizeof MadeGlyphs);
  memset(PendingLists, 0, sizeof PendingLists);
  MaxCharWidth = 0;
  Height = 0;
  Descent = 0;
  memset(ABCWidths, 0, sizeof ABCWidths);

  if (!face_name || !Library()) {
    ASSERT_FAILED("no font face \"%s\"", face_name ? face_name : "(null)");
    return;
  }
  auto source = std::make_shared<face_source>();
  source->opened = OpenFace(face_name, bold, italic);
  FT_Face face = source->opened.face.get();
  if (!face) {
    ASSERT_FAILED("cannot open a face for \"%s\"", face_name);
    return;
  }
  const face_metrics m = Metrics(face);
  const double cell_units = double(m.ascent_units) + m.descent_units;
  double em_pixels;
  if (height > 0) {
    em_pixels = height * double(face->units_per_EM) / cell_units;
    Height = uint32_t(height);
  } else {
    // Zero asks for a default size, as it did of the system mapper.
    em_pixels = height < 0 ? -double(height) : 12.0;
    Height = uint32_t(std::lround(em_pixels * cell_units / face->units_per_EM));
  }
  const double scale = em_pixels / face->units_per_EM;
  Descent = uint32_t(std::min<long>(std::lround(m.descent_units * scale), long(Height)));
  FT_Set_Char_Size(face, 0, FT_F26Dot6(std::lround(em_pixels * 64.0)), 72, 72);

  SelectCharmap(face, &source->symbol);
  source->embolden = bold && !(face->style_flags & FT_STYLE_FLAG_BOLD);
  source->slant = italic && !(face->style_flags & FT_STYLE_FLAG_ITALIC);
  Unrasterised = std::move(source);
}

void simple_font::RasteriseGlyph(unsigned char c) const {
  if (!Unrasterised || GlyphMade(c)) return;
  const face_source& source = *Unrasterised;
  FT_Face face = source.opened.face.get();
  const uint32_t code = Cp1252ToUnicode(c);
  FT_UInt glyph = code ? FT_Get_Char_Index(face, source.symbol ? 0xF000 | code : code) : 0;
  if (!glyph && source.symbol) glyph = FT_Get_Char_Index(face, code);
  FT_GlyphSlot slot = face->glyph;
  bool rendered = FT_Load_Glyph(face, glyph, FT_LOAD_TARGET_MONO) == 0;
  if (rendered && slot->format == FT_GLYPH_FORMAT_OUTLINE) {
    if (source.embolden) FT_GlyphSlot_Embolden(slot);
    if (source.slant) FT_GlyphSlot_Oblique(slot);
  }
  if (rendered) rendered = FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) == 0;
  const int advance = rendered ? int((slot->advance.x + 32) >> 6) : 0;
  abc_width& w = ABCWidths[c];
  std::vector<GLubyte> bits;
  int width = 0, rows = 0, left = 0, top = 0;
  if (rendered && slot->bitmap.width > 0 && slot->bitmap.rows > 0 && slot->bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
    width = int(slot->bitmap.width);
    rows = int(slot->bitmap.rows);
    left = slot->bitmap_left;
    top = slot->bitmap_top;
    bits = FlippedBitmap(slot->bitmap);
    w = {left, uint32_t(width), advance - left - width};
  } else {
    w = {0, uint32_t(std::max(advance, 0)), std::min(advance, 0)};
  }
  MaxCharWidth = std::max(MaxCharWidth, int32_t(std::max<int64_t>(w.abcB, int64_t(w.abcA) + w.abcB + w.abcC)));
  MadeGlyphs[c >> 6] |= uint64_t(1) << (c & 63);
  if (ListBase) {
    if (Glyphs.size() != 256) Glyphs.resize(256);
    Glyphs[c] = {width, rows, left, top, std::move(bits)};
    PendingLists[c >> 6] |= uint64_t(1) << (c & 63);
  }
  // The face is closed once every glyph is made.
  if ((MadeGlyphs[0] & MadeGlyphs[1] & MadeGlyphs[2] & MadeGlyphs[3]) == ~uint64_t(0)) Unrasterised.reset();
}

void simple_font::Rasterise() const {
  for (unsigned c = 0; c < 256 && Unrasterised; ++c) RasteriseGlyph(static_cast<unsigned char>(c));
  Unrasterised.reset();
}

void simple_font::PrepareGlyphs(const char* start, const char* end) const {
  if (Unrasterised)
    for (const char* p = start; p < end; ++p) RasteriseGlyph(static_cast<unsigned char>(*p));
}

uint32_t simple_font::Lists() const {
  if (Unrasterised) Rasterise();
  if (PendingLists[0] | PendingLists[1] | PendingLists[2] | PendingLists[3]) BuildLists();
  return ListBase;
}

namespace {

// The unpacking a glyph's rows are made for; the caller's is put back afterwards.
class glyph_unpacking {
 public:
  glyph_unpacking() {
    for (size_t i = 0; i < std::size(Names); ++i) glGetIntegerv(Names[i], &saved_[i]);
    // A bound unpack buffer would be read in place of the glyph's bits.
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &saved_buffer_);
    if (saved_buffer_) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    for (size_t i = 0; i < std::size(Names); ++i) glPixelStorei(Names[i], Wanted[i]);
  }
  ~glyph_unpacking() {
    for (size_t i = 0; i < std::size(Names); ++i) glPixelStorei(Names[i], saved_[i]);
    if (saved_buffer_) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, GLuint(saved_buffer_));
  }
  glyph_unpacking(const glyph_unpacking&) = delete;
  glyph_unpacking& operator=(const glyph_unpacking&) = delete;

 private:
  static constexpr GLenum Names[] = {GL_UNPACK_ALIGNMENT, GL_UNPACK_LSB_FIRST, GL_UNPACK_ROW_LENGTH,
                                     GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS};
  static constexpr GLint Wanted[] = {1, GL_FALSE, 0, 0, 0};
  GLint saved_[std::size(Names)] = {4, GL_FALSE, 0, 0, 0};
  GLint saved_buffer_ = 0;
};

// Mesa (22, llvmpipe) gathers glBitmap's glyphs into a batch that the next draw puts on the screen.
// When that draw is of a texture drawn before, the driver keeps a reference to the texture's
// sampler view that it never gives back: the texture's storage is lost when the context goes, once
// for each picture drawn again right after text (every portrait a results screen shows). A clear
// of no buffer ends the batch here instead, and changes nothing else.
void EndBitmapBatch() { glClear(0); }

void Bitmap(const simple_font::glyph_bitmap& g, float advance) {
  // The origin is the glyph's pen position on the baseline; the move is the measured advance.
  glBitmap(g.width, g.rows, float(-g.left), float(g.rows - g.top), advance, 0.0f,
           g.bits.empty() ? nullptr : g.bits.data());
}

}  // namespace

void simple_font::BuildLists() const {
  if (!ListBase || Glyphs.size() != 256) {
    memset(PendingLists, 0, sizeof PendingLists);
    return;
  }
  glyph_unpacking unpacking;
  for (unsigned c = 0; c < 256; ++c) {
    if (!((PendingLists[c >> 6] >> (c & 63)) & 1)) continue;
    glNewList(ListBase + c, GL_COMPILE);
    Bitmap(Glyphs[c], GetCharWidth(uint8_t(c)));
    glEndList();
  }
  memset(PendingLists, 0, sizeof PendingLists);
}

namespace {

// One texture for the glyphs of every font: the game's count of its textures stays what it was
// once the menus have drawn their first text, whichever fonts a round draws later.
struct glyph_atlas {
  static constexpr int32_t Width = 1024, MaxHeight = 4096;
  GLuint texture = 0;
  int32_t rows = 0;  // of the texture, and of texels
  int32_t x = 0, y = 0, shelf = 0;
  bool stale = true;
  std::vector<GLubyte> texels;  // Width x rows, bottom row first
};
glyph_atlas& Atlas() {
  static glyph_atlas* atlas = new glyph_atlas;  // drawn from until the process ends
  return *atlas;
}

// Binds the atlas's texture, made again in a context that does not hold it (a new context may
// have no such name, or give it to another texture).
void BindAtlas() {
  glyph_atlas& a = Atlas();
  bool ours = a.texture && glIsTexture(a.texture);
  if (ours) {
    glBindTexture(GL_TEXTURE_2D, a.texture);
    GLint w = 0, format = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    // Its height changes as glyphs are added; another texture of this width and format would
    // be a coincidence no drawing of ours makes.
    ours = w == glyph_atlas::Width && format == GL_ALPHA8;
  }
  if (ours && !a.stale) return;
  if (!ours) {
    glGenTextures(1, &a.texture);
    glBindTexture(GL_TEXTURE_2D, a.texture);
  }
  glyph_unpacking unpacking;
  glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA8, glyph_atlas::Width, a.rows, 0, GL_ALPHA, GL_UNSIGNED_BYTE, a.texels.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  a.stale = false;
}

// A free w x h block of the atlas, on shelves of blocks one texel apart; false when it cannot
// hold it.
bool PlaceBlock(int32_t w, int32_t h, simple_font::atlas_place* place) {
  glyph_atlas& a = Atlas();
  if (a.rows == 0) {
    a.rows = 64;
    a.texels.assign(size_t(glyph_atlas::Width) * size_t(a.rows), 0);
    a.stale = true;
  }
  if (w > glyph_atlas::Width) return false;
  if (a.x + w > glyph_atlas::Width) {
    a.x = 0;
    a.y += a.shelf + 1;
    a.shelf = 0;
  }
  if (a.y + h > a.rows) {
    int32_t rows = a.rows;
    while (a.y + h > rows) rows *= 2;
    if (rows > glyph_atlas::MaxHeight) return false;
    a.texels.resize(size_t(glyph_atlas::Width) * size_t(rows), 0);
    a.rows = rows;
  }
  *place = {a.x, a.y};
  a.x += w + 1;
  a.shelf = std::max(a.shelf, h);
  a.stale = true;
  return true;
}

// glBitmap's corner for a glyph at raster position (x, y): the position less the glyph's origin,
// a little up, to the whole pixel.
float GlyphLeft(const simple_font::glyph_bitmap& g, float x) {
  return std::floor(x + 0.0001f + float(g.left));
}
float GlyphBottom(const simple_font::glyph_bitmap& g, float y) {
  return std::floor(y + 0.0001f - float(g.rows - g.top));
}

// Whether character c is in a set of 256 bits.
bool InSet(const uint64_t* set, unsigned c) { return (set[c >> 6] >> (c & 63)) & 1; }

bool GlyphBit(const simple_font::glyph_bitmap& g, int32_t i, int32_t r) {
  if (i < 0 || r < 0 || i >= g.width || r >= g.rows) return false;
  const size_t row_bytes = (size_t(g.width) + 7) / 8;
  return (g.bits[size_t(r) * row_bytes + size_t(i) / 8] >> (7 - i % 8)) & 1;
}

}  // namespace

bool simple_font::PlaceInAtlas() const {
  glyph_atlas& a = Atlas();
  if (AtlasPlaces.size() != 256) AtlasPlaces.assign(256, atlas_place());
  for (unsigned c = 0; c < 256; ++c) {
    if (!GlyphMade(uint8_t(c)) || InSet(AtlasGlyphs, c)) continue;
    const glyph_bitmap& g = Glyphs[c];
    if (g.width > 0 && g.rows > 0) {
      atlas_place& p = AtlasPlaces[c];
      if (!PlaceBlock(g.width, g.rows, &p)) return false;
      for (int32_t r = 0; r < g.rows; ++r)
        for (int32_t i = 0; i < g.width; ++i)
          if (GlyphBit(g, i, r)) a.texels[size_t(p.y + r) * glyph_atlas::Width + size_t(p.x + i)] = 255;
    }
    AtlasGlyphs[c >> 6] |= uint64_t(1) << (c & 63);
  }
  return true;
}

bool simple_font::PlaceRingsInAtlas(const unsigned char* start, const unsigned char* end) const {
  glyph_atlas& a = Atlas();
  if (RingPlaces.size() != 256) RingPlaces.assign(256, atlas_place());
  for (const unsigned char* p = start; p < end; ++p) {
    const unsigned c = *p;
    if (!GlyphMade(uint8_t(c)) || InSet(AtlasRings, c)) continue;
    const glyph_bitmap& g = Glyphs[c];
    if (g.width > 0 && g.rows > 0) {
      atlas_place& place = RingPlaces[c];
      if (!PlaceBlock(g.width + 2, g.rows + 2, &place)) return false;
      // Texel (i, r) of the ring is pixel (i - 1, r - 1) of the glyph.
      for (int32_t r = 0; r < g.rows + 2; ++r)
        for (int32_t i = 0; i < g.width + 2; ++i) {
          if (GlyphBit(g, i - 1, r - 1)) continue;
          bool next = false;
          for (int32_t dr = -1; dr <= 1 && !next; ++dr)
            for (int32_t di = -1; di <= 1 && !next; ++di) next = GlyphBit(g, i - 1 + di, r - 1 + dr);
          if (next) a.texels[size_t(place.y + r) * glyph_atlas::Width + size_t(place.x + i)] = 255;
        }
    }
    AtlasRings[c >> 6] |= uint64_t(1) << (c & 63);
  }
  return true;
}

bool simple_font::DrawGlyphQuads(const unsigned char* start, const unsigned char* end, const float* ring_colour,
                                 const float* ring_low, const float* ring_high) const {
  // Bitmap fragments take the raster colour and nothing else of the vertex stage; a state that
  // would texture, test or fog them (rare: text is drawn plain) is left to glBitmap itself.
  for (GLenum cap : {GL_TEXTURE_1D, GL_TEXTURE_2D, GL_TEXTURE_3D, GL_TEXTURE_CUBE_MAP, GL_ALPHA_TEST, GL_FOG,
                     GL_COLOR_SUM})
    if (glIsEnabled(cap)) return false;
  if (GLEW_ARB_fragment_program && glIsEnabled(GL_FRAGMENT_PROGRAM_ARB)) return false;
  if (GLEW_ATI_fragment_shader && glIsEnabled(GL_FRAGMENT_SHADER_ATI)) return false;
  GLint program = 0, unit = GL_TEXTURE0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
  if (program || unit != GL_TEXTURE0) return false;
  GLboolean valid = GL_FALSE;
  glGetBooleanv(GL_CURRENT_RASTER_POSITION_VALID, &valid);
  if (!valid) return true;  // glBitmap draws nothing and leaves the position be
  float raster[4], colour[4], current[4];
  glGetFloatv(GL_CURRENT_RASTER_POSITION, raster);
  glGetFloatv(GL_CURRENT_RASTER_COLOR, colour);
  // The quads keep a glyph's pixels by their alpha: a transparent colour is glBitmap's.
  if (!(colour[3] > 0)) return false;
  for (const unsigned char* p = start; p < end; ++p)
    if (GlyphMade(*p) && !InSet(AtlasGlyphs, *p)) {
      if (!PlaceInAtlas()) return false;
      break;
    }
  if (ring_colour) {
    // The outline's passes write their pixels over and over and the string's over them: the same
    // as one pass of rings where a pixel's last write is all that stays.
    if (glIsEnabled(GL_STENCIL_TEST) || glIsEnabled(GL_COLOR_LOGIC_OP)) return false;
    if (glIsEnabled(GL_DEPTH_TEST)) {
      GLint func = GL_LESS;
      glGetIntegerv(GL_DEPTH_FUNC, &func);
      if (func != GL_ALWAYS) return false;
    }
    if (glIsEnabled(GL_BLEND)) {
      GLint src_rgb = 0, dst_rgb = 0, src_alpha = 0, dst_alpha = 0, eq_rgb = 0, eq_alpha = 0;
      glGetIntegerv(GL_BLEND_SRC_RGB, &src_rgb);
      glGetIntegerv(GL_BLEND_DST_RGB, &dst_rgb);
      glGetIntegerv(GL_BLEND_SRC_ALPHA, &src_alpha);
      glGetIntegerv(GL_BLEND_DST_ALPHA, &dst_alpha);
      glGetIntegerv(GL_BLEND_EQUATION_RGB, &eq_rgb);
      glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &eq_alpha);
      auto src_ok = [](GLint f) { return f == GL_SRC_ALPHA || f == GL_ONE; };
      auto dst_ok = [](GLint f) { return f == GL_ONE_MINUS_SRC_ALPHA || f == GL_ZERO; };
      if (!src_ok(src_rgb) || !src_ok(src_alpha) || !dst_ok(dst_rgb) || !dst_ok(dst_alpha) || eq_rgb != GL_FUNC_ADD ||
          eq_alpha != GL_FUNC_ADD || ring_colour[3] != 1.0f || colour[3] != 1.0f)
        return false;
    }
    if (!(ring_colour[3] > 0)) return false;
    // Each glyph's outline passes must fall a whole pixel either side of it, as its ring does.
    float low_x = ring_low[0], x = raster[0], high_x = ring_high[0];
    for (const unsigned char* p = start; p < end; ++p) {
      if (!GlyphMade(*p)) continue;
      const glyph_bitmap& g = Glyphs[*p];
      if (g.width > 0 && g.rows > 0) {
        const float x0 = GlyphLeft(g, x), y0 = GlyphBottom(g, raster[1]);
        if (GlyphLeft(g, low_x) != x0 - 1 || GlyphLeft(g, high_x) != x0 + 1 ||
            GlyphBottom(g, ring_low[1]) != y0 - 1 || GlyphBottom(g, ring_high[1]) != y0 + 1)
          return false;
      }
      const float advance = GetCharWidth(*p);
      low_x += advance, x += advance, high_x += advance;
    }
    if (!PlaceRingsInAtlas(start, end)) return false;
  }
  glGetFloatv(GL_CURRENT_COLOR, current);
  GLint viewport[4] = {0, 0, 1, 1};
  glGetIntegerv(GL_VIEWPORT, viewport);
  glPushAttrib(GL_ENABLE_BIT | GL_TEXTURE_BIT | GL_COLOR_BUFFER_BIT | GL_VIEWPORT_BIT | GL_TRANSFORM_BIT);
  // Window coordinates: a corner at a whole pixel lies on the pixel's edge, so a quad covers
  // exactly the pixels of its glyph's bitmap.
  glMatrixMode(GL_TEXTURE);
  glPushMatrix();
  glLoadIdentity();
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glOrtho(viewport[0], viewport[0] + viewport[2], viewport[1], viewport[1] + viewport[3], -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glDepthRange(0, 1);
  glDisable(GL_LIGHTING);
  glDisable(GL_CULL_FACE);
  glEnable(GL_TEXTURE_2D);
  BindAtlas();
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glEnable(GL_ALPHA_TEST);
  glAlphaFunc(GL_GREATER, 0.0f);
  glColor4fv(colour);
  // The window depth the raster position holds, through the identity depth range.
  const float z = 1.0f - 2.0f * raster[2];
  const float su = 1.0f / float(glyph_atlas::Width), sv = 1.0f / float(Atlas().rows);
  // A w x h block of the atlas at `a` onto the pixels from (x0, y0).
  auto Quad = [&](const atlas_place& a, float x0, float y0, int32_t w, int32_t h) {
    const float x1 = x0 + float(w), y1 = y0 + float(h);
    const float u0 = float(a.x) * su, v0 = float(a.y) * sv;
    const float u1 = float(a.x + w) * su, v1 = float(a.y + h) * sv;
    glTexCoord2f(u0, v0), glVertex3f(x0, y0, z);
    glTexCoord2f(u1, v0), glVertex3f(x1, y0, z);
    glTexCoord2f(u1, v1), glVertex3f(x1, y1, z);
    glTexCoord2f(u0, v1), glVertex3f(x0, y1, z);
  };
  float x = raster[0];
  glBegin(GL_QUADS);
  if (ring_colour) {
    glColor4fv(ring_colour);
    for (const unsigned char* p = start; p < end; ++p) {
      if (!GlyphMade(*p)) continue;
      const glyph_bitmap& g = Glyphs[*p];
      if (g.width > 0 && g.rows > 0)
        Quad(RingPlaces[*p], GlyphLeft(g, x) - 1, GlyphBottom(g, raster[1]) - 1, g.width + 2, g.rows + 2);
      x += GetCharWidth(*p);
    }
    x = raster[0];
    glColor4fv(colour);
  }
  for (const unsigned char* p = start; p < end; ++p) {
    if (!GlyphMade(*p)) continue;
    const glyph_bitmap& g = Glyphs[*p];
    if (g.width > 0 && g.rows > 0)
      Quad(AtlasPlaces[*p], GlyphLeft(g, x), GlyphBottom(g, raster[1]), g.width, g.rows);
    x += GetCharWidth(*p);
  }
  glEnd();
  // Where glBitmap would have left the raster position, with its colour and depth.
  glWindowPos3f(x, raster[1], raster[2]);
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_TEXTURE);
  glPopMatrix();
  glPopAttrib();
  glColor4fv(current);
  return true;
}

void simple_font::DrawGlyphs(const unsigned char* start, const unsigned char* end) const {
  if (!ListBase || Glyphs.size() != 256) return;
  if (DrawGlyphQuads(start, end)) return;
  {
    glyph_unpacking unpacking;
    for (const unsigned char* p = start; p < end; ++p)
      if (GlyphMade(*p)) Bitmap(Glyphs[*p], GetCharWidth(*p));
  }
  EndBitmapBatch();
}

}  // namespace morricklib
