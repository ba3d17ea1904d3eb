// Fonts made from installed faces, drawn into the offscreen context and read back.
#include <GL/glew.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/gl/simple_font.h"
#include "support/gl_context.h"

using morricklib::simple_font;

namespace {

struct lit_box {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  bool empty() const { return x1 < 0; }
};

// The box of the non-black pixels of the whole window.
lit_box LitBox() {
  auto px = ReadPixelsRGBA(0, 0, TEST_GL_WIDTH, TEST_GL_HEIGHT);
  lit_box b;
  for (int y = 0; y < TEST_GL_HEIGHT; ++y)
    for (int x = 0; x < TEST_GL_WIDTH; ++x)
      if (px[(size_t(y) * TEST_GL_WIDTH + x) * 4] > 128) {
        b.x0 = std::min(b.x0, x);
        b.x1 = std::max(b.x1, x);
        b.y0 = std::min(b.y0, y);
        b.y1 = std::max(b.y1, y);
      }
  return b;
}

float RasterX() {
  GLfloat pos[4];
  glGetFloatv(GL_CURRENT_RASTER_POSITION, pos);
  return pos[0];
}

}  // namespace

class SimpleFont : public VqGLTest {};

TEST_F(SimpleFont, SizesFollowTheCellHeight) {
  struct font_case {
    const char* face;
    int height;
    bool bold;
    bool monospace;
  } cases[] = {
      {"Lucida Console", 9, false, true}, {"Courier New", 30, true, true}, {"Arial", 20, true, false},
      {"Times New Roman", 24, false, false}, {"Arial", -16, false, false},
  };
  for (const font_case& c : cases) {
    simple_font f;
    f.Init(c.height, c.face, c.bold, false);
    EXPECT_NE(f.ListBase, 0u) << c.face;
    if (c.height > 0) {
      EXPECT_EQ(f.Height, uint32_t(c.height)) << c.face;
    }
    if (c.height < 0) {
      EXPECT_GT(f.Height, uint32_t(-c.height)) << c.face;  // the cell holds more than the em
    }
    EXPECT_GT(f.Descent, 0u) << c.face;
    EXPECT_LT(f.Descent, f.Height / 2) << c.face;
    EXPECT_GT(f.GetCharWidth('M'), 0) << c.face;
    EXPECT_GE(float(f.GetMaxCharWidth()), f.GetCharWidth('M')) << c.face;
    EXPECT_EQ(f.GetCharWidth('i') == f.GetCharWidth('M'), c.monospace) << c.face;
    glDeleteLists(f.ListBase, 256);
  }
}

TEST_F(SimpleFont, GlyphsLandWhereTheMetricsSay) {
  simple_font f;
  f.Init(25, "Lucida Console", false, false);
  // Init sizes the font only; the first measure of a character rasterises its glyph alone, and
  // the first draw leaves the caller's unpacking as it was.
  EXPECT_TRUE(f.Unrasterised != nullptr);
  EXPECT_TRUE(f.Glyphs.empty());
  EXPECT_EQ(f.Height, 25u);
  EXPECT_GT(f.Descent, 0u);
  EXPECT_GT(f.GetCharWidth('H'), 0);
  EXPECT_TRUE(f.GlyphMade('H'));
  EXPECT_FALSE(f.GlyphMade('G'));
  EXPECT_TRUE(f.Unrasterised != nullptr);
  EXPECT_EQ(f.Glyphs.size(), 256u);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
  const float x = 40, y = 60;
  PushOrthoPixels(false);
  glColor3f(1, 1, 1);
  const float before = (glRasterPos2f(x, y + f.Descent + 2), RasterX());
  EXPECT_EQ(f.DrawStringOrthoPixels(x, y, "HHHH"), 4);
  const float after = RasterX();
  PopOrthoPixels();
  // Drawn from the glyph's bitmap; its list waits for whoever asks for the lists.
  EXPECT_NE(f.PendingLists[size_t('H') >> 6], 0u);
  EXPECT_EQ(f.Lists(), f.ListBase);
  EXPECT_EQ(f.PendingLists[size_t('H') >> 6], 0u);
  EXPECT_TRUE(f.Unrasterised == nullptr);
  GLint alignment = 0;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  EXPECT_EQ(alignment, 8);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  // The raster position moves by exactly the measured width.
  EXPECT_FLOAT_EQ(after - before, f.GetStringWidth("HHHH"));

  const lit_box box = LitBox();
  ASSERT_FALSE(box.empty());
  const float advance = f.GetCharWidth('H');
  const auto& abc = f.ABCWidths[size_t('H')];
  // The projection spans width - 1 units over width pixels.
  const float origin = before;
  EXPECT_NEAR(box.x0, origin + abc.abcA, 1.0);
  EXPECT_NEAR(box.x1 + 1, origin + 3 * advance + abc.abcA + abc.abcB, 1.0);
  const float baseline = (y + f.Descent + 2) * TEST_GL_HEIGHT / (TEST_GL_HEIGHT - 1.0f);
  EXPECT_NEAR(box.y0, baseline, 1.0);  // a capital sits on the baseline
  EXPECT_LE(box.y1 + 1, baseline + (f.Height - f.Descent) + 1);
  EXPECT_GT(box.y1 - box.y0, int(f.Height) / 3);
  glDeleteLists(f.ListBase, 256);
}

// A line scrolled partly off the left or bottom edge shows its visible part instead of vanishing.
TEST_F(SimpleFont, StringsStartingOutsideTheWindowShowTheirVisiblePart) {
  simple_font f;
  f.Init(25, "Lucida Console", false, false);
  const float width = f.GetStringWidth("HHHHHHHH");
  struct start_case {
    float x, y;
  } cases[] = {{-width / 2, 60}, {40, -float(f.Descent) - 8}, {-width / 2, -float(f.Descent) - 8}};
  for (const start_case& c : cases) {
    glClear(GL_COLOR_BUFFER_BIT);
    PushOrthoPixels(false);
    glColor3f(1, 1, 1);
    f.DrawStringOrthoPixels(c.x, c.y, "HHHHHHHH");
    PopOrthoPixels();
    const lit_box box = LitBox();
    ASSERT_FALSE(box.empty()) << c.x << "," << c.y;
    // The right end stays where the whole string would end: nothing shifted into view.
    EXPECT_NEAR(box.x1 + 1, c.x + width, f.GetCharWidth('H')) << c.x << "," << c.y;
    if (c.x < 0) {
      EXPECT_LE(box.x0, 2) << c.x << "," << c.y;
    }
  }
  glDeleteLists(f.ListBase, 256);
}

TEST_F(SimpleFont, DefaultFontIsMadeOnFirstUse) {
  EXPECT_NE(GetDefaultFontListBase(), 0u);
  EXPECT_EQ(GetDefaultFontHeight(), 9.0f);
  EXPECT_EQ(GetDefaultFontStringWidth("abc"), 3 * DefaultFont.GetCharWidth('a'));
  glColor3f(1, 1, 1);
  EXPECT_EQ(DrawDefaultFontStringWithOrtho(5, 5, "Hello"), 5);
  GLint mode = 0;
  glGetIntegerv(GL_MATRIX_MODE, &mode);
  EXPECT_EQ(mode, GL_MODELVIEW);
  EXPECT_FALSE(LitBox().empty());
}

TEST_F(SimpleFont, FaceFromMemoryOutlivesTheCallersCopy) {
  std::ifstream in("/usr/share/fonts/truetype/dseg/DSEG7Classic-Regular.ttf", std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(bytes.empty()) << "fonts-dseg is needed";
  EXPECT_EQ(AddMemoryFont(bytes.data(), bytes.size()), 1);
  std::fill(bytes.begin(), bytes.end(), 0);
  bytes.clear();
  bytes.shrink_to_fit();
  EXPECT_EQ(AddMemoryFont("not a font", 10), 0);

  simple_font clock;
  clock.Init(30, "Digital-7 Mono", false, false);
  EXPECT_EQ(clock.Height, 30u);
  EXPECT_GT(clock.GetCharWidth('8'), 0);
  EXPECT_EQ(clock.GetCharWidth('1'), clock.GetCharWidth('8'));
  glColor3f(1, 1, 1);
  clock.DrawStringWithOrtho(10, 10, "88:88");
  EXPECT_FALSE(LitBox().empty());
  glDeleteLists(clock.ListBase, 256);
}

namespace {

// A face is matched once per request (name, weight, slant) and reused: asking again, in any
// order, gives the face the first request got, and weights are not confused with each other.
TEST_F(SimpleFont, RepeatedRequestsGetTheSameFace) {
  struct request {
    const char* face;
    bool bold;
  } requests[] = {{"Times New Roman", false}, {"Times New Roman", true}, {"Courier New", true}};
  auto widths = [](const request& r) {
    simple_font f;
    f.Init(24, r.face, r.bold, false);
    std::vector<int64_t> w;
    for (int c = 0; c < 256; ++c) w.push_back(int64_t(f.Widths()[c].abcA) * 1000000 + f.Widths()[c].abcB * 1000 + f.Widths()[c].abcC);
    w.push_back(f.Descent);
    glDeleteLists(f.ListBase, 256);
    return w;
  };
  std::vector<std::vector<int64_t>> first;
  for (const request& r : requests) first.push_back(widths(r));
  EXPECT_NE(first[0], first[1]);  // regular and bold are different faces
  EXPECT_NE(first[1], first[2]);
  for (int i = 2; i >= 0; --i) EXPECT_EQ(widths(requests[i]), first[size_t(i)]) << requests[i].face;
}

// Glyphs made one by one as strings need them draw and measure exactly as the whole font made at
// once: the same widths for every character and the same pixels for the same text.
TEST_F(SimpleFont, GlyphsMadeOnDemandMatchTheWholeFont) {
  const char* text = "Velquist 0.1 - Start {Ag}";
  const struct {
    const char* face;
    int height;
    bool bold;
  } faces[] = {{"Lucida Console", 18, false}, {"Times New Roman", 24, true}, {"Arial", 16, true}};
  for (const auto& c : faces) {
    std::vector<uint8_t> pixels[2];
    std::vector<int64_t> widths[2];
    for (int whole = 0; whole < 2; ++whole) {
      simple_font f;
      f.Init(c.height, c.face, c.bold, false);
      if (whole) {
        f.Widths();
        EXPECT_TRUE(f.Unrasterised == nullptr) << c.face;
      }
      glClear(GL_COLOR_BUFFER_BIT);
      PushOrthoPixels(false);
      glColor3f(1, 1, 1);
      f.DrawStringOrthoPixels(5, 20, text);
      f.DrawStringOrthoPixels(5, 60, "Start");  // lists already compiled are reused
      PopOrthoPixels();
      pixels[whole] = ReadPixelsRGBA(0, 0, TEST_GL_WIDTH, TEST_GL_HEIGHT);
      if (!whole) {
        EXPECT_TRUE(f.Unrasterised != nullptr) << c.face;
        EXPECT_FALSE(f.GlyphMade('Z')) << c.face;
      }
      for (int ch = 255; ch >= 0; --ch) {
        const float w = f.GetCharWidth(uint8_t(ch));
        widths[whole].push_back(int64_t(w));
      }
      widths[whole].push_back(f.GetMaxCharWidth());
      glDeleteLists(f.ListBase, 256);
    }
    EXPECT_EQ(widths[0], widths[1]) << c.face;
    EXPECT_EQ(pixels[0], pixels[1]) << c.face;
    EXPECT_NE(std::count(pixels[0].begin(), pixels[0].end(), uint8_t(255)), 0) << c.face;
  }
}

// Strings are drawn from the glyphs' bitmaps, not by calling the lists: the picture, the raster
// position after it and the caller's unpacking must be what calling the lists gives.
TEST_F(SimpleFont, DrawnStringsAreWhatTheirListsDraw) {
  std::string text = "Velquist {Ag} |~\t\x01\x7f";
  for (int c = 0x80; c < 0x100; c += 7) text += char(c);
  const struct {
    const char* face;
    int height;
    bool bold;
  } faces[] = {{"Lucida Console", 9, false}, {"Times New Roman", 24, true}, {"Courier New", 30, true}};
  GLuint unpack_buffer = 0;
  glGenBuffers(1, &unpack_buffer);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, unpack_buffer);
  glBufferData(GL_PIXEL_UNPACK_BUFFER, 4096, std::vector<uint8_t>(4096, 0xFF).data(), GL_STATIC_DRAW);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  for (const auto& c : faces) {
    simple_font f;
    f.Init(c.height, c.face, c.bold, false);
    std::vector<uint8_t> pixels[2];
    float raster_x[2] = {};
    for (int by_lists = 0; by_lists < 2; ++by_lists) {
      glClear(GL_COLOR_BUFFER_BIT);
      PushOrthoPixels(false);
      glColor3f(1, 1, 1);
      if (by_lists) {
        glRasterPos2f(3, 40 + f.Descent + 2);
        glListBase(f.Lists());
        glCallLists(GLsizei(text.size()), GL_UNSIGNED_BYTE, text.data());
      } else {
        // A caller's unpacking that would garble the bitmaps if it were used.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
        glPixelStorei(GL_UNPACK_LSB_FIRST, GL_TRUE);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 7);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, 3);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, unpack_buffer);
        f.DrawStringOrthoPixels(3, 40, text.data(), text.data() + text.size());
        GLint alignment = 0, lsb = 0, row_length = 0, skip_pixels = 0, buffer = 0;
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
        glGetIntegerv(GL_UNPACK_LSB_FIRST, &lsb);
        glGetIntegerv(GL_UNPACK_ROW_LENGTH, &row_length);
        glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &skip_pixels);
        glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &buffer);
        EXPECT_EQ((std::vector<GLint>{alignment, lsb, row_length, skip_pixels, buffer}),
                  (std::vector<GLint>{8, GL_TRUE, 7, 3, GLint(unpack_buffer)}))
            << c.face;
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_LSB_FIRST, GL_FALSE);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
      }
      raster_x[by_lists] = RasterX();
      PopOrthoPixels();
      pixels[by_lists] = ReadPixelsRGBA(0, 0, TEST_GL_WIDTH, TEST_GL_HEIGHT);
    }
    EXPECT_EQ(pixels[0], pixels[1]) << c.face;
    EXPECT_NE(std::count(pixels[0].begin(), pixels[0].end(), uint8_t(255)), 0) << c.face;
    EXPECT_FLOAT_EQ(raster_x[0], raster_x[1]) << c.face;
    glDeleteLists(f.ListBase, 256);
  }
  glDeleteBuffers(1, &unpack_buffer);
}

// A string lands pixel for pixel where glBitmap puts the same glyphs, whatever the fractions of
// its position, with a translucent colour blended over what is there, with the depth test against
// a nearer or farther world, in a state that textures bitmaps (the texture's texel colours them),
// and a string drawn on from where the last one ended. The raster position and its colour end as
// glBitmap leaves them, and the caller's state comes back as it was.
TEST_F(SimpleFont, StringsLandWhereTheirBitmapsDoInEveryDrawingState) {
  simple_font f;
  f.Init(18, "Times New Roman", true, false);
  const std::string first = "Bug Ambassador {Ag}", more = " |~\xe9";
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  const uint8_t texel[4] = {40, 200, 90, 255};
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
  const struct {
    float x, y;
    float colour[4];
    bool blend, textured;
    float wall_depth;  // a quad over the window at this window depth first; none at 1
  } cases[] = {
      {3, 40, {1, 1, 1, 1}, false, false, 1},
      {3.37f, 40.61f, {1, 0.5f, 0.25f, 1}, false, false, 1},
      {10.5f, 7.5f, {0.2f, 0.9f, 1, 0.4f}, true, false, 1},
      {-6.25f, 60.2f, {1, 1, 0, 1}, false, false, 1},
      {20.8f, 30.1f, {1, 1, 1, 1}, false, true, 1},
      {5.9f, 22.3f, {0, 1, 0, 0.7f}, true, false, 0.5f},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> pixels[2];
    GLfloat raster[2][4], raster_colour[2][4];
    for (int by_bitmaps = 0; by_bitmaps < 2; ++by_bitmaps) {
      glClearColor(0.3f, 0.2f, 0.1f, 1);
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      PushOrthoPixels(false);
      if (c.wall_depth < 1) {
        // Behind the text (which takes the nearest depth) or, with a LESS test, in front of none.
        glDepthFunc(GL_LESS);
        glDepthRange(c.wall_depth, c.wall_depth);
        glColor3f(0, 0, 1);
        glBegin(GL_QUADS);
        glVertex2f(0, 0), glVertex2f(TEST_GL_WIDTH, 0), glVertex2f(TEST_GL_WIDTH, TEST_GL_HEIGHT),
            glVertex2f(0, TEST_GL_HEIGHT);
        glEnd();
        glDepthRange(0, 0);
      }
      if (c.blend) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
      }
      if (c.textured) glEnable(GL_TEXTURE_2D);
      glColor4fv(c.colour);
      if (by_bitmaps) {
        const float baseline = c.y + float(f.Descent) + 2.0f;
        const float rx = c.x < 0 ? 0.0f : c.x;
        glRasterPos2f(rx, baseline);
        if (rx != c.x) glBitmap(0, 0, 0, 0, c.x - rx, 0, nullptr);
        glListBase(f.Lists());
        glCallLists(GLsizei(first.size()), GL_UNSIGNED_BYTE, first.data());
        glCallLists(GLsizei(more.size()), GL_UNSIGNED_BYTE, more.data());
      } else {
        f.DrawStringOrthoPixels(c.x, c.y, first.c_str());
        f.DrawString(more.c_str());
      }
      glGetFloatv(GL_CURRENT_RASTER_POSITION, raster[by_bitmaps]);
      glGetFloatv(GL_CURRENT_RASTER_COLOR, raster_colour[by_bitmaps]);
      GLfloat current[4];
      glGetFloatv(GL_CURRENT_COLOR, current);
      EXPECT_EQ(std::vector<float>(current, current + 4), std::vector<float>(c.colour, c.colour + 4));
      GLint bound = 0, mode = 0;
      glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
      glGetIntegerv(GL_MATRIX_MODE, &mode);
      EXPECT_EQ(GLuint(bound), texture);
      EXPECT_EQ(GLenum(mode), GLenum(GL_MODELVIEW));
      EXPECT_EQ(glIsEnabled(GL_TEXTURE_2D) != GL_FALSE, c.textured);
      EXPECT_EQ(glIsEnabled(GL_BLEND) != GL_FALSE, c.blend);
      EXPECT_FALSE(glIsEnabled(GL_ALPHA_TEST));
      glDisable(GL_TEXTURE_2D);
      glDisable(GL_BLEND);
      glDepthFunc(GL_ALWAYS);
      PopOrthoPixels();
      pixels[by_bitmaps] = ReadPixelsRGBA(0, 0, TEST_GL_WIDTH, TEST_GL_HEIGHT);
    }
    SCOPED_TRACE(testing::Message() << "at " << c.x << ", " << c.y);
    EXPECT_TRUE(pixels[0] == pixels[1]);
    EXPECT_NE(pixels[0], std::vector<uint8_t>(pixels[0].size(), 0));
    for (int i = 0; i < 4; ++i) {
      EXPECT_FLOAT_EQ(raster[0][i], raster[1][i]) << i;
      EXPECT_FLOAT_EQ(raster_colour[0][i], raster_colour[1][i]) << i;
    }
  }
  glDeleteTextures(1, &texture);
  glClearColor(0, 0, 0, 1);
  glDeleteLists(f.ListBase, 256);
}

// The glyphs' texture is the drawing's own: in a context that lost it, or that gave its name to
// another texture (as a new context does), text is drawn the same.
TEST_F(SimpleFont, TextIsDrawnTheSameAfterItsTextureIsGoneOrItsNameTaken) {
  simple_font f;
  f.Init(16, "Courier New", false, false);
  auto draw = [&] {
    glClear(GL_COLOR_BUFFER_BIT);
    PushOrthoPixels(false);
    glColor3f(1, 1, 1);
    f.DrawStringOrthoPixels(6.5f, 30.25f, "Contact Double Agent");
    PopOrthoPixels();
    return ReadPixelsRGBA(0, 0, TEST_GL_WIDTH, TEST_GL_HEIGHT);
  };
  const std::vector<uint8_t> first = draw();
  ASSERT_NE(first, std::vector<uint8_t>(first.size(), 0));
  auto delete_all = [] {
    for (GLuint name = 1; name < 4096; ++name)
      if (glIsTexture(name)) glDeleteTextures(1, &name);
  };
  delete_all();
  EXPECT_TRUE(draw() == first) << "texture gone";
  delete_all();
  std::vector<GLuint> others(8);
  glGenTextures(GLsizei(others.size()), others.data());
  const uint8_t grey[4 * 4] = {128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128};
  for (GLuint name : others) {
    glBindTexture(GL_TEXTURE_2D, name);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, grey);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_TRUE(draw() == first) << "name taken";
  glDeleteTextures(GLsizei(others.size()), others.data());
  glDeleteLists(f.ListBase, 256);
}

// However many fonts draw and however many glyphs they add, the text holds one texture of the
// GL, and a string drawn before the others came is drawn the same after.
TEST_F(SimpleFont, TheGlyphsOfEveryFontShareOneTextureAsTheyGrow) {
  auto textures = [] {
    int n = 0;
    for (GLuint name = 1; name < 4096; ++name) n += glIsTexture(name) != GL_FALSE;
    return n;
  };
  simple_font small;
  small.Init(11, "Lucida Console", false, false);
  auto draw_small = [&] {
    glClear(GL_COLOR_BUFFER_BIT);
    PushOrthoPixels(false);
    glColor3f(1, 1, 1);
    small.DrawStringOrthoPixels(2.5f, 12.75f, "Swap Statue");
    PopOrthoPixels();
    return ReadPixelsRGBA(0, 0, TEST_GL_WIDTH, TEST_GL_HEIGHT);
  };
  const std::vector<uint8_t> before = draw_small();
  const int held = textures();
  std::string every;
  for (int c = 33; c < 256; ++c) every += char(c);
  for (int height : {40, 60, 90}) {
    simple_font big;
    big.Init(height, "Times New Roman", true, false);
    PushOrthoPixels(false);
    big.DrawStringOrthoPixels(0, 0, every.c_str());
    PopOrthoPixels();
    EXPECT_EQ(textures(), held) << height;
    glDeleteLists(big.ListBase, 256);
  }
  EXPECT_TRUE(draw_small() == before);
  glDeleteLists(small.ListBase, 256);
}

// A string is shaded over the pixels of its glyphs: the renderer's batch of bitmaps would shade a
// 512 x 32 rectangle for each string, whatever it holds.
TEST_F(SimpleFont, AStringShadesAboutTheBoxesOfItsGlyphs) {
  if (!GLEW_ARB_pipeline_statistics_query) GTEST_SKIP() << "no pipeline statistics";
  simple_font f;
  f.Init(12, "Lucida Console", false, false);
  const char* text = "ok";
  glClear(GL_COLOR_BUFFER_BIT);
  PushOrthoPixels(false);
  glColor3f(1, 1, 1);
  f.DrawStringOrthoPixels(4, 4, text);  // the glyphs made and anything set up once
  GLuint query = 0;
  glGenQueries(1, &query);
  glBeginQuery(GL_FRAGMENT_SHADER_INVOCATIONS_ARB, query);
  f.DrawStringOrthoPixels(4, 40, text);
  glEndQuery(GL_FRAGMENT_SHADER_INVOCATIONS_ARB);
  PopOrthoPixels();
  GLuint64 shaded = 0;
  glGetQueryObjectui64v(query, GL_QUERY_RESULT, &shaded);
  glDeleteQueries(1, &query);
  float boxes = 0;
  for (const char* p = text; *p; ++p) boxes += float(f.Glyphs[uint8_t(*p)].width * f.Glyphs[uint8_t(*p)].rows);
  ASSERT_GT(boxes, 0);
  // The renderer shades whole 2 x 2 quads and may count a few blocks more at the glyphs' edges.
  EXPECT_LT(float(shaded), 4 * boxes + 256) << shaded << " fragments shaded for " << boxes << " glyph pixels";
  glDeleteLists(f.ListBase, 256);
}

// The game's ticks draw their text before the party and the frame its labels after it; a wall
// right in front of the camera (nearer than half the depth range) or far behind the text must
// leave every lit pixel of the text as it is over an empty window, in both orders, and the pixel
// projection gives back the depth state it found.
TEST_F(SimpleFont, TextStaysOverTheWorldDrawnBeforeOrAfterIt) {
  simple_font f;
  f.Init(25, "Lucida Console", false, false);
  auto text = [&] {
    PushOrthoPixels(false);
    glColor3f(1, 1, 1);
    f.DrawStringOrthoPixels(20, 100, "Spy mode: alice vs bob");
    PopOrthoPixels();
  };
  // A red wall across the whole view at distance d, in a perspective like the spy camera's.
  auto wall = [](float d) {
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glFrustum(-0.1, 0.1, -0.075, 0.075, 0.1, 100);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glColor3f(1, 0, 0);
    glBegin(GL_QUADS);
    glVertex3f(-10 * d, -10 * d, -d);
    glVertex3f(10 * d, -10 * d, -d);
    glVertex3f(10 * d, 10 * d, -d);
    glVertex3f(-10 * d, 10 * d, -d);
    glEnd();
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
  };
  auto white = [] {
    const auto px = ReadPixelsRGBA(0, 0, TEST_GL_WIDTH, TEST_GL_HEIGHT);
    std::vector<bool> lit(px.size() / 4);
    for (size_t i = 0; i < lit.size(); ++i) lit[i] = px[i * 4] == 255 && px[i * 4 + 1] == 255 && px[i * 4 + 2] == 255;
    return lit;
  };
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  text();
  const std::vector<bool> alone = white();
  ASSERT_GT(std::count(alone.begin(), alone.end(), true), 100);
  // The party's lights may still be on when a tick draws its text: the text stays white.
  const struct {
    float distance;
    bool text_first, lit;
  } cases[] = {{0.15f, true, false}, {0.15f, false, false}, {20, true, false}, {20, false, false}, {20, true, true}};
  for (const auto& c : cases) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (c.lit) glEnable(GL_LIGHTING);
    if (c.text_first) text();
    EXPECT_EQ(glIsEnabled(GL_LIGHTING) != GL_FALSE, c.lit);
    glDisable(GL_LIGHTING);
    wall(c.distance);
    if (!c.text_first) text();
    const std::vector<bool> now = white();
    EXPECT_EQ(now, alone) << "wall at " << c.distance << (c.text_first ? ", text first" : ", text last")
                          << (c.lit ? ", lit" : "");
    // The wall is there around the text.
    const auto px = ReadPixelsRGBA(2, 2, 1, 1);
    EXPECT_EQ(px[0], 255) << c.distance;
    EXPECT_EQ(px[1], 0) << c.distance;
  }

  const struct {
    bool test, mask;
    GLenum func;
    float range[2];
  } states[] = {{true, true, GL_LEQUAL, {0, 1}}, {false, false, GL_LESS, {0.25f, 0.75f}}};
  for (const auto& d : states) {
    if (d.test)
      glEnable(GL_DEPTH_TEST);
    else
      glDisable(GL_DEPTH_TEST);
    glDepthMask(d.mask ? GL_TRUE : GL_FALSE);
    glDepthFunc(d.func);
    glDepthRange(d.range[0], d.range[1]);
    PushOrthoPixels(false);
    PushOrthoPixels(true);
    PopOrthoPixels();
    PopOrthoPixels();
    GLboolean mask = GL_FALSE;
    GLint func = 0;
    GLfloat range[2] = {};
    glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    glGetIntegerv(GL_DEPTH_FUNC, &func);
    glGetFloatv(GL_DEPTH_RANGE, range);
    EXPECT_EQ(glIsEnabled(GL_DEPTH_TEST) != GL_FALSE, d.test);
    EXPECT_EQ(mask != GL_FALSE, d.mask);
    EXPECT_EQ(GLenum(func), d.func);
    EXPECT_FLOAT_EQ(range[0], d.range[0]);
    EXPECT_FLOAT_EQ(range[1], d.range[1]);
  }
  glDepthMask(GL_TRUE);
  glDepthFunc(GL_LESS);
  glDepthRange(0, 1);
  glDisable(GL_DEPTH_TEST);
  glDeleteLists(f.ListBase, 256);
}

}  // namespace

// An outlined string drawn in one pass of rings is what nine passes of its glyphs' bitmaps draw
// (eight in the outline's colour a pixel off each way, then the string); where one pass would not
// be, nothing is drawn and the caller's nine passes are.
TEST_F(SimpleFont, OutlinedStringsInOnePassAreTheirNinePassesOfBitmaps) {
  simple_font bold, small;
  bold.Init(18, "Times New Roman", true, false);
  small.Init(9, "Lucida Console", false, false);
  const std::string text = "Bug Ambassador {Ag} |~\xe9 WWii:1";
  const struct {
    const simple_font* font;
    float x, y;
    float colour[4];
    bool blend, depth_less;
    int one_pass;  // 1: must be drawn in one pass, 0: must not, -1: either
  } cases[] = {
      {&bold, 3, 40, {1, 1, 1, 1}, false, false, 1},
      {&bold, 3.37f, 40.61f, {1, 0.5f, 0.25f, 1}, true, false, 1},
      {&small, 7, 12, {1, 1, 0, 1}, true, false, 1},
      {&small, 7.5f, 12.5f, {0.2f, 0.9f, 1, 0.4f}, false, false, 1},
      {&bold, -6.25f, -3.2f, {1, 1, 1, 1}, false, false, -1},
      {&bold, -0.6f, 0.4f, {1, 1, 1, 1}, true, false, -1},
      {&small, float(TEST_GL_WIDTH) - 40.3f, float(TEST_GL_HEIGHT) - 9.7f, {1, 1, 1, 1}, false, false, -1},
      {&bold, 10.5f, 7.5f, {0.2f, 0.9f, 1, 0.4f}, true, false, 0},
      {&small, 5, 30, {1, 1, 1, 1}, false, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "at " << c.x << ", " << c.y << " size " << c.font->Height);
    const float outline[4] = {0, 0, 0, c.colour[3]};
    std::vector<uint8_t> pixels[2];
    GLfloat raster[2][4];
    for (int by_bitmaps = 0; by_bitmaps < 2; ++by_bitmaps) {
      glClearColor(0.3f, 0.2f, 0.1f, 1);
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      PushOrthoPixels(false);
      // Stripes under the text, so that a pixel written twice where once was due shows.
      glColor3f(0.1f, 0.6f, 0.8f);
      glBegin(GL_QUADS);
      for (int x = 0; x < TEST_GL_WIDTH; x += 3)
        glVertex2f(float(x), 0), glVertex2f(float(x) + 1, 0), glVertex2f(float(x) + 1, float(TEST_GL_HEIGHT)),
            glVertex2f(float(x), float(TEST_GL_HEIGHT));
      glEnd();
      if (c.depth_less) glDepthFunc(GL_LESS);
      if (c.blend) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
      }
      glColor4fv(c.colour);
      if (by_bitmaps) {
        glListBase(c.font->Lists());
        for (int pass = 0; pass < 10; ++pass) {  // the 3 x 3 offsets bar the middle, then the text
          const int dx = pass < 9 ? pass % 3 - 1 : 0, dy = pass < 9 ? pass / 3 - 1 : 0;
          if (pass == 4) continue;
          glColor4fv(pass < 9 ? outline : c.colour);
          const float x = c.x + float(dx), baseline = (c.y + float(dy)) + float(c.font->Descent) + 2.0f;
          const float rx = x < 0 ? 0.0f : x, ry = baseline < 0 ? 0.0f : baseline;
          glRasterPos2f(rx, ry);
          if (rx != x || ry != baseline) glBitmap(0, 0, 0, 0, x - rx, baseline - ry, nullptr);
          glCallLists(GLsizei(text.size()), GL_UNSIGNED_BYTE, text.data());
        }
        glClear(0);
      } else {
        const auto before = ReadPixelsRGBA(0, 0, TEST_GL_WIDTH, TEST_GL_HEIGHT);
        const bool one = c.font->DrawOutlinedStringOrthoPixels(c.x, c.y, text.data(), text.data() + text.size(), outline);
        if (c.one_pass >= 0) {
          EXPECT_EQ(one, c.one_pass == 1);
        }
        if (!one) {
          EXPECT_TRUE(ReadPixelsRGBA(0, 0, TEST_GL_WIDTH, TEST_GL_HEIGHT) == before);
          glColor4fv(outline);
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
              if (dx || dy) c.font->DrawStringOrthoPixels(c.x + float(dx), c.y + float(dy), text.c_str());
          glColor4fv(c.colour);
          c.font->DrawStringOrthoPixels(c.x, c.y, text.c_str());
        }
        GLfloat current[4];
        glGetFloatv(GL_CURRENT_COLOR, current);
        EXPECT_EQ(std::vector<float>(current, current + 4), std::vector<float>(c.colour, c.colour + 4));
      }
      glGetFloatv(GL_CURRENT_RASTER_POSITION, raster[by_bitmaps]);
      glDisable(GL_BLEND);
      glDepthFunc(GL_ALWAYS);
      PopOrthoPixels();
      pixels[by_bitmaps] = ReadPixelsRGBA(0, 0, TEST_GL_WIDTH, TEST_GL_HEIGHT);
    }
    size_t differ = 0;
    for (size_t i = 0; i < pixels[0].size(); ++i) differ += pixels[0][i] != pixels[1][i];
    EXPECT_EQ(differ, 0u);
    for (int i = 0; i < 2; ++i) EXPECT_FLOAT_EQ(raster[0][i], raster[1][i]) << i;
  }
  glClearColor(0, 0, 0, 1);
  glDeleteLists(bold.ListBase, 256);
  glDeleteLists(small.ListBase, 256);
}
