// The spy's practice on each level in the real game in a real window on Xvfb, seen as a player
// sees it with the camera turned to four headings (walls, windows, guests behind the text): the
// game type over the mission list names what the round asks, and every line of text over the
// party reads against what lies directly around it. Judged by the window's pixels: the game type
// line against the font's own glyphs of the text it must say, each text's pixels against their
// neighbours at the contrast ratio 4.5 : 1 or more.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/gl/simple_font.h"
#include "e2e/match_windows_overlays.h"
#include "support/game_window.h"
#include "support/gl_context.h"

namespace {

using window_pixels::picture;

bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// The pixels a string of the game's 1-bit font sets, as (x, y) from its pen position on the
// baseline, y upwards: the glyphs the game draws the same text with.
struct glyph_mask {
  std::vector<std::pair<int, int>> lit;
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // bounds, y upwards
};
glyph_mask MaskOf(const morricklib::simple_font& font, const std::string& text) {
  glyph_mask m;
  font.PrepareGlyphs(text.data(), text.data() + text.size());
  float pen = 0;
  bool first = true;
  for (unsigned char c : text) {
    const morricklib::simple_font::glyph_bitmap& g = font.Glyphs[c];
    const int row_bytes = (g.width + 7) / 8;
    for (int r = 0; r < g.rows; ++r)
      for (int i = 0; i < g.width; ++i) {
        if (!((g.bits[size_t(r * row_bytes + i / 8)] >> (7 - i % 8)) & 1)) continue;
        const int x = int(pen) + g.left + i, y = r - (g.rows - g.top);
        m.lit.emplace_back(x, y);
        if (first) m.x0 = m.x1 = x, m.y0 = m.y1 = y, first = false;
        m.x0 = std::min(m.x0, x), m.x1 = std::max(m.x1, x), m.y0 = std::min(m.y0, y), m.y1 = std::max(m.y1, y);
      }
    pen += font.GetCharWidth(c);
  }
  return m;
}

// How the mask, laid with its pen position at (x, baseline) (y from the top), meets the pixels
// that `colour` picks: expected pixels missing plus pixels of the colour where the text has none
// (inside its bounds and one pixel around). The best lay within `reach` pixels of (x, baseline).
template <typename F>
int Mismatch(const picture& p, const glyph_mask& m, int x, int baseline, int reach, F colour) {
  int best = 1 << 30;
  for (int dy = -reach; dy <= reach; ++dy)
    for (int dx = -reach; dx <= reach; ++dx) {
      const int ox = x + dx, oy = baseline + dy;
      std::vector<bool> want(size_t(m.x1 - m.x0 + 3) * size_t(m.y1 - m.y0 + 3), false);
      const int w = m.x1 - m.x0 + 3;
      int wrong = 0;
      for (const auto& [lx, ly] : m.lit) {
        want[size_t((ly - m.y0 + 1) * w + (lx - m.x0 + 1))] = true;
        const int px = ox + lx, py = oy - ly;
        if (px < 0 || py < 0 || px >= p.width || py >= p.height) {
          ++wrong;
          continue;
        }
        const uint8_t* c = p.At(px, py);
        wrong += colour(c[0], c[1], c[2]) ? 0 : 1;
      }
      for (int ly = m.y0 - 1; ly <= m.y1 + 1; ++ly)
        for (int lx = m.x0 - 1; lx <= m.x1 + 1; ++lx) {
          if (want[size_t((ly - m.y0 + 1) * w + (lx - m.x0 + 1))]) continue;
          const int px = ox + lx, py = oy - ly;
          if (px < 0 || py < 0 || px >= p.width || py >= p.height) continue;
          const uint8_t* c = p.At(px, py);
          wrong += colour(c[0], c[1], c[2]) ? 1 : 0;
        }
      best = std::min(best, wrong);
    }
  return best;
}

class PracticeOverlaysE2E : public VqGLTest {
 protected:
  void TearDown() override {
    if (HasFailure() && !game_.Name().empty()) fprintf(stderr, "%s", game_.FailureReport(40, 30).c_str());
    game_.Stop();
    VqGLTest::TearDown();
  }

  // The game in the spy's practice on the level named `level`, the spy taken over by the player:
  // the trace line where the round began, or -1 (reported).
  int PracticeOn(const std::string& level) {
    game_window_options o;
    o.name = "practice-overlays-" + level;
    o.folder = DataDir();
    std::string why;
    if (!game_.Start(o, &why)) {
      ADD_FAILURE() << why;
      return -1;
    }
    int at = game_.WaitForPrefix(0, "chooser state=0 title=Main Menu rows=Play|Practice|", 120);
    if (at < 0 || !game_.FindWindow() || !game_.ClickRow(at, 1)) {
      ADD_FAILURE() << "no main menu to click";
      return -1;
    }
    at = game_.WaitForPrefix(size_t(at), "chooser state=14 title=Choose Practice Type rows=Practice Spy|");
    if (at < 0 || !game_.ClickRow(at, 0)) {
      ADD_FAILURE() << "no practice type menu to click";
      return -1;
    }
    // The level chooser: the Next arrow steps to the level, a click on its picture picks it.
    at = game_.StepLevelChooserTo(game_.WaitForPrefix(size_t(at), "level-chooser name="), level);
    if (at < 0 || !StartsWith(game_.Line(at), "level-chooser name=" + level + " ")) {
      ADD_FAILURE() << "the level chooser did not come to " << level;
      return -1;
    }
    int play = -1;
    for (int attempt = 0; attempt < 3 && play < 0; ++attempt) {
      game_.ClickLevelPicture(at);
      play = game_.WaitForPrefix(size_t(at), "practice play state=16", 60);
    }
    if (play < 0) {
      ADD_FAILURE() << "the practice round on " << level << " did not begin";
      return -1;
    }
    game_.Key("space");
    if (game_.WaitForPrefix(size_t(play), "spy ai=0 ", 30) < 0) {
      ADD_FAILURE() << "the spy was not taken over";
      return -1;
    }
    return play;
  }

  GameWindow game_;
};

using overlay_pixels::band;
using window_pixels::Exactly;

// The lines of the spy's list at the top left, as the layout puts them (rows from the top): the
// mode line, the game type, then one line per mission, 1.1 lines of the 18-pixel font apart.
constexpr band MODE{5, 31};
constexpr band GAME_TYPE{31, 51};
constexpr int FIRST_MISSION_TOP = 51;
constexpr float MISSION_STEP = 19.8f;

// The colours of the text: the mode and the game type (0.3, 0.5, 0.9), a mission's name (0.6) and
// one whose action is on offer (0.6, 0.6, 0.2); the label of the waiter (0.7, 0.8, 0.7).
bool Blue(int r, int g, int b) { return Exactly(r, g, b, 77, 128, 230); }
bool MissionText(int r, int g, int b) { return Exactly(r, g, b, 153, 153, 153) || Exactly(r, g, b, 153, 153, 51); }
// The waiter's label is judged: the others' pure colours are also those of the missions' marks on
// the floor, which are no text.
bool WaiterLabel(int r, int g, int b) { return Exactly(r, g, b, 178, 204, 178); }

TEST_F(PracticeOverlaysE2E, ThePracticeSpysTextNamesItsRoundAndReadsAtFourHeadingsOnBothLevels) {
  std::string missing;
  if (!ProgramsInstalled({"Xvfb", "xdotool", "import"}, &missing)) GTEST_SKIP() << missing << " is not installed";
  // The game's font of the list, for the glyphs of what the game type line must say.
  morricklib::simple_font font;
  font.Init(18, "Lucida Console", false, false);
  ASSERT_GT(font.GetHeight(), 0.0f);

  int labels = 0;
  for (const std::string level : {"Parlour", "Ballroom"}) {
    SCOPED_TRACE(level);
    const int play = PracticeOn(level);
    ASSERT_GE(play, 0);
    for (int heading = 0; heading < 4; ++heading) {
      const std::string where = level + " heading " + std::to_string(heading * 90);
      if (heading) {
        // 600 counts turn the camera a quarter (0.15 degrees a count).
        float before = 0, now = 0;
        ASSERT_TRUE(game_.LastSpyYaw(&before));
        game_.Xdo("mousemove_relative -- 600 0");
        for (int i = 0; i < 300 && (!game_.LastSpyYaw(&now) || std::fabs(now - before) < 1.5f); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_GT(std::fabs(now - before), 1.5f) << where << ": the camera did not turn";
      }
      picture p;
      ASSERT_TRUE(window_pixels::Take(game_, BinaryDir() + "/practice-overlays-" + level + "-" +
                                                 std::to_string(heading * 90) + ".png", &p));

      // The missions on the list: a box at the left of each line, grey strokes along black ones
      // (which a grey thing of the party behind the list does not have).
      auto box_stroke = [&](int x, int y) {
        const uint8_t* c = p.At(x, y);
        if (!Exactly(c[0], c[1], c[2], 153, 153, 153)) return false;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const uint8_t* n = p.At(x + dx, y + dy);
            if (n[0] + n[1] + n[2] < 30) return true;
          }
        return false;
      };
      int missions = 0;
      for (int k = 0; k < 10; ++k) {
        const int top = FIRST_MISSION_TOP + int(float(k) * MISSION_STEP);
        int strokes = 0;
        for (int y = top; y < top + 20 && y < p.height - 1; ++y)
          for (int x = 3; x < 20; ++x) strokes += box_stroke(x, y) ? 1 : 0;
        if (strokes < 8) break;
        ++missions;
      }
      EXPECT_EQ(missions, 7) << where << ": the list does not hold the level's seven missions";

      // Practice is won with every mission on the list done: the game type line says so.
      char wanted[64];
      snprintf(wanted, sizeof wanted, "Complete %d Known Mission%s", missions, missions == 1 ? "" : "s");
      const glyph_mask text = MaskOf(font, wanted);
      // Its pen at x = 2, its baseline the descent plus 2 pixels above the line's bottom, which lies
      // below the 25-pixel mode line and 5 pixels of margin by one 1.1 line of its font.
      const float bottom = float(p.height) - 25 - 5 - 1.1f * font.GetHeight();
      const int baseline = (p.height - 1) - int(std::lround(bottom + float(font.Descent) + 2));
      EXPECT_LE(Mismatch(p, text, 2, baseline, 3, Blue), 3) << where << ": the game type does not read \"" << wanted
                                                            << "\"";

      // Each line's text against what lies around it.
      struct line {
        const char* what;
        band rows;
        bool (*colour)(int, int, int);
      } const lines[] = {
          {"the mode line", MODE, Blue},
          {"the game type", GAME_TYPE, Blue},
          {"the missions' names", {FIRST_MISSION_TOP, FIRST_MISSION_TOP + int(7 * MISSION_STEP)}, MissionText},
      };
      for (const line& l : lines) {
        const window_pixels::surround s = window_pixels::Surround(p, 0, l.rows.top, p.width / 2, l.rows.bottom, l.colour);
        EXPECT_GT(s.text, 150) << where << ": no " << l.what;
        EXPECT_GE(s.Share(), 0.95) << where << ": " << l.what << ": only " << s.legible << " of " << s.pairs
                                   << " neighbours at 4.5 : 1";
      }
      // "Arlo the Waiter" over the party, wherever he is in view (an odd pixel of the party in his
      // colour is no label).
      const window_pixels::surround s = window_pixels::Surround(p, 0, 0, p.width, p.height, WaiterLabel);
      if (s.text > 50) {
        labels += s.text;
        EXPECT_GE(s.Share(), 0.95) << where << ": the waiter's label: only " << s.legible << " of " << s.pairs
                                   << " neighbours at 4.5 : 1";
      }
    }
    game_.Stop();
  }
  // The Parlour shows most of its room at every heading; the Ballroom's waiter may be out of view.
  EXPECT_GT(labels, 100) << "the waiter's label was not seen";
}

}  // namespace
