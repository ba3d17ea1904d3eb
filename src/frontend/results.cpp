/*
 * Draws the results screen afresh each frame from the live match state, keeping only the
 * timeline's scroll position and repeat timer between frames. Small functions without drawing work
 * out the clocks, the scrolling, the marks, the strip colours and the tally, and
 * Tick_CommonResults feeds them the globals and draws what they return. It lays the screen out
 * from the top with a falling y, in pixels counted upwards from the window's bottom. Drawing runs
 * with the depth test off, so later shapes cover earlier ones. The timeline is handled last,
 * because the rows that fit depend on the height left under the header.
 */
#include "frontend/results.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "base/assert.h"
#include "base/camera.h"
#include "base/gamepad.h"
#include "base/gl/simple_font.h"
#include "base/profiler.h"
#include "frontend/hud.h"
#include "frontend/lobby_wrappers.h"
#include "frontend/match_menu.h"
#include "frontend/widget_fonts.h"
#include "frontend/widgets.h"
#include "match/match_play.h"
#include "match/peer_link.h"
#include "match/round_events.h"
#include "match/round_timeline.h"
#include "object/object_manager.h"
#include "object/subsystems/character_data/character_data.h"
#include "platform/keys.h"
#include "property/property.h"
#include "shell/dispatch.h"
#include "shell/game_init.h"
#include "shell/input_state.h"
#include "shell/input_text.h"
#include "shell/startup.h"
#include "situation/registry.h"
#include "world/level.h"
#include "world/object_desc.h"

namespace frontend {

// Index of the top row drawn. It counts listed events only, so it indexes the result of
// TimelineClocks and not RoundTimeline itself.
uint32_t TimelineScroll = 0;
// Grows by dt only while the list is too long for the window, and goes back to 0 with each step
// taken.
float TimelineScrollTimer = 0;

// Walks the events once in order, carrying the round's length so far in remaining. With 120 s at
// the start, an added-time event at 30 s shows 90 and raises the length to 165, so an event at 40
// s shows 125. The index i is stored because skipped events make a row's number differ from its
// event's number.
std::vector<timeline_clock> TimelineClocks(const std::vector<round_event>& events, float original_duration) {
  static const uint32_t overtime_codes[] = {StringToFourCC("MWp"), StringToFourCC("OT "), StringToFourCC("MWc"),
                                            StringToFourCC("MWw")};
  const uint32_t added = StringToFourCC("ChT"), taken = StringToFourCC("Cht");
  std::vector<timeline_clock> out;
  float remaining = original_duration;
  bool overtime = false;
  for (uint32_t i = 0; i < events.size(); ++i) {
    const round_event& e = events[i];
    // A hidden event is dropped before its code is looked at, so it neither changes the length nor
    // starts overtime.
    if (e.Flags & round_event::HIDDEN) continue;
    // The new length is held back until the row is stored, so a time change shows the clock as it
    // stood before the change.
    float next = remaining;
    bool time_event = false;
    if (std::find(std::begin(overtime_codes), std::end(overtime_codes), e.Event3CC) != std::end(overtime_codes)) {
      // Set before the clock is computed, so this row may itself read below zero; the flag then
      // stays on for the rest of the list.
      overtime = true;
      time_event = true;
    } else if (e.Event3CC == added) {
      time_event = true;
      next = remaining + 45;
    } else if (e.Event3CC == taken) {
      time_event = true;
      next = remaining - 45;
    }
    float clock = remaining - e.MatchTimestamp;
    if (clock < 0 && !overtime) clock = 0;
    out.push_back({i, clock, time_event});
    remaining = next;
  }
  return out;
}

uint32_t TimelineRowsThatFit(float row_y, float window_h, float row_h) {
  // Written as a negated test so that a NaN height ends here too, as do zero and negative ones,
  // before the division.
  if (!(row_h > 0)) return 1;
  // With row_y 400, a window 720 high and rows of 20, 36 pixels stay free and 364 / 20 = 18.2
  // gives 18 rows.
  const float rows = (row_y - 0.05f * window_h) / row_h;
  // The comparison comes before the cast, since converting a negative float to unsigned is
  // undefined.
  return rows >= 1 ? uint32_t(rows) : 1u;
}

uint32_t ScrollTimeline(uint32_t scroll, int32_t step, uint32_t visible_events, uint32_t rows) {
  // The highest top row that still fills the window: 30 events in 18 rows give 12. When everything
  // fits it is 0, which also avoids unsigned wrap-around.
  const uint32_t last = visible_events > rows ? visible_events - rows : 0;
  if (step > 0) return std::min(scroll + uint32_t(step), last);
  // Widened to 64 bits so that going past the top becomes negative and not a huge unsigned number:
  // 1 with a step of -3 gives -2, which is raised to 0.
  if (step < 0) return uint32_t(std::max(int64_t(scroll) + step, int64_t(0)));
  // A zero step still pulls a position beyond the end back to the last valid one.
  return std::min(scroll, last);
}

std::string FormatTimelineClock(float seconds) {
  // Rounded to the tenth first, so that 59.96 s reads 01:00.0 and not 00:60.0.
  const float a = std::round(std::fabs(seconds) * 10) / 10;
  // Splits the rounded value: 125.34 has become 125.3, which gives 2 minutes and 5.3 seconds and
  // prints as 02:05.3.
  const float minutes = std::floor(a / 60), secs = a - 60 * minutes;
  char text[48];
  // The sign needs a rounded value above zero, so -0.04 prints as 00:00.0 without a minus.
  snprintf(text, sizeof text, seconds < 0 && a > 0 ? "-%02.0f:%04.1f" : "%02.0f:%04.1f", double(minutes),
           double(secs));
  return text;
}

// The device last used decides which inputs count. Within one device the later tests overwrite the
// earlier ones, so the order of the lines sets the priority.
int32_t TimelineScrollStep(const timeline_scroll_input& in) {
  if (!in.may_scroll) return 0;
  int32_t step = 0;
  const bool repeat = in.timer > 0.15f;
  if (in.device == MOUSEKEYBOARD_ACTIVE) {
    // The wheel ignores the timer and may move several rows at once: a delta of 2 gives -2. The
    // cast drops fractions, so a delta of 0.5 does nothing.
    step = int32_t(-in.wheel);
    // Typing silences the keys but not the wheel, which has already set its step above.
    if (!in.typing && repeat) {
      if (in.down)
        step = 1;
      else if (in.up)
        step = -1;
    }
  } else if (in.device == GAMEPAD_ACTIVE && in.pad && repeat) {
    const joystick_state& p = *in.pad;
    // The sideways d-pad overrides the vertical one, and the stick, tested last, overrides both.
    // Left counts as up and right as down.
    if (p.dpad_y > 0) step = -1;
    if (p.dpad_y < 0) step = 1;
    if (p.dpad_x < 0) step = -1;
    if (p.dpad_x > 0) step = 1;
    // The stick has to pass half its travel, so a slight drift does not scroll.
    if (p.left_y > 0.5f || p.left_x < -0.5f)
      step = -1;
    else if (p.left_y < -0.5f || p.left_x > 0.5f)
      step = 1;
  }
  return step;
}

// The rules run from the most specific to the most general and the first match wins. Callers may
// use rgb only after a true result, since a false one does not promise it was filled in.
bool PortraitStripColour(character::character_data* c, bool spy_rule, float rgb[3]) {
  if (!c) return false;
  if (c->is_cast) {
    // The test for a nonzero SpyID keeps an object with ID 0 from passing as the spy while none is
    // set.
    if (spy_rule && c->Object && c->Object->ID == SpyID && SpyID != 0) {
      rgb[0] = 0, rgb[1] = 1, rgb[2] = 0;
      return true;
    }
    // A cast member without a highlight falls through and can still get the grey strip below.
    if (situations::GetHighlight(c, rgb)) return true;
  }
  if (c->is_flagged) {
    rgb[0] = rgb[1] = rgb[2] = 0.5f;
    return true;
  }
  return false;
}

// Takes the list by value, so the sort does not disturb the caller's order; the pointers still
// refer to the caller's characters.
results_marks SelectMarks(std::vector<character::character_data*> characters) {
  // A stable sort keeps characters that compare equal in their incoming order, so equal inputs
  // land in the same slots each frame.
  std::stable_sort(characters.begin(), characters.end(), character::CompareForDisplay);
  results_marks m;
  for (const character::character_data* c : characters) {
    // The counts run over the whole list, beyond the four slots, because the label has to report
    // marks that are not drawn.
    if (c->marked_mode > 0) ++m.high_count;
    if (c->marked_mode < 0) ++m.low_count;
  }
  // Limits the slots to the list's length, so a short or empty list is never indexed out of range.
  const size_t n = characters.size(), shown = std::min<size_t>(n, 4);
  // Slot i looks at one place from each end: with ten characters, low[0] comes from index 9 and
  // low[3] from index 6. In a list shorter than eight the two ends overlap, but the sign of
  // marked_mode lets a character into one group only. A place without the right mark leaves its
  // slot null.
  for (size_t i = 0; i < shown; ++i) {
    if (characters[i]->marked_mode > 0) m.high[i] = characters[i];
    if (characters[n - 1 - i]->marked_mode < 0) m.low[i] = characters[n - 1 - i];
  }
  return m;
}

std::string MarksLabel(const char* name, int count) {
  // Up to four marks the portraits tell the number themselves; six give "Highlights (6)".
  if (count <= 4) return name;
  char text[64];
  snprintf(text, sizeof text, "%s (%d)", name, count);
  return text;
}

// Builds the text and measures it with the font it will be drawn in, so the caller must draw with
// that same font or the continuation lines lose their alignment.
std::vector<tally_line> ResultsTallyLines(const match_tally& t, const morricklib::simple_font& font, float x0) {
  const uint32_t total = t.SpyMissionWins + t.SpyTimeouts + t.SpyShotBySniper + t.SpyCivilianShot + t.SniperShotSpy +
                         t.SniperShotCivilian + t.SniperSpyMissionWins + t.SniperSpyTimeouts;
  if (total == 0) return {};
  const float ws = font.GetStringWidth("As Spy:"), wn = font.GetStringWidth("As Sniper:");
  // A shot civilian counts as a win for the spy, and a timeout as one for the sniper. Two mission
  // wins and one shot civilian therefore make three wins as the spy.
  const uint32_t spy_wins = t.SpyMissionWins + t.SpyCivilianShot, sniper_wins = t.SniperShotSpy + t.SniperSpyTimeouts;
  char text[256], open[32];
  std::vector<tally_line> lines;
  snprintf(text, sizeof text, "Match results for %u game%s...", total, total > 1 ? "s" : "");
  lines.push_back({text, x0});
  // Each role's counts go on under the opening parenthesis, clear of the timeline; the comma at
  // the break stays with the first line, as it would in one line.
  snprintf(text, sizeof text, "As Spy: %u (Mission Wins %u, Timeouts %u,", spy_wins, t.SpyMissionWins, t.SpyTimeouts);
  // Shifting the shorter label by the difference in width makes both colons end at x0 + wn.
  lines.push_back({text, x0 + wn - ws});
  // Measured with the real number of wins, so the indent grows when the count goes from 9 to 10.
  snprintf(open, sizeof open, " %u (", spy_wins);
  snprintf(text, sizeof text, "Sniper Shot Spy %u, Shot Civilian %u)", t.SpyShotBySniper, t.SpyCivilianShot);
  lines.push_back({text, x0 + wn + font.GetStringWidth(open)});
  snprintf(text, sizeof text, "As Sniper: %u (Shot Spy %u, Shot Civilian %u,", sniper_wins, t.SniperShotSpy,
           t.SniperShotCivilian);
  lines.push_back({text, x0});
  snprintf(open, sizeof open, " %u (", sniper_wins);
  snprintf(text, sizeof text, " Spy Mission Wins %u, Timeouts %u)", t.SniperSpyMissionWins, t.SniperSpyTimeouts);
  lines.push_back({text, x0 + wn + font.GetStringWidth(open)});
  return lines;
}

// Fractions are scaled by the window's size here, with yf giving the lower edge of the text. The
// current colour stays changed afterwards, so callers that draw their own text next must set it
// again.
int DrawScreenText(const char* text, float xf, float yf, const morricklib::simple_font& font, float margin,
                   bool highlighted, bool centred) {
  if (!text) text = "";
  float x = xf * float(WindowWidth);
  const float y = yf * float(WindowHeight), w = font.GetStringWidth(text), h = font.GetHeight();
  if (centred) x -= w / 2;
  if (margin > 0) {
    // The panel's place comes from the window's width and not from x, so it fits behind the text
    // only when that is centred at 0.5.
    const float left = (float(WindowWidth) - w) / 2 - margin;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    DrawPanel(left, y - margin, left + w + 2 * margin, y + h + margin, -0.1f, 0.5f);
    glDisable(GL_BLEND);
  }
  // The sine swings the red between 0.7 and 1.0, which makes the title pulse. The colour is set
  // after the panel, so the panel's drawing cannot affect it.
  if (highlighted)
    glColor4f(0.7f + 0.15f * float(std::sin(6 * FrameClock()) + 1), 0.2f, 0.2f, 1);
  else
    glColor4f(0.7f, 0.7f, 0.7f, 1);
  return font.DrawStringOrthoPixels(x, y, text);
}

namespace {

// With texid 0 nothing is bound and the square comes out plain white, provided texturing was off
// on entry. Each call leaves it off, so the strips and outlines drawn next stay untextured.
void TexturedSquare(uint32_t texid, float x0, float y0, float x1, float y1, float z) {
  if (texid) {
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texid);
  }
  glColor4f(1, 1, 1, 1);
  glBegin(GL_QUADS);
  glTexCoord2f(0, 0);
  glVertex3f(x0, y0, z);
  glTexCoord2f(1, 0);
  glVertex3f(x1, y0, z);
  glTexCoord2f(1, 1);
  glVertex3f(x1, y1, z);
  glTexCoord2f(0, 1);
  glVertex3f(x0, y1, z);
  glEnd();
  glDisable(GL_TEXTURE_2D);
}

void Triangle(float x0, float y0, float x1, float y1, float x2, float y2) {
  glBegin(GL_TRIANGLES);
  glVertex2f(x0, y0);
  glVertex2f(x1, y1);
  glVertex2f(x2, y2);
  glEnd();
}

}  // namespace

void DrawCharacterPortrait(character::character_data* c, float xf, float yf, float sf) {
  if (!c) return;
  // The size follows the mean of the window's sides, so it scales with both: at 1280 by 720 the
  // mean is 1000 and sf 0.15 gives 150 pixels.
  const float x = xf * float(WindowWidth), y = yf * float(WindowHeight),
              s = float((WindowWidth + WindowHeight) / 2) * sf;
  TexturedSquare(c->portrait_texid, x, y - s, x + s, y, 0);
  float rgb[3];
  // The strip covers the lowest 7 % of the portrait, and is drawn after the picture to lie on top
  // of it.
  if (PortraitStripColour(c, true, rgb)) {
    glColor4f(rgb[0], rgb[1], rgb[2], 1);
    Quad(x, y - s, x + s, y - s + 0.07f * s, 0);
  }
  glColor4f(0.4f, 0.4f, 0.4f, 1);
  glBegin(GL_LINE_LOOP);
  glVertex2f(x, y);
  glVertex2f(x, y - s);
  glVertex2f(x + s, y - s);
  glVertex2f(x + s, y);
  glEnd();
}

// Draws one row with y as its lower edge: the optional band first, then the texts, then an icon
// for each object. The colour arrays are read as three floats each and must not be null.
void timeline_layout::DrawRow(float y, const char* label, float seconds, const char* text, uint32_t object_id,
                              uint32_t secondary_object_id, const float time_colour[3], const float text_colour[3],
                              bool highlight) const {
  if (!label) label = "";
  if (!text) text = "";
  const float w = Font.GetStringWidth(text), h = Font.GetHeight(), gap = 10;
  if (highlight) {
    // Makes room for each nonzero ID without looking at its object: two icons at a row height of
    // 20 add 60 pixels to the band.
    const float icons = float((object_id != 0) + (secondary_object_id != 0));
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(1, 1, 0, 0.3f);
    Quad(LabelX - 1, y - 1, TextX + w + 1 + (gap + h) * icons, y + h + 1, 0);
    glDisable(GL_BLEND);
  }
  glColor3fv(text_colour);
  Font.DrawStringOrthoPixels(LabelX, y, label);
  Font.DrawStringOrthoPixels(TextX, y, text);

  const std::string clock = FormatTimelineClock(seconds);
  glColor3fv(time_colour);
  // Aligned to the right edge of a seven-character clock, so a minus sign sticks out to the left
  // and the digits stay in their column.
  Font.DrawStringOrthoPixels(TimeX + Font.GetStringWidth("00:00.0") - Font.GetStringWidth(clock.c_str()), y,
                             clock.c_str());

  // x moves along only when an icon's place is used, so an object that no longer exists or is of
  // another type leaves no hole.
  float x = TextX + w + gap;
  for (const uint32_t id : {object_id, secondary_object_id}) {
    object_system::object* o = id ? object_system::GetObject(id) : nullptr;
    if (!o) continue;
    if (o->Type == object_types::CHARACTER) {
      character::character_data* cd = character::GetSubsystem(o);
      ASSERT(cd);
      const float s = h;
      const float mx = Camera.MousePosition.x, my = Camera.MousePosition.y;
      // Tested against the small square even while the large one is shown, so the enlarged picture
      // does not keep itself open.
      const bool hovered = mx >= x && mx <= x + s && my >= y && my <= y + s;
      // Under the mouse the picture triples in size. Starting one width further left keeps it
      // centred, and it grows upwards over rows already drawn, so the rows that follow do not
      // cover it.
      const float x0 = hovered ? x - s : x, size = hovered ? 3 * s : s;
      if (cd) {
        TexturedSquare(cd->portrait_texid, x0, y, x0 + size, y + size, 0.01f);
        float rgb[3];
        // Without the spy rule the spy is treated like the other cast members here.
        if (PortraitStripColour(cd, false, rgb)) {
          glColor4f(rgb[0], rgb[1], rgb[2], 1);
          Quad(x0, y, x0 + size, y + 0.07f * size, 0.01f);
        }
      }
      x += h + 2;
    } else if (o->Type == object_types::BOOKCASE) {
      // The swatch stands on the text's baseline and is as tall as the row without its descent, so
      // it is a little smaller than a portrait.
      const float descent = float(Font.Descent), a = h - descent;
      const vector_3 c = GetSubPropertyVector3(o->Properties, "bookcase|color", vector_3(0, 0, 0));
      glColor4f(c.x, c.y, c.z, 1);
      Quad(x, y + descent, x + a, y + descent + a, 0);
      x += a + 2;
    }
  }
}

// Must run with the window size and fonts ready, once per frame, because dt drives the repeat
// timer. The attribute and projection pushes at the top are undone in reverse order at the end, so
// an early return in between would leave both stacks unbalanced.
void Tick_CommonResults(float dt, const char* title) {
  PROF_ZONE("Tick_CommonResults");
  const float W = float(WindowWidth), H = float(WindowHeight);
  // Flat 2-D drawing; the world of the next frame gets its lighting and depth test back.
  glPushAttrib(GL_ENABLE_BIT);
  glDisable(GL_LIGHTING);
  glDisable(GL_DEPTH_TEST);
  PushOrthoPixels(false);

  float y = H - FontLucida40.GetHeight() - 13;
  // y is turned into a fraction because DrawScreenText multiplies it by the height again. The test
  // for H avoids dividing by zero when the window has no height.
  DrawScreenText(title ? title : "", 0.5f, H > 0 ? y / H : 0, FontLucida40, 8, true, true);
  glColor4f(0.7f, 0.7f, 0.7f, 1);
  y -= 1.2f * FontLucida18.GetHeight() + 8;

  // Players and level.
  char us[256] = "", them[256] = "", line[1024];
  // Both a successful call and a nonempty opponent name are needed; otherwise the fixed line
  // stands in, as it would without an opponent.
  if (network::GetConnectionNames(us, sizeof us, them, sizeof them, nullptr, nullptr, nullptr, nullptr) && them[0])
    snprintf(line, sizeof line, "%s vs %s", us, them);
  else
    snprintf(line, sizeof line, "you vs nobody");
  const auto centred = [W](const morricklib::simple_font& font, float at, const char* text) {
    font.DrawStringOrthoPixels((W - font.GetStringWidth(text)) / 2, at, text);
  };
  centred(FontLucida18, y, line);
  y -= 1.1f * FontLucida18.GetHeight();
  if (Level) {
    const char* name = GetSubPropertyString(Level->Properties, "Name", nullptr);
    // Checks both ends of the range, so an index of -1 for no game type does not reach the array.
    const char* type = Level->ActiveGameTypeIndex >= 0 && size_t(Level->ActiveGameTypeIndex) < Level->GameTypes.size()
                           ? Level->GameTypes[size_t(Level->ActiveGameTypeIndex)].Text.c_str()
                           : nullptr;
    ASSERT(name && type);
    snprintf(line, sizeof line, "%s - %s", name ? name : "<unnamed>", type ? type : "");
    centred(FontLucida18, y, line);
  }
  y -= FontLucida18.GetHeight();

  if (IsLobbyNotInGame()) {
    glColor4f(0.7f, 0.7f, 0.7f, 1);
    DrawButtonPrompt(W / 2, y, "Hit ", " to play again.", "Escape", 0, StartButtonTexId, FontLucida16Bold);
  }
  // y was lowered before the prompt whether or not that is drawn, so the tally and timeline keep
  // their place in either case.
  y -= 5;
  glColor4f(0.9f, 0.2f, 0.2f, 1);
  glBegin(GL_LINES);
  glVertex2f(0.25f * W, y);
  glVertex2f(0.75f * W, y);
  glEnd();

  // The spy and the shot character.
  character::character_data* spy = character::GetSubsystem(SpyID);
  const character::character_data* Spy = spy;
  ASSERT(Spy);
  DrawScreenText("Spy", 0.02f, 0.58f, LucidaFont25, 0, false, false);
  // Does nothing for a null character, so without a spy the heading stands alone.
  DrawCharacterPortrait(spy, 0.02f, 0.58f, 0.15f);
  if (CharacterSniped) {
    DrawScreenText("Sniped", 0.21f, 0.58f, LucidaFont25, 0, false, false);
    DrawCharacterPortrait(CharacterSniped, 0.21f, 0.58f, 0.15f);
  }

  // The sniper's marks.
  std::vector<character::character_data*> characters;
  object_system::GetAllSubsystemsByTypes(object_system::ANY_OBJECT_TYPE, object_system::SUBSYSTEM_CHARACTER,
                                         characters, object_system::NotDestroyed());
  const results_marks marks = SelectMarks(std::move(characters));
  const struct {
    const char* name;
    int count;
    character::character_data* const* shown;
    float yf, none_yf;
  } groups[] = {{"Highlights", marks.high_count, marks.high, 0.3f, 0.24f},
                {"Lowlights", marks.low_count, marks.low, 0.15f, 0.09f}};
  for (const auto& g : groups) {
    DrawScreenText(MarksLabel(g.name, g.count).c_str(), 0.02f, g.yf, FontLucida18, 0, false, false);
    bool any = false;
    // Each slot keeps its own place, so an empty one leaves a gap: slot 2 is drawn at 0.02 + 0.18
    // = 0.20 even when slot 1 is null.
    for (int i = 0; i < 4; ++i) {
      if (!g.shown[i]) continue;
      DrawCharacterPortrait(g.shown[i], 0.02f + 0.09f * float(i), g.yf, 0.08f);
      any = true;
    }
    if (!any) DrawScreenText("None!", 0.04f, g.none_yf, FontLucida18, 0, false, false);
  }

  // The match so far.
  {
    const morricklib::simple_font& font = FontTimes16Bold;
    glColor4f(0.7f, 0.7f, 0.7f, 1);
    // A separate cursor, because the timeline below measures from y and must not move with the
    // number of tally lines.
    float y2 = y - 1.2f * LucidaFont25.GetHeight();
    for (const tally_line& l : ResultsTallyLines(MatchTally, font, 0.02f * W)) {
      font.DrawStringOrthoPixels(l.x, y2, l.text.c_str());
      y2 -= font.GetHeight();
    }
  }

  // The timeline.
  const float yf = H > 0 ? (y - 2 * LucidaFont25.GetHeight()) / H : 0;
  DrawScreenText("Timeline", 0.38f, yf, LucidaFont25, 0, false, false);
  const morricklib::simple_font& font = FontTimes20Bold;
  // The columns are measured from sample texts in the row font, so they follow the font's size.
  const float label_x = 0.38f * W + 15, time_x = label_x + font.GetStringWidth("Sniper") + 10,
              text_x = time_x + font.GetStringWidth("00:00.0") + 10;
  const timeline_layout layout(font, label_x, time_x, text_x);
  float row_y = yf * H - LucidaFont25.GetHeight();
  const float row_h = font.GetHeight();
  const uint32_t rows = TimelineRowsThatFit(row_y, H, row_h);
  const std::vector<timeline_clock> clocks = TimelineClocks(RoundTimeline, OriginalMatchDuration);
  const uint32_t visible = uint32_t(clocks.size());
  // Input is looked at only when some events do not fit.
  if (visible > rows) {
    TimelineScrollTimer += dt;
    // The mask keeps the index below MAX_JOYSTICKS whatever active_pad holds.
    const joystick_state* pad = &Joysticks.current[Joysticks.active_pad & (MAX_JOYSTICKS - 1)];
    timeline_scroll_input in;
    in.device = ActiveInputDevice;
    in.may_scroll = OnTopMenu == 0 && WindowHasFocus;
    in.typing = IsTypingString;
    in.timer = TimelineScrollTimer;
    in.wheel = MouseWheelDelta;
    in.down = IsVirtualKeyDown(platform::VK_DOWN) || IsKeyDown(KeyBindings[1]);
    in.up = IsVirtualKeyDown(platform::VK_UP) || IsKeyDown(KeyBindings[0]);
    in.pad = pad;
    const int32_t step = TimelineScrollStep(in);
    if (step != 0) {
      TimelineScroll = ScrollTimeline(TimelineScroll, step, visible, rows);
      // Reset only by a step, so the first press after a pause answers at once and a held key then
      // moves one row per interval. A wheel step restarts the wait as well.
      TimelineScrollTimer = 0;
    }
  } else {
    // Everything fits, so a position left from a longer list must not hide the first rows.
    TimelineScroll = 0;
  }

  const float descent = float(font.Descent), a = row_h - descent, ax = text_x + a + 3;
  for (uint32_t k = TimelineScroll; k < visible && k < TimelineScroll + rows; ++k) {
    // Set again for each row, since DrawRow leaves its own colours behind and the arrows need
    // theirs.
    glColor3f(0.8f, 0.8f, 0.8f);
    // An arrow above the first row shows that earlier events are scrolled away, and the one below
    // the last row that more follow. With a single row both can appear.
    if (k == TimelineScroll && k > 0) {
      const float b = row_y + descent + row_h - 2;
      Triangle(ax, b, ax + 2 * a, b, ax + a, b + a);
    }
    if (k == TimelineScroll + rows - 1 && k + 1 < visible) {
      const float b = row_y + descent - row_h - 3;
      Triangle(ax + a, b, ax + 2 * a, b + a, ax, b + a);
    }
    // Goes through the stored index because k counts listed rows only: if event 1 is hidden, row 1
    // shows event 2.
    const round_event& e = RoundTimeline[clocks[k].event];
    char label[64] = "", text[512] = "";
    float colour[3] = {0.7f, 0.7f, 0.7f};
    FormatRoundEvent(e, label, text, sizeof text, colour);
    const float cyan[3] = {0, 1, 1};
    layout.DrawRow(row_y, label, clocks[k].clock, text, e.ObjectID, e.SecondaryObjectID,
                   clocks[k].time_event ? cyan : colour, colour, false);
    row_y -= row_h;
  }
  PopOrthoPixels();
  glPopAttrib();
}

}  // namespace frontend
