// The spy's practice on each level in the real game in a real window on Xvfb, seen as a player
// sees it with the camera turned to four headings (walls, windows, guests behind the text): the
// game type over the mission list names what the round asks, and every line of text over the
// party reads against what lies directly around it. Judged by the window's pixels: the game type
// line against the font's own glyphs of the text it must say, each text's pixels against their
// neighbours at the contrast ratio 4.5 : 1 or more. The waiter's label is found where the game's
// trace says it drew it in the frame the picture shows (the game held still while its window is
// read), as the glyphs of its lines, and only those pixels are judged; where no heading shows it
// whole, the camera is turned towards him and lowered until it does.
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

// Where the mask, laid with its pen within `reach` pixels of (x, baseline) (y from the top), finds
// most of its pixels in the colour `colour` picks: *found of them, at (*at_x, *at_baseline).
template <typename F>
void BestLay(const picture& p, const glyph_mask& m, int x, int baseline, int reach, F colour, int* found, int* at_x,
             int* at_baseline) {
  *found = -1;
  for (int dy = -reach; dy <= reach; ++dy)
    for (int dx = -reach; dx <= reach; ++dx) {
      int n = 0;
      for (const auto& [lx, ly] : m.lit) {
        const int px = x + dx + lx, py = baseline + dy - ly;
        if (px < 0 || py < 0 || px >= p.width || py >= p.height) continue;
        const uint8_t* c = p.At(px, py);
        n += colour(c[0], c[1], c[2]) ? 1 : 0;
      }
      if (n > *found) *found = n, *at_x = x + dx, *at_baseline = baseline + dy;
    }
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
      ADD_FAILURE() << "no main menu to click; " << game_.Where();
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
      ADD_FAILURE() << "the practice round on " << level << " did not begin; " << game_.Where();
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
constexpr const char* WAITER = "Arlo the Waiter";

// A character's label as the trace's last "spy-labels" line has it: where the character stands
// and, when that frame drew the label, its lines (the pen's x and the line's bottom y counted from
// the window's bottom, as the game drew them, and the text).
struct traced_label {
  struct line {
    float x = 0, y = 0;
    std::string text;
  };
  bool listed = false;
  float x = 0, y = 0;
  std::vector<line> lines;
};

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t at; (at = text.find(separator, from)) != std::string::npos; from = at + 1)
    parts.push_back(text.substr(from, at - from));
  parts.push_back(text.substr(from));
  return parts;
}

traced_label LastLabel(const GameWindow& g, const std::string& name) {
  traced_label out;
  const std::string line = g.Line(g.LastLine("spy-labels t="));
  const size_t entries = line.find(' ', 13);
  if (entries == std::string::npos) return out;
  for (const std::string& entry : Split(line.substr(entries + 1), '|')) {
    if (entry.rfind(name + "=", 0) != 0) continue;
    const std::vector<std::string> parts = Split(entry.substr(name.size() + 1), '/');
    if (sscanf(parts[0].c_str(), "%f,%f", &out.x, &out.y) != 2) return out;
    out.listed = true;
    for (size_t i = 1; i < parts.size(); ++i) {
      traced_label::line l;
      int text_at = 0;
      if (sscanf(parts[i].c_str(), "%f,%f,%n", &l.x, &l.y, &text_at) < 2 || text_at <= 0) continue;
      l.text = parts[i].substr(size_t(text_at));
      out.lines.push_back(l);
    }
  }
  return out;
}

// The spy's position, the camera's flattened forward direction and its yaw in the last "spy" line.
struct spy_camera {
  float x = 0, y = 0, forward_x = 0, forward_y = 0, yaw = 0;
};
bool LastSpyCamera(const GameWindow& g, spy_camera* out) {
  const std::string line = g.Line(g.LastLine("spy "));
  const size_t pos = line.find(" pos="), forward = line.find(" forward="), yaw = line.find(" yaw=");
  return pos != std::string::npos && forward != std::string::npos && yaw != std::string::npos &&
         sscanf(line.c_str() + pos, " pos=%f,%f", &out->x, &out->y) == 2 &&
         sscanf(line.c_str() + forward, " forward=%f,%f", &out->forward_x, &out->forward_y) == 2 &&
         sscanf(line.c_str() + yaw, " yaw=%f", &out->yaw) == 1;
}

// The label of `label` in picture p, taken of the frame the trace described: each line's glyphs
// are looked for in the label's colour near where the game drew them (the trace may be a frame or
// a tenth of a second older than the picture: a walking waiter moves on). Whole when every line is
// found with all but 2 % of its glyphs' pixels; then *text holds the pixels found.
bool FindLabel(const picture& p, const traced_label& label, const morricklib::simple_font& font,
               std::vector<bool>* text) {
  if (label.lines.empty()) return false;
  text->assign(size_t(p.width) * size_t(p.height), false);
  for (const traced_label::line& l : label.lines) {
    const glyph_mask m = MaskOf(font, l.text);
    if (m.lit.empty()) return false;
    const int x = int(std::lround(l.x));
    const int baseline = (p.height - 1) - int(std::lround(l.y + float(font.Descent) + 2));
    int found = 0, at_x = 0, at_baseline = 0;
    BestLay(p, m, x, baseline, 40, WaiterLabel, &found, &at_x, &at_baseline);
    if (found < int(0.98 * double(m.lit.size()))) return false;
    for (const auto& [lx, ly] : m.lit) {
      const int px = at_x + lx, py = at_baseline - ly;
      if (px < 0 || py < 0 || px >= p.width || py >= p.height) continue;
      const uint8_t* c = p.At(px, py);
      if (WaiterLabel(c[0], c[1], c[2])) (*text)[size_t(py) * size_t(p.width) + size_t(px)] = true;
    }
  }
  return true;
}

TEST_F(PracticeOverlaysE2E, ThePracticeSpysTextNamesItsRoundAndReadsAtFourHeadingsOnBothLevels) {
  std::string missing;
  if (!ProgramsInstalled({"Xvfb", "xdotool", "import"}, &missing)) GTEST_SKIP() << missing << " is not installed";
  // The game's font of the list, for the glyphs of what the game type line must say, and of the
  // labels over the guests, for the glyphs of the waiter's.
  morricklib::simple_font font, label_font;
  font.Init(18, "Lucida Console", false, false);
  label_font.Init(16, "Arial", true, false);
  ASSERT_GT(font.GetHeight(), 0.0f);
  ASSERT_GT(label_font.GetHeight(), 0.0f);

  for (const std::string level : {"Parlour", "Ballroom"}) {
    SCOPED_TRACE(level);
    const int play = PracticeOn(level);
    ASSERT_GE(play, 0);
    int label_pixels = 0;
    // The waiter's label in picture p, judged where it shows whole: the pixels judged (0 when not whole).
    auto judge_label = [&](const picture& p, const traced_label& waiter, const std::string& where) {
      std::vector<bool> text;
      if (!FindLabel(p, waiter, label_font, &text)) return 0;
      const window_pixels::surround s = window_pixels::SurroundWhere(
          p, 0, 0, p.width, p.height, [&](int x, int y) { return bool(text[size_t(y) * size_t(p.width) + size_t(x)]); });
      EXPECT_GE(s.Share(), 0.95) << where << ": the waiter's label: only " << s.legible << " of " << s.pairs
                                 << " neighbours at 4.5 : 1";
      return s.text;
    };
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
      traced_label waiter;
      ASSERT_TRUE(window_pixels::TakeHeld(game_, BinaryDir() + "/practice-overlays-" + level + "-" +
                                                     std::to_string(heading * 90) + ".png",
                                          &p, [&] { waiter = LastLabel(game_, WAITER); }))
          << where << ": the held game's window did not come to rest";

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
      // "Arlo the Waiter" over the party, where this heading shows it whole.
      label_pixels += judge_label(p, waiter, where);
    }
    RecordProperty(level + "_heading_label_pixels", label_pixels);

    // No heading showed the waiter's label whole (he stood beyond the top edge, or out of the
    // sides): the camera goes down to its lowest, which shows the room out to its far walls, and
    // turns towards him until a picture shows his label whole.
    if (!label_pixels) {
      game_.Xdo("mousemove_relative -- 0 -1000");
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      std::string last;
      for (int look = 0; !label_pixels && std::chrono::steady_clock::now() < end; ++look) {
        spy_camera cam;
        const traced_label waiter = LastLabel(game_, WAITER);
        ASSERT_TRUE(LastSpyCamera(game_, &cam) && waiter.listed) << level << ": no trace of the spy or the waiter";
        // The turn that brings the waiter ahead: yaw grows anticlockwise seen from above, and a
        // count of the mouse to the right turns it 0.15 degrees back.
        const float to_x = waiter.x - cam.x, to_y = waiter.y - cam.y;
        const float off = std::atan2(cam.forward_x * to_y - cam.forward_y * to_x, cam.forward_x * to_x + cam.forward_y * to_y);
        const int counts = int(std::lround(-off * 180 / 3.14159265f / 0.15f));
        if (std::abs(counts) > 30) {
          game_.Xdo("mousemove_relative -- " + std::to_string(counts) + " 0");
          float now = cam.yaw;
          for (int i = 0; i < 300 && (!game_.LastSpyYaw(&now) || std::fabs(now - cam.yaw) < std::fabs(off) / 2); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        picture p;
        traced_label held;
        const std::string where = level + " towards the waiter " + std::to_string(look);
        ASSERT_TRUE(window_pixels::TakeHeld(game_, BinaryDir() + "/practice-overlays-" + level + "-waiter.png", &p,
                                            [&] { held = LastLabel(game_, WAITER); }))
            << where << ": the held game's window did not come to rest";
        label_pixels += judge_label(p, held, where);
        last = game_.Line(game_.LastLine("spy-labels t="));
        RecordProperty(level + "_looks_towards_the_waiter", look + 1);
      }
      EXPECT_GT(label_pixels, 0) << level << ": the waiter's label was not seen whole; last: " << last;
    }
    EXPECT_GT(label_pixels, 100) << level << ": the waiter's label was not seen";
    game_.Stop();
  }
}

}  // namespace
