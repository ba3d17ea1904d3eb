// The HUD's marks drawn in a real context and read back: the floor pies, arrows and crosses, the
// marks above heads, the floor arcs, the labels over characters, the headline and the scene's
// lights; and one HUD frame kept as a picture in the build folder.
#include <GL/gl.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/camera.h"
#include "base/gl/gl_utils.h"
#include "frontend/hud.h"
#include "frontend_fixture.h"
#include "match/match_play.h"
#include "match/peer_link.h"
#include "object/object_manager.h"
#include "object/subsystems/character_data/character_data.h"
#include "object/subsystems/pathing/pathing.h"
#include "object/subsystems/pathing/pathing_map.h"
#include "shell/game_init.h"
#include "support/test_fixture.h"
#include "world/level.h"
#include "world/render.h"

namespace {

using morricklib::matrix_3x3;
using morricklib::vector_2;
using morricklib::vector_3;

constexpr float PI_F = 3.14159265f;
constexpr float HEAD_HEIGHT = 1.6f;

vector_3 TestHead(character::character_data* c) { return c->Object->Position + vector_3(0, 0, HEAD_HEIGHT); }

class HudMarkersTest : public FrontEndTest {
 protected:
  std::vector<character::character_data*> cast;
  camera saved_camera = Camera;

  void SetUp() override {
    FrontEndTest::SetUp();
    static bool fonts = false;
    if (!fonts) {
      fonts = true;
      ArialBoldFont16.Init(16, "Arial", true, false);
      ArialBoldFont20.Init(20, "Arial", true, false);
    }
    saved_camera = Camera;
    frontend::CharacterHeadPosition = &TestHead;
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glColor4f(1, 1, 1, 1);
  }
  void TearDown() override {
    object_system::DestroyAllObjects(object_system::flags_filter());
    frontend::CharacterHeadPosition = saved_head;
    Camera = saved_camera;
    CharacterMarkersOn = 1;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    FrontEndTest::TearDown();
  }
  character::character_data* MakeCharacter(const vector_3& at, float facing) {
    object_system::object* o = object_system::CreateObject(true);
    o->Position = at;
    o->Facing = facing;
    auto* c = new character::character_data(o);
    cast.push_back(c);
    return c;
  }

  // The floor seen from above: x right, y up, 200 pixels a metre, the origin in the middle.
  static void TopDown() {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-0.8, 0.8, -0.6, 0.6, -10, 10);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
  }
  // Seen from the front (from -y): x right, z up, heights 1.2 to 2.4 m.
  static void FromTheFront() {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-0.8, 0.8, 1.2, 2.4, -10, 10);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glRotatef(-90, 1, 0, 0);
    Camera.Position = vector_3(0, -10, 1.8f);
  }
  // A perspective camera looking down at the origin from the south.
  static void PartyCamera() {
    PlaceTestCamera(vector_3(0, 0, 0.8f), 0.5f, 5);
  }

  static std::vector<uint8_t> Screen() { return ReadPixelsRGBA(0, 0, TEST_GL_WIDTH, TEST_GL_HEIGHT); }
  static int Red(const std::vector<uint8_t>& px, int x, int y) {
    if (x < 0 || y < 0 || x >= TEST_GL_WIDTH || y >= TEST_GL_HEIGHT) return 0;
    return px[size_t(y * TEST_GL_WIDTH + x) * 4];
  }
  // Lit: some pixel of the 3 x 3 around the point is bright.
  static bool LitNear(const std::vector<uint8_t>& px, float x, float y) {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (Red(px, int(std::floor(x)) + dx, int(std::floor(y)) + dy) > 100) return true;
    return false;
  }
  // Where a floor point lands in the top-down view.
  static vector_2 FloorPixel(float wx, float wy) { return vector_2(160 + 200 * wx, 120 + 200 * wy); }
  static vector_2 FrontPixel(float wx, float wz) { return vector_2(160 + 200 * wx, (wz - 1.2f) * 200); }

  // The bounding box of the bright pixels: x0, y0, x1, y1 (x1 < x0 when nothing is lit).
  static std::vector<int> LitBox(const std::vector<uint8_t>& px, int threshold = 100) {
    std::vector<int> box = {TEST_GL_WIDTH, TEST_GL_HEIGHT, -1, -1};
    for (int y = 0; y < TEST_GL_HEIGHT; ++y)
      for (int x = 0; x < TEST_GL_WIDTH; ++x)
        if (Red(px, x, y) > threshold) {
          box[0] = std::min(box[0], x);
          box[1] = std::min(box[1], y);
          box[2] = std::max(box[2], x);
          box[3] = std::max(box[3], y);
        }
    return box;
  }

 private:
  vector_3 (*saved_head)(character::character_data*) = frontend::CharacterHeadPosition;
};

// A point of a marker of radius r at angle a (degrees) from the facing direction +y, turning
// counter-clockwise seen from above.
vector_2 PieProbe(float degrees, float r) {
  const float a = degrees * PI_F / 180;
  return vector_2(-std::sin(a) * r, std::cos(a) * r);
}

TEST_F(HudMarkersTest, ProgressPieGrowsFromTheFacingDirection) {
  struct {
    const char* what;
    float fraction;
    std::vector<float> filled, empty;  // angles probed at two thirds of the radius
    bool outline;
  } const cases[] = {
      {"a quarter", 0.25f, {10, 45, 80}, {100, 135, 225, 315}, true},
      {"a half disc plus the ring", 0.5f, {45, 135, 170}, {190, 225, 315}, true},
      {"0.52 ends at exactly 187 degrees", 0.52f, {170, 184}, {192, 225}, true},
      {"the whole disc, no ring", 1.0f, {45, 135, 225, 315}, {}, false},
      {"nothing yet: the ring only", 0.0f, {}, {45, 135, 225, 315}, true},
  };
  const float r = 0.36f;
  for (const auto& c : cases) {
    glClear(GL_COLOR_BUFFER_BIT);
    TopDown();
    glColor4f(1, 1, 1, 1);
    frontend::DrawGroundMarker(vector_3(0, 0, 0), matrix_3x3(), 0, c.fraction, r);
    const std::vector<uint8_t> px = Screen();
    for (float a : c.filled) {
      const vector_2 p = FloorPixel(PieProbe(a, 0.66f * r).x, PieProbe(a, 0.66f * r).y);
      EXPECT_GT(Red(px, int(p.x), int(p.y)), 200) << c.what << " at " << a;
    }
    for (float a : c.empty) {
      const vector_2 p = FloorPixel(PieProbe(a, 0.66f * r).x, PieProbe(a, 0.66f * r).y);
      EXPECT_EQ(Red(px, int(p.x), int(p.y)), 0) << c.what << " at " << a;
    }
    // Just outside the disc's corner at the facing direction only the ring's wide line reaches.
    const bool ring = Red(px, 160, 192) > 100 || Red(px, 160, 193) > 100;
    EXPECT_EQ(ring, c.outline) << c.what;
    // The ring on the unfilled side.
    if (c.outline) {
      EXPECT_TRUE(LitNear(px, 160 + 200 * r, 120)) << c.what;
    }
  }
  EXPECT_EQ(glIsEnabled(GL_LIGHTING), GL_FALSE);
}

TEST_F(HudMarkersTest, ArrowPointsTheFacingWayAndCrossIsSquare) {
  const float r = 0.36f;
  struct {
    const char* what;
    uint32_t style;
    float facing;
    std::vector<vector_2> lit, dark;  // floor points in metres
  } const cases[] = {
      // Facing pi/2 turns +y to -x: the arrow's tip is at (-r, 0), its barbs end at (0, +-r).
      {"arrow facing west", 4, PI_F / 2, {{-0.9f * r, 0}, {0.9f * r, 0}, {-r / 2, r / 2}, {-r / 2, -r / 2}},
       {{r / 2, r / 2}, {r / 2, -r / 2}, {0, r / 2}}},
      {"arrow facing north", 4, 0, {{0, 0.9f * r}, {r / 2, r / 2}, {-r / 2, r / 2}}, {{r / 2, -r / 2}, {r / 2, 0}}},
      {"cross", 5, PI_F / 2, {{0.9f * r, 0}, {-0.9f * r, 0}, {0, 0.9f * r}, {0, -0.9f * r}},
       {{r / 2, r / 2}, {-r / 2, r / 2}}},
  };
  for (const auto& c : cases) {
    glClear(GL_COLOR_BUFFER_BIT);
    TopDown();
    glColor4f(1, 1, 1, 1);
    frontend::DrawGroundMarker(vector_3(0, 0, 0), matrix_3x3(c.facing, 3), c.style, 1.0f, r);
    const std::vector<uint8_t> px = Screen();
    for (const vector_2& p : c.lit) {
      const vector_2 s = FloorPixel(p.x, p.y);
      EXPECT_TRUE(LitNear(px, s.x, s.y)) << c.what << " at " << p.x << "," << p.y;
    }
    for (const vector_2& p : c.dark) {
      const vector_2 s = FloorPixel(p.x, p.y);
      EXPECT_FALSE(LitNear(px, s.x, s.y)) << c.what << " at " << p.x << "," << p.y;
    }
  }
  GLfloat width = 0;
  glGetFloatv(GL_LINE_WIDTH, &width);
  EXPECT_EQ(width, 1.0f);
}

TEST_F(HudMarkersTest, CharacterMarkerSitsUnderTheCharacterWithItsHeadMark) {
  character::character_data* c = MakeCharacter(vector_3(0.3f, 0, 0), PI_F);  // facing -y
  // From above: the arrow under the character points to -y.
  TopDown();
  frontend::DrawCharacterMarker(c, 4, 0, 1.0f);
  std::vector<uint8_t> px = Screen();
  vector_2 tip = FloorPixel(0.3f, -0.9f * 0.36f), back = FloorPixel(0.3f, 0.9f * 0.36f);
  vector_2 barb = FloorPixel(0.3f - 0.18f, -0.18f), wrong = FloorPixel(0.3f - 0.18f, 0.18f);
  EXPECT_TRUE(LitNear(px, tip.x, tip.y));
  EXPECT_TRUE(LitNear(px, back.x, back.y));
  EXPECT_TRUE(LitNear(px, barb.x, barb.y));
  EXPECT_FALSE(LitNear(px, wrong.x, wrong.y));

  // From the front: kind 1 a downward triangle, kind 2 a square, 0.3 m over the head.
  const float top = HEAD_HEIGHT + 0.3f;
  struct {
    uint32_t kind;
    bool low_side;  // lit 0.06 m beside the mark's bottom point
  } const kinds[] = {{1, false}, {2, true}, {0, false}};
  for (const auto& k : kinds) {
    glClear(GL_COLOR_BUFFER_BIT);
    FromTheFront();
    frontend::DrawCharacterMarker(c, 1, k.kind, 1.0f);
    px = Screen();
    const vector_2 middle = FrontPixel(0.3f, top + 0.1f), below = FrontPixel(0.3f, top - 0.04f);
    const vector_2 side = FrontPixel(0.3f + 0.06f, top + 0.01f), outside = FrontPixel(0.3f + 0.12f, top + 0.1f);
    EXPECT_EQ(Red(px, int(middle.x), int(middle.y)) > 200, k.kind != 0) << "kind " << k.kind;
    EXPECT_EQ(Red(px, int(below.x), int(below.y)), 0) << "kind " << k.kind;
    EXPECT_EQ(Red(px, int(side.x), int(side.y)) > 200, k.low_side) << "kind " << k.kind;
    EXPECT_EQ(Red(px, int(outside.x), int(outside.y)), 0) << "kind " << k.kind;
  }

  // The player's switch off, or no character: nothing.
  glClear(GL_COLOR_BUFFER_BIT);
  CharacterMarkersOn = 0;
  frontend::DrawCharacterMarker(c, 1, 1, 1.0f);
  CharacterMarkersOn = 1;
  frontend::DrawCharacterMarker(nullptr, 1, 1, 1.0f);
  const std::vector<int> box = LitBox(Screen());
  EXPECT_LT(box[2], box[0]) << "nothing drawn";
}

TEST_F(HudMarkersTest, WalkableMarkerIsGreenWhereTheSpyMayWalkAndRedWhereNot) {
  // A 40 x 40 map, open but for a blocked square at cells 25 to 30.
  constexpr int N = 40;
  std::vector<uint8_t> cells(size_t(N * N), 1);
  for (int y = 25; y <= 30; ++y)
    for (int x = 25; x <= 30; ++x) cells[size_t(y * N + x)] = 0;
  pathing::pathSetCharacterSize(3);
  pathing::pathSetCharacterVersusCharacterSize(3);
  pathing::pathSetCvcSolidity(0);
  ASSERT_TRUE(pathSetSize(N, N));
  ASSERT_TRUE(pathSetMapChar(N, N, cells.data()));
  level lv(nullptr);
  Level = &lv;
  vector_3 spot, blocked, beside;
  pathing::pathCellToWorld(&spot, 10, 10, 0);
  pathing::pathCellToWorld(&blocked, 27, 27, 0);
  pathing::pathCellToWorld(&beside, -5, 10, 0);
  // The spy stands on the spot, its footprint stamped on the map; another guest stands near.
  character::character_data* spy = MakeCharacter(spot, 0);
  auto* ps = new pathing::pathing_state(spy->Object);
  ps->goal = spot;
  pathing::pathRestampCharacter(ps);
  SpyID = spy->Object->ID;
  ASSERT_EQ(Level->TestOpenAt(spot), 0) << "the spy's own footprint blocks its cell";

  struct {
    const char* what;
    vector_3 at;
    int colour;  // 0 nothing, 1 green, 2 red
  } const cases[] = {
      {"the spy's own cell", spot, 1},
      {"a blocked cell", blocked, 2},
      {"off the map", beside, 0},
  };
  for (const auto& c : cases) {
    glClear(GL_COLOR_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(c.at.x - 0.8, c.at.x + 0.8, c.at.y - 0.6, c.at.y + 0.6, -10, 10);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    frontend::DrawWalkableMarker(spy, c.at, 0);
    const std::vector<uint8_t> px = Screen();
    int green = 0, red = 0, half = 0, full = 0;
    for (size_t i = 0; i < px.size(); i += 4) {
      const int v = std::max(px[i], px[i + 1]);
      green = std::max(green, px[i + 1] - px[i]);
      red = std::max(red, px[i] - px[i + 1]);
      half += v > 100 && v < 140;
      full += v >= 140;  // only where two strokes cross
    }
    EXPECT_EQ(green > 100, c.colour == 1) << c.what;
    EXPECT_EQ(red > 100, c.colour == 2) << c.what;
    // Half transparent: the marker's colour at half strength over black.
    if (c.colour) {
      EXPECT_GT(half, 4 * full) << c.what;
    }
    EXPECT_EQ(glIsEnabled(GL_BLEND), GL_FALSE) << c.what;
  }
  // The arrow points along the facing: facing pi/2 turns it to -x.
  glClear(GL_COLOR_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(spot.x - 0.8, spot.x + 0.8, spot.y - 0.6, spot.y + 0.6, -10, 10);
  glMatrixMode(GL_MODELVIEW);
  frontend::DrawWalkableMarker(spy, spot, PI_F / 2);
  const std::vector<uint8_t> px = Screen();
  auto green_at = [&](float dx, float dy) {
    const vector_2 p = FloorPixel(dx, dy);
    int best = 0;
    for (int oy = -1; oy <= 1; ++oy)
      for (int ox = -1; ox <= 1; ++ox) best = std::max(best, int(px[size_t((int(p.y) + oy) * TEST_GL_WIDTH + int(p.x) + ox) * 4 + 1]));
    return best;
  };
  EXPECT_GT(green_at(-0.18f, 0.18f), 60) << "a barb towards -x";
  EXPECT_EQ(green_at(0.18f, 0.18f), 0) << "no barb towards +x";
  EXPECT_EQ(Level->TestOpenAt(spot), 0) << "the footprint is back";
  SpyID = 0;
  Level = nullptr;
}

TEST_F(HudMarkersTest, HighlightArcSweepsItsSpanFromTheStartAngle) {
  const float r = 0.4f;
  const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1};
  auto at = [&](float degrees, float radius) {
    const float a = degrees * PI_F / 180;
    return FloorPixel(radius * std::cos(a), radius * std::sin(a));
  };
  struct {
    const char* what;
    float start, span, marked;
    bool closed;
    std::vector<vector_2> lit, dark;
  } const cases[] = {
      {"a quarter from +x to +y", 0, PI_F / 2, 0, false, {at(5, r), at(45, r), at(85, r)},
       {at(135, r), at(-45, r), at(0, 0), at(0, r / 2)}},
      {"closed: both radii to the centre", 0, PI_F / 2, 0, true, {at(45, r), at(0, r / 2), at(90, r / 2), at(0, 0)},
       {at(45, r / 2), at(135, r)}},
      {"the briefcase's full circle", 0.3f, 2 * PI_F, 0, false, {at(45, r), at(135, r), at(225, r), at(315, r)},
       {at(0, 0)}},
      {"a half turning clockwise", PI_F, -PI_F, 0, false, {at(135, r), at(45, r)}, {at(-90, r)}},
  };
  for (const auto& c : cases) {
    glClear(GL_COLOR_BUFFER_BIT);
    TopDown();
    frontend::DrawHighlightArc(vector_3(0, 0, 0), r, c.start, red, c.marked, green, c.closed, c.span);
    const std::vector<uint8_t> px = Screen();
    for (const vector_2& p : c.lit) EXPECT_TRUE(LitNear(px, p.x, p.y)) << c.what << " at " << p.x << "," << p.y;
    for (const vector_2& p : c.dark) EXPECT_FALSE(LitNear(px, p.x, p.y)) << c.what << " at " << p.x << "," << p.y;
  }

  // A marked angle starts the strip there in its own colour, fading into the arc's from there.
  glClear(GL_COLOR_BUFFER_BIT);
  TopDown();
  glShadeModel(GL_SMOOTH);
  frontend::DrawHighlightArc(vector_3(0, 0, 0), r, 0, red, PI_F / 2, green, false, -PI_F / 2);
  const std::vector<uint8_t> px = ReadPixelsRGBA(0, 0, TEST_GL_WIDTH, TEST_GL_HEIGHT);
  auto green_near = [&](const vector_2& p) {
    int best = 0;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const int x = int(p.x) + dx, y = int(p.y) + dy;
        best = std::max(best, int(px[size_t(y * TEST_GL_WIDTH + x) * 4 + 1]));
      }
    return best;
  };
  // The chord from 90 degrees (green) to 0 degrees (red): green near its start, red by its end.
  EXPECT_GT(green_near(FloorPixel(0.1f * r, 0.9f * r)), 150);
  EXPECT_LT(green_near(at(-45, r)), 10);
  EXPECT_TRUE(LitNear(px, at(-45, r).x, at(-45, r).y));
}

TEST_F(HudMarkersTest, LabelsAreCentredOverTheHeadAndGrowUpwards) {
  PartyCamera();
  character::character_data* c = MakeCharacter(vector_3(0, 0, 0), 0);
  const float white[3] = {1, 1, 1};
  GameMode = MODE_SPY;
  vector_2 at;
  ASSERT_TRUE(Camera.Project(TestHead(c) + vector_3(0, 0, 0.3f), &at));
  const float lh = std::round(0.9f * ArialBoldFont16.GetHeight());

  struct {
    const char* what;
    const char* text;
    bool raised;
  } const cases[] = {
      {"one short line", "Ambassador", false},
      {"several lines no wider than 100 pixels", "Suspected double agent with the statue and the drink", false},
      {"raised", "Ambassador", true},
  };
  int short_bottom = -1;
  for (const auto& k : cases) {
    glClear(GL_COLOR_BUFFER_BIT);
    frontend::DrawObjectLabel(c, k.text, 1.0f, white, k.raised);
    const std::vector<int> box = LitBox(Screen());
    ASSERT_LE(box[0], box[2]) << k.what << ": drawn";
    std::string lines = k.text;
    float widest = 0;
    const int n = WrapTextToWidth(lines, 100, &ArialBoldFont16, &widest, nullptr);
    // Centred on the projected point, each line at most 100 pixels wide.
    EXPECT_NEAR((box[0] + box[2]) / 2.0f, at.x, 3) << k.what;
    EXPECT_LE(box[2] - box[0] + 1, 102) << k.what;
    EXPECT_LE(float(box[2] - box[0] + 1), widest + 2) << k.what;
    if (k.raised) {
      EXPECT_GT(box[1], short_bottom + 3) << k.what << ": higher than the plain label";
      continue;
    }
    // The last line sits on the projected point; the block grows upwards a line height a line.
    EXPECT_GE(float(box[1]), at.y) << k.what;
    EXPECT_LE(float(box[1]), at.y + ArialBoldFont16.GetHeight()) << k.what;
    EXPECT_GT(float(box[3]), at.y + float(n - 1) * lh) << k.what;
    EXPECT_LE(float(box[3]), at.y + float(n - 1) * lh + ArialBoldFont16.GetHeight() + 2) << k.what;
    if (n == 1) short_bottom = box[1];
    else EXPECT_GE(n, 3) << k.what;
  }

  // A head behind the camera, a null text or character: nothing.
  glClear(GL_COLOR_BUFFER_BIT);
  character::character_data* behind = MakeCharacter(Camera.Position - 3 * (Camera.Target - Camera.Position), 0);
  frontend::DrawObjectLabel(behind, "Behind", 1.0f, white, false);
  frontend::DrawObjectLabel(c, nullptr, 1.0f, white, false);
  frontend::DrawObjectLabel(nullptr, "Nobody", 1.0f, white, false);
  const std::vector<int> box = LitBox(Screen());
  EXPECT_LT(box[2], box[0]);
  EXPECT_EQ(glIsEnabled(GL_BLEND), GL_FALSE);
}

// The sniper's labels, in the larger font: a name wider than 100 pixels stays one line, and a
// longer label breaks between its words only.
TEST_F(HudMarkersTest, LabelsBreakAtSpacesOnly) {
  PartyCamera();
  character::character_data* c = MakeCharacter(vector_3(0, 0, 0), 0);
  const float white[3] = {1, 1, 1};
  GameMode = MODE_SNIPER;
  const morricklib::simple_font& f = ArialBoldFont20;
  ASSERT_GT(f.GetStringWidth("Ambassador"), 100.0f) << "the case needs a word wider than a line";
  struct {
    const char* text;
    int lines;
  } const cases[] = {{"Ambassador", 1}, {"The Ambassador", 2}, {"Ambassador of Moldovia", 2}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text);
    glClear(GL_COLOR_BUFFER_BIT);
    frontend::DrawObjectLabel(c, k.text, 1.0f, white, false);
    const std::vector<int> box = LitBox(Screen());
    ASSERT_LE(box[0], box[2]);
    // Each line as wide as its words: the widest is the long name whole.
    EXPECT_GE(float(box[2] - box[0] + 1), f.GetStringWidth("Ambassador") - 4);
    const float lh = std::round(0.9f * f.GetHeight());
    EXPECT_LE(float(box[3] - box[1] + 1), float(k.lines - 1) * lh + f.GetHeight() + 1);
    EXPECT_GT(float(box[3] - box[1] + 1), float(k.lines - 1) * lh);
  }
  GameMode = MODE_NONE;
}

TEST_F(HudMarkersTest, HeadlineNamesBothPlayersAtTheTopLeft) {
  struct {
    const char* what;
    const char* prefix;
    bool stats;
    const char* left;
    const char* right;
  } const texts[] = {
      {"plain", nullptr, false, "alice", "bob"},
      {"with a prefix", "Spy mode: ", false, "Spy mode: alice", "bob"},
      {"with wins", "Spy mode: ", true, "Spy mode: alice (5,10)", "bob (345,4257)"},
  };
  for (const auto& t : texts) {
    EXPECT_EQ(frontend::HeadlineLeftText(t.prefix, "alice", 5, 10, t.stats), t.left) << t.what;
    EXPECT_EQ(frontend::HeadlineRightText("bob", 345, 4257, t.stats), t.right) << t.what;
  }

  // Drawn in the window: the faked connection names "us" and "them"; without a connection the
  // names are empty and only the middle text is left, one "o" in from the edge.
  const float white[3] = {1, 1, 1};
  const morricklib::simple_font& font = FontTimes16Bold;
  int widths[2] = {0, 0};
  for (int connected = 1; connected >= 0; --connected) {
    network::FakeNetwork = connected != 0;
    glClear(GL_COLOR_BUFFER_BIT);
    frontend::DrawHeadline(font, white, white, nullptr, "playing");
    const std::vector<int> box = LitBox(Screen());
    ASSERT_LE(box[0], box[2]);
    EXPECT_GE(float(box[1]), float(TEST_GL_HEIGHT) - font.GetHeight() - 2) << connected;
    EXPECT_LE(box[3], TEST_GL_HEIGHT - 1) << connected;
    if (connected)
      EXPECT_LE(box[0], 3 + 2);
    else
      EXPECT_GE(float(box[0]), font.GetStringWidth("o") + 3 - 1);
    widths[connected] = box[2] - box[0];
  }
  network::FakeNetwork = false;
  EXPECT_GT(widths[1], widths[0]);
}

TEST_F(HudMarkersTest, SceneLightsFollowTheTableThroughTheModelview) {
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glTranslatef(1, 2, 3);
  frontend::SetupSceneLighting();
  const float s3 = 1 / std::sqrt(3.0f), s2 = 1 / std::sqrt(2.0f), n2 = 1 / std::sqrt(1.01f);
  struct {
    float diffuse[4];
    float position[4];  // in eye coordinates: directions are not moved, points are
  } const lights[5] = {
      {{1, 0.9f, 0.9f, 1}, {s3, s3, s3, 0}},
      {{0.68f, 0.72f, 0.75f, 1}, {0, -s2, s2, 0}},
      {{0.68f, 0.72f, 0.75f, 1}, {0, 0.1f * n2, -n2, 0}},
      {{0.55f, 0.52f, 0.42f, 1}, {-n2, 0.1f * n2, 0, 0}},
      {{0.6f, 0.8f, 0.95f, 1}, {21, 22, 15, 1}},
  };
  for (int i = 0; i < 5; ++i) {
    const GLenum light = GLenum(GL_LIGHT0 + i);
    EXPECT_TRUE(glIsEnabled(light)) << i;
    float v[4];
    glGetLightfv(light, GL_DIFFUSE, v);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(v[k], lights[i].diffuse[k], 1e-5f) << i;
    glGetLightfv(light, GL_POSITION, v);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(v[k], lights[i].position[k], 1e-4f) << i;
    glGetLightfv(light, GL_AMBIENT, v);
    EXPECT_EQ(v[0] + v[1] + v[2], 0.0f) << i;
    glGetLightfv(light, GL_SPECULAR, v);
    EXPECT_EQ(v[0] + v[1] + v[2], 0.0f) << i;
  }
  float ambient[4];
  glGetFloatv(GL_LIGHT_MODEL_AMBIENT, ambient);
  EXPECT_EQ(ambient[0] + ambient[1] + ambient[2], 0.0f);
  EXPECT_TRUE(glIsEnabled(GL_COLOR_MATERIAL));
  EXPECT_FALSE(glIsEnabled(GL_LIGHTING)) << "left to the caller";
  for (int i = 0; i < 5; ++i) glDisable(GLenum(GL_LIGHT0 + i));
  glDisable(GL_COLOR_MATERIAL);
}

}  // namespace
