// The results screen drawn in a real context: a long timeline scrolls with the wheel, the keys and
// within its range, even in a tiny window; the rows' icons, the portraits of the spy, the shot
// character and the marked characters stand where they belong; a full screen is kept as a
// picture in the build folder.
#include <GL/gl.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "base/assert.h"
#include "base/camera.h"
#include "base/gamepad.h"
#include "base/gl/gl_utils.h"
#include "frontend/match_choosers.h"
#include "frontend/match_menu.h"
#include "frontend/results.h"
#include "frontend_fixture.h"
#include "lobby_fixture.h"
#include "match/match_play.h"
#include "match/round_events.h"
#include "match/round_timeline.h"
#include "object/object_manager.h"
#include "object/subsystems/character_data/character_data.h"
#include "platform/keys.h"
#include "property/property.h"
#include "shell/game_init.h"
#include "support/test_fixture.h"
#include "world/level.h"
#include "world/object_desc.h"

namespace {

using rgb = std::array<int, 3>;

class ResultsTest : public FrontEndTest {
 protected:
  void SetUp() override {
    FrontEndTest::SetUp();
    LucidaFont25.Init(25, "Lucida Console", false, false);
    InitializeRoundEvents();
    saved_duration = OriginalMatchDuration;
    OriginalMatchDuration = 120;
    RoundTimeline.clear();
    for (int i = 0; i < 30; ++i)
      RoundTimeline.emplace_back(float(4 * i), StringToFourCC(i == 10 ? "ChT" : i % 2 ? "Chw" : "BrP"), 0, 0);
    VisibleRoundEventCount = 30;
    frontend::TimelineScroll = 0;
    frontend::TimelineScrollTimer = 0;
    Camera.MousePosition = {-100, -100};
  }
  void TearDown() override {
    SetVirtualKeyState(platform::VK_DOWN, false);
    RoundTimeline.clear();
    VisibleRoundEventCount = 0;
    OriginalMatchDuration = saved_duration;
    frontend::TimelineScroll = 0;
    frontend::TimelineScrollTimer = 0;
    frontend::MatchTally = {};
    SpyID = 0;
    CharacterSniped = nullptr;
    Level = nullptr;
    for (object_system::object* o : objects) object_system::DestroyObject(o);
    if (!textures.empty()) glDeleteTextures(GLsizei(textures.size()), textures.data());
    WindowWidth = TEST_GL_WIDTH;
    WindowHeight = TEST_GL_HEIGHT;
    FrontEndTest::TearDown();
  }

  // A managed character whose portrait is one plain colour.
  character::character_data* Character(rgb colour, int marked_mode = 0) {
    object_system::object* o = object_system::CreateObject(true);
    o->Type = object_types::CHARACTER;
    objects.push_back(o);
    auto* c = new character::character_data(o);
    c->marked_mode = marked_mode;
    c->portrait_texid = Texture(colour);
    return c;
  }
  object_system::object* Bookcase(float r, float g, float b) {
    property* p = CreateProperty(SubGroupProp, "bookcase", nullptr, false, nullptr);
    SetPropertyVector3(FindOrCreateSubPropertyByName(p, Vector3Prop, "bookcase|color"), vector_3(r, g, b));
    object_system::object* o = object_system::CreateObject(true, p);
    o->Type = object_types::BOOKCASE;
    objects.push_back(o);
    return o;
  }
  uint32_t Texture(rgb colour) {
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    std::vector<uint8_t> pixels;
    for (int i = 0; i < 16; ++i) pixels.insert(pixels.end(), {uint8_t(colour[0]), uint8_t(colour[1]), uint8_t(colour[2]), 255});
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    textures.push_back(t);
    return t;
  }
  static void Clear() {
    glClearColor(0.1f, 0.1f, 0.12f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
  static rgb Pixel(float x, float y) {
    const std::vector<uint8_t> p = ReadPixelsRGBA(int(std::floor(x)), int(std::floor(y)), 1, 1);
    return {p[0], p[1], p[2]};
  }
  // Pixels of exactly this colour in a box, bottom left corner included.
  static int Count(rgb colour, int x0, int y0, int x1, int y1) {
    const std::vector<uint8_t> p = ReadPixelsRGBA(x0, y0, x1 - x0, y1 - y0);
    int n = 0;
    for (size_t i = 0; i + 3 < p.size(); i += 4)
      if (p[i] == colour[0] && p[i + 1] == colour[1] && p[i + 2] == colour[2]) ++n;
    return n;
  }

  float saved_duration = 0;
  std::vector<object_system::object*> objects;
  std::vector<GLuint> textures;
};

const rgb kBackground = {26, 26, 31};

std::vector<std::string> raised;
void RecordAssert(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  raised.push_back(text);
}

TEST_F(ResultsTest, TimelineScrollsWithinItsEvents) {
  Clear();
  frontend::Tick_CommonResults(0.02f, "Spy Shot");
  SaveScreenshot((BinaryDir() + "/results_screen.png").c_str(), 0, 0, WindowWidth, WindowHeight, false);
  EXPECT_EQ(frontend::TimelineScroll, 0u);
  // Far past the end: the scroll stops where the last event is on the last row.
  for (int i = 0; i < 40; ++i) {
    MouseWheelDelta = -1;
    frontend::Tick_CommonResults(0.02f, "Spy Shot");
  }
  MouseWheelDelta = 0;
  EXPECT_GT(frontend::TimelineScroll, 0u);
  EXPECT_LT(frontend::TimelineScroll, 30u);
  const uint32_t last = frontend::TimelineScroll;
  MouseWheelDelta = 2;
  frontend::Tick_CommonResults(0.02f, "Spy Shot");
  EXPECT_EQ(frontend::TimelineScroll, last - 2);
  // Everything fits again: back to the top.
  VisibleRoundEventCount = 1;
  RoundTimeline.resize(1);
  frontend::Tick_CommonResults(0.02f, "Spy Shot");
  EXPECT_EQ(frontend::TimelineScroll, 0u);
}

TEST_F(ResultsTest, TinyWindowScrollsToTheLastEventAndNoFurther) {
  // No row fits between the header and the bottom: one row is still shown.
  WindowHeight = 40;
  MouseWheelDelta = -100;
  frontend::Tick_CommonResults(0.02f, "Spy Shot");
  EXPECT_EQ(frontend::TimelineScroll, 29u);
  frontend::Tick_CommonResults(0.02f, "Spy Shot");
  EXPECT_EQ(frontend::TimelineScroll, 29u);
  MouseWheelDelta = 100;
  frontend::Tick_CommonResults(0.02f, "Spy Shot");
  EXPECT_EQ(frontend::TimelineScroll, 0u);
}

TEST_F(ResultsTest, HeldDownScrollsOneRowEachRepeat) {
  SetVirtualKeyState(platform::VK_DOWN, true);
  std::vector<uint32_t> seen;
  for (int i = 0; i < 6; ++i) {
    frontend::Tick_CommonResults(0.1f, "Spy Shot");
    seen.push_back(frontend::TimelineScroll);
  }
  EXPECT_EQ(seen, (std::vector<uint32_t>{0, 1, 1, 2, 2, 3}));
  // Text input takes the keys.
  IsTypingString = 1;
  for (int i = 0; i < 4; ++i) frontend::Tick_CommonResults(0.1f, "Spy Shot");
  EXPECT_EQ(frontend::TimelineScroll, 3u);
  SetVirtualKeyState(platform::VK_DOWN, false);

  // The active pad's d-pad, up.
  ActiveInputDevice = GAMEPAD_ACTIVE;
  const int32_t pad = Joysticks.active_pad;
  Joysticks.active_pad = 1;
  Joysticks.current[1].dpad_y = 1;
  frontend::Tick_CommonResults(0.2f, "Spy Shot");
  EXPECT_EQ(frontend::TimelineScroll, 2u);
  Joysticks.current[1] = {};
  Joysticks.active_pad = pad;
}

TEST_F(ResultsTest, RowIconsFollowTheText) {
  const rgb red = {255, 0, 0};
  character::character_data* guest = Character(red);
  const object_system::object* bookcase = Bookcase(0, 1, 0);
  const morricklib::simple_font& font = FontTimes20Bold;
  const frontend::timeline_layout layout(font, 10, 60, 120);
  const float white[3] = {1, 1, 1}, y = 100, h = font.GetHeight(), d = float(font.Descent), a = h - d;
  const float x = 120 + font.GetStringWidth("ab") + 10;

  const auto draw = [&](uint32_t id1, uint32_t id2, bool highlight) {
    Clear();
    PushOrthoPixels(false);
    glDisable(GL_DEPTH_TEST);
    layout.DrawRow(y, "Spy", 75, "ab", id1, id2, white, white, highlight);
    PopOrthoPixels();
  };

  draw(guest->Object->ID, bookcase->ID, false);
  EXPECT_EQ(Pixel(x + h / 2, y + h / 2), red);
  EXPECT_EQ(Pixel(x + h + 2 + a / 2, y + d + a / 2), (rgb{0, 255, 0}));
  EXPECT_EQ(Pixel(x + h + 2 + a + 3, y + d + a / 2), kBackground);
  // No yellow box without highlight, past the icons.
  const float box_right = 120 + font.GetStringWidth("ab") + 1 + 2 * (10 + h);
  EXPECT_EQ(Pixel(box_right - 2, y + h / 2), kBackground);

  // An object that does not exist takes no room.
  draw(987654, bookcase->ID, true);
  EXPECT_EQ(Pixel(x + a / 2, y + d + a / 2), (rgb{0, 255, 0}));
  // The highlight box reaches one icon room further per id, blended yellow.
  draw(guest->Object->ID, bookcase->ID, true);
  const rgb box = Pixel(box_right - 2, y + h / 2);
  EXPECT_GT(box[0], 80);
  EXPECT_GT(box[1], 80);
  EXPECT_LT(box[2], 40);
  EXPECT_EQ(Pixel(box_right + 2, y + h / 2), kBackground);

  // Hovered: three times larger, from one icon size left of the small one.
  EXPECT_EQ(Pixel(x - h / 2, y + 2 * h), kBackground);
  Camera.MousePosition = {x + h, y};  // the far corner still counts
  draw(guest->Object->ID, 0, false);
  EXPECT_EQ(Pixel(x - h / 2, y + 2 * h), red);
  EXPECT_EQ(Pixel(x + 2 * h - 1, y + 3 * h - 1), red);
  EXPECT_EQ(Pixel(x + 2 * h + 1, y + h / 2), kBackground);
  Camera.MousePosition = {x + h + 1, y};
  draw(guest->Object->ID, 0, false);
  EXPECT_EQ(Pixel(x - h / 2, y + 2 * h), kBackground);

  // A character object without character data is reported and still takes its room.
  object_system::object* hollow = object_system::CreateObject(true);
  hollow->Type = object_types::CHARACTER;
  objects.push_back(hollow);
  const int enabled = AssertsEnabled, no_dialog = AssertNoDialog, auto_ignore = AssertAutoIgnore;
  AssertsEnabled = AssertNoDialog = 1;
  AssertAutoIgnore = 0;
  AssertHook = &RecordAssert;
  raised.clear();
  draw(hollow->ID, bookcase->ID, false);
  AssertHook = nullptr;
  AssertsEnabled = enabled, AssertNoDialog = no_dialog, AssertAutoIgnore = auto_ignore;
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_NE(raised[0].find("cd"), std::string::npos) << raised[0];
  EXPECT_EQ(Pixel(x + h / 2, y + h / 2), kBackground);
  EXPECT_EQ(Pixel(x + h + 2 + a / 2, y + d + a / 2), (rgb{0, 255, 0}));
}

// The replay prompt stands under the level line only while the lobby is not in a game.
class ResultsPromptTest : public LobbyClientFixtureT<ResultsTest> {};

TEST_F(ResultsPromptTest, OnlyWhileTheLobbyIsNotInAGame) {
  const auto prompt_pixels = [] {
    Clear();
    frontend::Tick_CommonResults(0, "Spy Shot");
    // Between the level line's cell and the red line under the prompt.
    const float y = float(WindowHeight) - FontLucida40.GetHeight() - 13 - 1.2f * FontLucida18.GetHeight() - 8 -
                    1.1f * FontLucida18.GetHeight() - FontLucida18.GetHeight();
    return Count({178, 178, 178}, WindowWidth / 4, int(y), 3 * WindowWidth / 4, int(y + FontLucida16Bold.GetHeight()));
  };
  lobby::client = nullptr;
  EXPECT_EQ(prompt_pixels(), 0);
  lobby::client = c_.get();
  InLobby();
  EXPECT_GT(prompt_pixels(), 30);
  c_->State = lobby::IN_GAME;
  EXPECT_EQ(prompt_pixels(), 0);
}

// A whole screen at 1280 x 720: spy, shot character, six highlighted and two lowlighted guests, a
// tally after a few games and a timeline longer than the screen with portraits and a bookcase.
class ResultsFullScreen : public ResultsTest {
 protected:
  void SetUp() override {
    ResultsTest::SetUp();
    WindowWidth = 1280;
    WindowHeight = 720;
    spy = Character({40, 200, 220});
    spy->is_cast = true;
    SpyID = spy->Object->ID;
    CharacterSniped = Character({230, 120, 30});
    const int modes[] = {3, -1, 6, 1, 5, 0, -2, 4, 2};
    for (int i = 0; i < 9; ++i) {
      const int m = modes[i];
      marked[m] = Character({m > 0 ? 120 + 20 * m : 60, 60 + 15 * i, m < 0 ? 200 + 20 * m : 90}, m);
    }
    const object_system::object* bookcase = Bookcase(0.6f, 0.3f, 0.1f);
    for (size_t i = 0; i < RoundTimeline.size(); ++i) {
      RoundTimeline[i].ObjectID = i % 3 == 0 ? SpyID : marked[int(i % 7) - 2]->Object->ID;
      if (i % 4 == 1) RoundTimeline[i].SecondaryObjectID = bookcase->ID;
      if (i % 5 == 2) RoundTimeline[i].SecondaryObjectID = CharacterSniped->Object->ID;
    }
    frontend::MatchTally.SpyMissionWins = 2;
    frontend::MatchTally.SpyShotBySniper = 1;
    frontend::MatchTally.SniperShotSpy = 1;
    frontend::MatchTally.SniperSpyTimeouts = 1;
    property* tree = CreateProperty(SubGroupProp, "level", nullptr, false, nullptr);
    SetPropertyString(FindOrCreateSubPropertyByName(tree, StringProp, "Name"), "Ballroom");
    level_ = std::make_unique<level>(tree);
    level_->GameTypes.push_back({});
    level_->GameTypes.back().Text = "Any 4 of 7";
    level_->ActiveGameTypeIndex = 0;
    Level = level_.get();
  }

  // The centre of a portrait hung from window fractions.
  rgb PortraitCentre(float xf, float yf, float sf) const {
    const float s = float((WindowWidth + WindowHeight) / 2) * sf;
    return Pixel(xf * float(WindowWidth) + s / 2, yf * float(WindowHeight) - s / 2);
  }
  static rgb Colour(const character::character_data* c) {
    GLint w = 0;
    glBindTexture(GL_TEXTURE_2D, c->portrait_texid);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    std::vector<uint8_t> p(size_t(w) * size_t(w) * 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
    return {p[0], p[1], p[2]};
  }
  // Pixels of the scroll triangles' grey in the band beside the timeline's text column, above
  // and below the window's middle.
  std::array<int, 2> Triangles() const {
    const morricklib::simple_font& f = FontTimes20Bold;
    const float text_x = 0.38f * float(WindowWidth) + 15 + f.GetStringWidth("Sniper") + 10 +
                         f.GetStringWidth("00:00.0") + 10;
    const float a = f.GetHeight() - float(f.Descent);
    const int x0 = int(text_x + a + 3) - 1, x1 = int(text_x + 3 * a + 3) + 2;
    const rgb grey = {204, 204, 204};
    return {Count(grey, x0, WindowHeight / 2, x1, WindowHeight), Count(grey, x0, 0, x1, WindowHeight / 2)};
  }

  character::character_data* spy = nullptr;
  std::map<int, character::character_data*> marked;
  std::unique_ptr<level> level_;
};

TEST_F(ResultsFullScreen, PortraitsTallyAndTimeline) {
  OffscreenPicture picture(WindowWidth, WindowHeight);
  ASSERT_TRUE(picture.ok());
  Clear();
  frontend::Tick_CommonResults(0.02f, "You shot the spy!");
  SaveScreenshot((BinaryDir() + "/results_full_screen.png").c_str(), 0, 0, WindowWidth, WindowHeight, false);

  EXPECT_EQ(PortraitCentre(0.02f, 0.58f, 0.15f), Colour(spy));
  EXPECT_EQ(PortraitCentre(0.21f, 0.58f, 0.15f), Colour(CharacterSniped));
  // The spy's green strip along the bottom edge.
  const float s = float((WindowWidth + WindowHeight) / 2) * 0.15f;
  EXPECT_EQ(Pixel(0.02f * float(WindowWidth) + s / 2, 0.58f * float(WindowHeight) - s + 2), (rgb{0, 255, 0}));

  // The four most suspicious, then the least suspicious leftmost; the unmarked keep their slots empty.
  const int high[] = {6, 5, 4, 3};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(PortraitCentre(0.02f + 0.09f * float(i), 0.3f, 0.08f), Colour(marked[high[i]])) << i;
  EXPECT_EQ(PortraitCentre(0.02f, 0.15f, 0.08f), Colour(marked[-2]));
  EXPECT_EQ(PortraitCentre(0.11f, 0.15f, 0.08f), Colour(marked[-1]));
  EXPECT_EQ(PortraitCentre(0.20f, 0.15f, 0.08f), kBackground);

  // 30 events, fewer rows: only the down triangle at the top of the list.
  std::array<int, 2> t = Triangles();
  EXPECT_EQ(t[0], 0);
  EXPECT_GT(t[1], 10);
  MouseWheelDelta = -2;
  Clear();
  frontend::Tick_CommonResults(0.02f, "You shot the spy!");
  EXPECT_EQ(frontend::TimelineScroll, 2u);
  SaveScreenshot((BinaryDir() + "/results_full_screen_scrolled.png").c_str(), 0, 0, WindowWidth, WindowHeight, false);
  t = Triangles();
  EXPECT_GT(t[0], 10);
  EXPECT_GT(t[1], 10);
  MouseWheelDelta = -50;
  Clear();
  frontend::Tick_CommonResults(0.02f, "You shot the spy!");
  t = Triangles();
  EXPECT_GT(t[0], 10);
  EXPECT_EQ(t[1], 0);
}

// Each role's tally line breaks after a comma, as the one line of the match menu reads: the comma
// of "Timeouts 0," and of "Shot Civilian 0," stands at the end of the first line. The 2-D screen
// leaves the depth test and lighting on for the world of the next frame.
TEST_F(ResultsFullScreen, TheTallyKeepsItsCommasWhereItBreaks) {
  OffscreenPicture picture(WindowWidth, WindowHeight);
  ASSERT_TRUE(picture.ok());
  Clear();
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_LIGHTING);
  frontend::Tick_CommonResults(0.02f, "You shot the spy!");
  EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
  EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
  glDisable(GL_LIGHTING);

  // The tally's lines in the left column, top down, between the header's line and the portraits.
  const int x1 = int(0.38f * float(WindowWidth)), top = WindowHeight - 140, bottom = int(0.6f * float(WindowHeight));
  const std::vector<uint8_t> p = ReadPixelsRGBA(0, bottom, x1, top - bottom);
  auto ink = [&](int x, int row) {
    const uint8_t* q = &p[(size_t(row) * size_t(x1) + size_t(x)) * 4];
    return q[0] > 100 && q[0] == q[1] && q[1] == q[2];
  };
  struct band {
    int first, last, right;
  };
  std::vector<band> lines;
  bool in = false;
  for (int row = top - bottom - 1; row >= 0; --row) {
    int right = -1;
    for (int x = 0; x < x1; ++x)
      if (ink(x, row)) right = x;
    if (right < 0) {
      in = false;
      continue;
    }
    if (!in) lines.push_back({row, row, right});
    in = true;
    lines.back().last = row;
    lines.back().right = std::max(lines.back().right, right);
  }
  // Match results, two lines as spy, two as sniper (then the portraits' labels).
  ASSERT_GE(lines.size(), 5u);
  const morricklib::simple_font& f = FontTimes16Bold;
  const float x0 = 0.02f * float(WindowWidth), ws = f.GetStringWidth("As Spy:"), wn = f.GetStringWidth("As Sniper:");
  struct {
    size_t line;
    float x;
    const char* without_comma;
  } const breaks[] = {{1, x0 + wn - ws, "As Spy: 2 (Mission Wins 2, Timeouts 0"},
                      {3, x0, "As Sniper: 2 (Shot Spy 1, Shot Civilian 0"}};
  for (const auto& b : breaks) {
    SCOPED_TRACE(b.without_comma);
    // The last digit's ink ends inside its advance; a comma's reaches past it.
    EXPECT_GT(lines[b.line].right, int(b.x + f.GetStringWidth(b.without_comma))) << "no comma after the last count";
  }
}

TEST_F(ResultsFullScreen, NobodyMarked) {
  for (auto& [mode, c] : marked) c->marked_mode = 0;
  OffscreenPicture picture(WindowWidth, WindowHeight);
  ASSERT_TRUE(picture.ok());
  Clear();
  frontend::Tick_CommonResults(0.02f, "Spy Shot");
  // "None!" under both labels, in the plain grey, where the first portrait would hang.
  const rgb grey = {178, 178, 178};
  const int w = int(FontLucida18.GetStringWidth("None!")), h = int(FontLucida18.GetHeight());
  for (const float yf : {0.24f, 0.09f}) {
    const int x = int(0.04f * float(WindowWidth)), y = int(yf * float(WindowHeight));
    EXPECT_GT(Count(grey, x, y, x + w, y + h), 10) << yf;
  }
  EXPECT_EQ(PortraitCentre(0.11f, 0.3f, 0.08f), kBackground);
  EXPECT_EQ(PortraitCentre(0.11f, 0.15f, 0.08f), kBackground);
}

}  // namespace

// The match's results states tick before the frame draws the party, which would cover the screen:
// it is drawn once the party is down, once per request, and not at all once its state is left.
TEST_F(ResultsTest, MatchResultsAreDrawnOverThePartyWhileTheirStateLasts) {
  const rgb party = {255, 0, 0};
  const auto draw_party = [] {
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  };
  const auto covered = [&] { return TEST_GL_WIDTH * TEST_GL_HEIGHT - Count(party, 0, 0, TEST_GL_WIDTH, TEST_GL_HEIGHT); };
  GameState = SNIPER_CLIENT_RESULTS;
  frontend::DeferCommonResults(1.0f / 60, "You ran out of time.");
  draw_party();
  frontend::DrawDeferredResults();
  EXPECT_GT(covered(), TEST_GL_WIDTH * TEST_GL_HEIGHT / 4);

  // Asked once, drawn once.
  draw_party();
  frontend::DrawDeferredResults();
  EXPECT_EQ(covered(), 0);

  // The state left between the tick and the drawing.
  frontend::DeferCommonResults(1.0f / 60, "You ran out of time.");
  GameState = MATCH_MENU;
  draw_party();
  frontend::DrawDeferredResults();
  EXPECT_EQ(covered(), 0);
}
