// What the sniper's machine draws over its screens, read back from a real GL context at the
// window sizes the game opens with: the chosen game's panel, dark on the menus' beige, with the
// level's map under its first line (smaller where a deep level would push the panel into the
// set-up's progress line) and the missions not chosen struck through, the "Accept Game
// Settings?" chooser drawn after the panel and clear of it, and the playing overlay of the
// character markers' switch.
#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/camera.h"
#include "frontend/frontend_fixture.h"
#include "frontend/hud.h"
#include "frontend/match_choosers.h"
#include "match/match_play.h"
#include "match/peer_link.h"
#include "match/sniper_client.h"
#include "match/spy_server.h"
#include "property/property.h"
#include "situation/registry.h"
#include "world/level.h"
#include "world/render.h"
#include "world/world_services.h"

namespace {

// The picture of a window of w x h pixels, rows from the bottom.
struct picture {
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;
  const uint8_t* At(int x, int y) const { return &rgba[(size_t(y) * size_t(w) + size_t(x)) * 4]; }
  template <typename F>
  int Count(int x0, int y0, int x1, int y1, F f) const {
    int n = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, h); ++y)
      for (int x = std::max(x0, 0); x < std::min(x1, w); ++x) n += f(At(x, y)) ? 1 : 0;
    return n;
  }
};

bool Near(const uint8_t* p, int r, int g, int b, int tolerance = 3) {
  return std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance && std::abs(p[2] - b) <= tolerance;
}
bool White(const uint8_t* p) { return p[0] == 255 && p[1] == 255 && p[2] == 255; }
bool Black(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 0; }
bool Beige(const uint8_t* p) { return Near(p, 217, 217, 191, 2); }
bool PreviewGreen(const uint8_t* p) { return Near(p, 20, 200, 60); }

// The contrast of two colours of 8 bits a channel, as the sRGB relative luminance gives it.
double Luminance(const uint8_t* p) {
  double l = 0;
  const double weight[3] = {0.2126, 0.7152, 0.0722};
  for (int c = 0; c < 3; ++c) {
    const double v = p[c] / 255.0;
    l += weight[c] * (v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
  }
  return l;
}
double Contrast(const uint8_t* a, const uint8_t* b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

class SniperOverlaysTest : public FrontEndTest {
 protected:
  static void SetUpTestSuite() { situations::InitAllSituations(); }
  void SetUp() override {
    FrontEndTest::SetUp();
    frontend::InstallMatchChoosers();
    frontend::InstallHud();
    frontend::MatchScriptLoaded = false;
    network::FakeNetwork = true;
    property* tree = CreateProperty(SubGroupProp, "level", nullptr, false, nullptr);
    SetSubPropertyString(tree, "Name", "Parlour");
    level_ = new level(tree);
    level_->NumPartygoers = 7;
    game_type_entry known;
    known.Type = game_types::KNOWN;
    known.Parameter1 = 2;
    known.Text = "Complete 2 Known Missions";
    level_->GameTypes.push_back(known);
    level_->ActiveGameTypeIndex = 0;
    // The chooser's picture of the level: one green, 1.6 times as wide as high.
    glGenTextures(1, &preview_);
    glBindTexture(GL_TEXTURE_2D, preview_);
    std::vector<uint8_t> green(160 * 100 * 3, 0);
    for (size_t i = 0; i < green.size(); i += 3) green[i] = 20, green[i + 1] = 200, green[i + 2] = 60;
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 160, 100, 0, GL_RGB, GL_UNSIGNED_BYTE, green.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    level_->PreviewTexture = preview_;
    level_->PreviewAspect = 1.6f;
    // The level's map, twice as wide as deep: its west half open floor, its east half blocked.
    level_->MapImage.Init(40, 20, 4, true);
    level_->MapImage.top_down = false;
    for (uint32_t y = 0; y < 20; ++y)
      for (uint32_t x = 0; x < 40; ++x)
        for (uint32_t c = 0; c < 3; ++c) level_->MapImage.Pixel(x, y, c, false) = x < 20 ? 0xFF : 0x00;
    level_->MapWidth = 40 * CELL_SIZE;
    level_->MapHeight = 20 * CELL_SIZE;
    saved_level_ = Level;
    Level = level_;
    saved_game_type_ = GameType;
    GameType = game_types::KNOWN;
    // Five of the seven missions chosen, the last two offered only.
    for (uint32_t i = 0; i < situations::NumMissions; ++i) {
      situations::situation* m = situations::Missions[i];
      m->available = 1;
      m->selected = m->enabled = i < 5 ? 1 : 0;
    }
    PeerGameState = SPY_SERVER_SYNCING;
  }
  void TearDown() override {
    for (uint32_t i = 0; i < situations::NumMissions; ++i)
      situations::Missions[i]->available = situations::Missions[i]->selected = situations::Missions[i]->enabled = 0;
    PeerGameState = 0;
    Level = saved_level_;
    GameType = saved_game_type_;
    delete level_;
    glDeleteTextures(1, &preview_);
    network::FakeNetwork = false;
    FrontEnd = {};
    CharacterMarkersOn = 1;
    ChooserType = CHOOSER_NONE;
    FrontEndTest::TearDown();
  }
  static picture Read(const OffscreenPicture& p, int w, int h) { return {w, h, p.Read()}; }
  // Where the accepting screen puts the panel's first line.
  static float PanelTop(int h) { return 0.8f * float(h) - 2 * TimesBoldFont24.GetHeight(); }

  level* level_ = nullptr;
  level* saved_level_ = nullptr;
  uint32_t saved_game_type_ = 0;
  GLuint preview_ = 0;
};

TEST_F(SniperOverlaysTest, PanelShowsTheMapUnderTheLevelAndStrikesTheMissionsNotChosen) {
  const int w = 1280, h = 720;
  OffscreenPicture offscreen(w, h);
  ASSERT_TRUE(offscreen.ok());
  WindowWidth = w;
  WindowHeight = h;
  glClearColor(0.85f, 0.85f, 0.75f, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  const float top = PanelTop(h);
  DisplaySelectedGameInfo(0, top, true);
  const picture p = Read(offscreen, w, h);

  // The map: 300 pixels wide, 300 / 2 high as the level is twice as wide as deep, centred, its
  // top edge where the level's line ends; open floor light in the west, blocked dark in the east.
  // The chooser's picture of the level is not shown.
  const int x0 = w / 2 - 150, x1 = w / 2 + 150, y1 = int(top), y0 = int(top - 150);
  const int half = (w / 2 - 6 - x0) * (y1 - y0 - 2);  // each half, short of its edges and the blend between
  EXPECT_GE(p.Count(x0 + 1, y0 + 1, w / 2 - 5, y1 - 1, White), 0.97 * half) << "no open floor";
  EXPECT_GE(p.Count(w / 2 + 5, y0 + 1, x1 - 1, y1 - 1, Black), 0.97 * half) << "no walls";
  EXPECT_EQ(p.Count(x0 - 2, 0, x1 + 2, y0 - 2, White), 0) << "the map runs below its height";
  EXPECT_EQ(p.Count(0, 0, w, h, PreviewGreen), 0) << "the chooser's picture instead of the map";

  // Each line of the panel below the map with its longest run of the strike's grey: the two
  // missions not chosen are crossed from 5 pixels before their text to 5 after it, the others not.
  const float line = TimesBoldFont24.GetHeight();
  float y = top - 150 - 1.2f * line - 1.5f * line - line;  // the first mission's line
  for (uint32_t i = 0; i < situations::NumMissions; ++i, y -= line) {
    situations::situation* m = situations::Missions[i];
    const float width = TimesBoldFont24.GetStringWidth(m->GetName(true));
    int longest = 0;
    for (int row = int(y); row < int(y + line); ++row) {
      int run = 0;
      for (int x = 0; x < w; ++x) {
        run = Near(p.At(x, row), 128, 128, 128, 2) ? run + 1 : 0;
        longest = std::max(longest, run);
      }
    }
    if (m->selected) {
      EXPECT_LT(longest, int(width) / 2) << m->GetName(true);
    } else {
      EXPECT_NEAR(longest, width + 10, 2) << m->GetName(true);
    }
  }
}

// A level as deep as it is wide would take a map 300 pixels high: under it the game type, the
// heading and the seven missions would run down into the set-up's progress line in a 1280 x 720
// window. The map is shown smaller there, still square, and every pixel of the progress line's
// band is what the line shows alone.
TEST_F(SniperOverlaysTest, ADeepLevelsMapLeavesTheProgressLineClear) {
  const int w = 1280, h = 720;
  OffscreenPicture offscreen(w, h);
  ASSERT_TRUE(offscreen.ok());
  WindowWidth = w;
  WindowHeight = h;
  level_->MapWidth = level_->MapHeight = 20 * CELL_SIZE;
  level_->MapImage.Init(20, 20, 4, true);
  level_->MapImage.top_down = false;
  for (uint8_t& v : level_->MapImage.pixels) v = 0xFF;  // all open floor, white
  auto frame = [&](bool panel) {
    glClearColor(0.85f, 0.85f, 0.75f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (panel) DisplaySelectedGameInfo(0, PanelTop(h), true);
    DrawSetupProgress(0, SPY_SERVER_CHOOSE_SELECTED_MISSIONS);  // no step pulses
    return Read(offscreen, w, h);
  };
  const picture alone = frame(false), both = frame(true);
  const int fh = int(LucidaFont18.GetHeight()), line = h / 10 - 2 * fh;
  int differ = 0;
  for (int y = std::max(line - 4, 0); y < line + fh + 4; ++y)
    for (int x = 0; x < w; ++x) differ += std::equal(alone.At(x, y), alone.At(x, y) + 3, both.At(x, y)) ? 0 : 1;
  EXPECT_EQ(differ, 0) << "the panel runs into the progress line";
  EXPECT_GE(SelectedGameInfoExtent.bottom, float(h / 10));
  // The map's white square under the first line.
  int left = w, right = -1, bottom = h, top = -1;
  for (int y = 0; y < int(PanelTop(h)) + 2; ++y)
    for (int x = 0; x < w; ++x)
      if (White(both.At(x, y))) {
        left = std::min(left, x), right = std::max(right, x);
        bottom = std::min(bottom, y), top = std::max(top, y);
      }
  ASSERT_GT(right, left);
  EXPECT_LT(right - left, 290) << "the map is not shown smaller";
  EXPECT_GT(right - left, 100);
  EXPECT_NEAR(right - left, top - bottom, 3) << "the map is not square";
}

// On the menus' beige every line of the panel but the struck-out missions reads at 4.5 : 1 or
// better, chosen and dimmed missions alike, as the choosers' text does.
TEST_F(SniperOverlaysTest, PanelTextReadsOnTheMenuBackground) {
  const int w = 1280, h = 720;
  OffscreenPicture offscreen(w, h);
  ASSERT_TRUE(offscreen.ok());
  WindowWidth = w;
  WindowHeight = h;
  GameType = game_types::PICK;
  situations::Missions[1]->enabled = 0;  // chosen, not picked: drawn dimmed in the final panel
  const uint8_t beige[3] = {217, 217, 191};
  for (const bool final : {false, true}) {
    SCOPED_TRACE(final ? "final" : "while the spy chooses");
    glClearColor(0.85f, 0.85f, 0.75f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    DisplaySelectedGameInfo(0, PanelTop(h), final);
    const picture p = Read(offscreen, w, h);
    const panel_extent& e = SelectedGameInfoExtent;
    ASSERT_FALSE(e.empty);
    const float map_bottom = PanelTop(h) - 150;
    int text = 0, faint = 0;
    for (int y = int(e.bottom); y < int(e.top); ++y)
      for (int x = int(e.left); x < int(e.right); ++x) {
        const uint8_t* c = p.At(x, y);
        if (Beige(c) || (y <= int(PanelTop(h)) + 1 && y >= int(map_bottom) - 1)) continue;  // the map's own
        if (Near(c, 128, 128, 128, 1)) continue;                                     // struck out
        ++text;
        faint += Contrast(c, beige) < 4.5 ? 1 : 0;
      }
    EXPECT_GT(text, 3000);
    EXPECT_EQ(faint, 0) << "of " << text << " pixels of text";
  }
}

// At each size the panel is drawn first and the chooser after it; the chooser stands beside the
// panel, and every pixel the panel shows alone (its text and its map) is still there under the
// question.
TEST_F(SniperOverlaysTest, AcceptChooserStandsClearOfThePanel) {
  const struct {
    int w, h;
  } sizes[] = {{1280, 720}, {1240, 720}, {1024, 600}, {1920, 1080}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    OffscreenPicture offscreen(s.w, s.h);
    ASSERT_TRUE(offscreen.ok());
    WindowWidth = s.w;
    WindowHeight = s.h;
    Camera.MousePosition = morricklib::vector_2(0, 0);
    glClearColor(0.85f, 0.85f, 0.75f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    DisplaySelectedGameInfo(0, PanelTop(s.h), false);
    const picture alone = Read(offscreen, s.w, s.h);

    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    GameState = SNIPER_CLIENT_ACCEPTING;
    ChooserIndex = 1;
    ChooserChosen = 0;
    Tick_SNIPER_CLIENT_ACCEPTING(0);
    const picture asked = Read(offscreen, s.w, s.h);
    ASSERT_EQ(GameState, uint32_t(SNIPER_CLIENT_ACCEPTING));

    const frontend::chooser_geometry& box = frontend::LastChooserGeometry;
    const panel_extent& panel = SelectedGameInfoExtent;
    ASSERT_FALSE(panel.empty);
    EXPECT_TRUE(box.box_left >= panel.right || box.box_right <= panel.left || box.box_bottom >= panel.top ||
                box.box_top <= panel.bottom)
        << "chooser " << box.box_left << ".." << box.box_right << " x " << box.box_bottom << ".." << box.box_top
        << ", panel " << panel.left << ".." << panel.right << " x " << panel.bottom << ".." << panel.top;
    EXPECT_LE(box.box_right, float(s.w));
    int shown = 0, kept = 0;
    for (int y = 0; y < s.h; ++y)
      for (int x = 0; x < s.w; ++x)
        if (!Beige(alone.At(x, y))) {
          ++shown;
          kept += std::equal(alone.At(x, y), alone.At(x, y) + 3, asked.At(x, y)) ? 1 : 0;
        }
    EXPECT_GT(shown, 5000);
    EXPECT_EQ(kept, shown);
    ChooserType = CHOOSER_NONE;
  }
}

// With the markers' switch on, the playing sniper sees the headline naming the players with the
// game type in the middle, and the chosen missions in light grey right under it; with it off,
// none of it.
TEST_F(SniperOverlaysTest, SniperModeOverlayFollowsTheMarkersSwitch) {
  const int w = 640, h = 480;
  OffscreenPicture offscreen(w, h);
  ASSERT_TRUE(offscreen.ok());
  WindowWidth = w;
  WindowHeight = h;
  const float L = 1.1f * LucidaFont18.GetHeight();
  const int headline = int(float(h) - LucidaFont18.GetHeight() - 2), first = int(float(headline) - L);
  const int below = int(std::floor(float(h) - LucidaFont18.GetHeight() - 2 - 5 * L)) - 1;  // the fifth's bottom
  auto middle_grey = [](const uint8_t* c) { return Near(c, 178, 178, 178); };
  auto mission_grey = [](const uint8_t* c) { return Near(c, 204, 204, 204); };
  auto blue = [](const uint8_t* c) { return Near(c, 77, 128, 230); };
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "markers on" : "markers off");
    CharacterMarkersOn = on ? 1 : 0;
    glClearColor(0.25f, 0.25f, 0.25f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    DrawSniperModeOverlay();
    const picture p = Read(offscreen, w, h);
    const int white = p.Count(0, headline, w, h, White);
    // "Complete 2 Known Missions" takes some 500 pixels in the headline's font, "vs" some 40.
    const int type = p.Count(0, headline, w, h, middle_grey);
    const int grey = p.Count(0, below, w / 2, headline, mission_grey);
    if (on) {
      EXPECT_GT(white, 100);
      EXPECT_GT(type, 300) << "no game type in the headline";
      EXPECT_GT(p.Count(0, first, w / 2, headline, mission_grey), 40) << "no mission right under the headline";
      EXPECT_GT(grey, 5 * 60);
      EXPECT_EQ(p.Count(0, 0, w, below, mission_grey), 0) << "only the five chosen missions";
      EXPECT_EQ(p.Count(0, 0, w, h, blue), 0) << "a line of its own for the game type";
    } else {
      EXPECT_EQ(white + type + grey, 0);
    }
  }
}

}  // namespace
