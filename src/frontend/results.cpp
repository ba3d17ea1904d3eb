#include "frontend/results.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "base/assert.h"
#include "base/camera.h"
#include "base/gl/simple_font.h"
#include "base/profiler.h"
#include "frontend/hud.h"
#include "frontend/widget_fonts.h"
#include "frontend/widgets.h"
#include "match/match_play.h"
#include "match/peer_link.h"
#include "match/round_events.h"
#include "match/round_timeline.h"
#include "object/object_manager.h"
#include "object/subsystems/character_data/character_data.h"
#include "property/property.h"
#include "platform/keys.h"
#include "shell/dispatch.h"
#include "shell/game_init.h"
#include "shell/input_state.h"
#include "shell/input_text.h"
#include "shell/startup.h"
#include "world/level.h"

namespace frontend {

uint32_t TimelineScroll = 0;
float TimelineScrollTimer = 0;

std::vector<timeline_clock> TimelineClocks(const std::vector<round_event>& events, float original_duration) {
  static const uint32_t overtime_codes[] = {StringToFourCC("MWp"), StringToFourCC("OT "), StringToFourCC("MWc"),
                                            StringToFourCC("MWw")};
  const uint32_t added = StringToFourCC("ChT"), taken = StringToFourCC("Cht");
  std::vector<timeline_clock> out;
  float remaining = original_duration;
  bool overtime = false;
  for (uint32_t i = 0; i < events.size(); ++i) {
    const round_event& e = events[i];
    if (e.Flags & round_event::HIDDEN) continue;
    float next = remaining;
    bool time_event = false;
    if (std::find(std::begin(overtime_codes), std::end(overtime_codes), e.Event3CC) != std::end(overtime_codes)) {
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
  if (!(row_h > 0)) return 1;
  const float rows = (row_y - 0.05f * window_h) / row_h;
  return rows >= 1 ? uint32_t(rows) : 1u;
}

uint32_t ScrollTimeline(uint32_t scroll, int32_t step, uint32_t visible_events, uint32_t rows) {
  const uint32_t last = visible_events > rows ? visible_events - rows : 0;
  if (step > 0) return std::min(scroll + uint32_t(step), last);
  if (step < 0) return uint32_t(std::max(int64_t(scroll) + step, int64_t(0)));
  return std::min(scroll, last);
}

namespace {

void ScreenText(const char* text, float xf, float yf, const morricklib::simple_font& font, float margin,
                bool highlighted, bool centred) {
  float x = xf * float(WindowWidth);
  const float y = yf * float(WindowHeight), w = font.GetStringWidth(text), h = font.GetHeight();
  if (centred) x -= w / 2;
  if (margin > 0) {
    const float left = (float(WindowWidth) - w) / 2 - margin;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    DrawPanel(left, y - margin, left + w + 2 * margin, y + h + margin, -0.1f, 0.5f);
  }
  if (highlighted)
    glColor4f(0.7f + 0.15f * float(std::sin(6 * FrameClock()) + 1), 0.2f, 0.2f, 1);
  else
    glColor4f(0.7f, 0.7f, 0.7f, 1);
  font.DrawStringOrthoPixels(x, y, text);
  if (margin > 0) glDisable(GL_BLEND);
}

void Portrait(character::character_data* c, float xf, float yf, float sf) {
  if (!c) return;
  const float x = xf * float(WindowWidth), y = yf * float(WindowHeight),
              s = float((WindowWidth + WindowHeight) / 2) * sf;
  if (c->portrait_texid) {
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, c->portrait_texid);
  }
  glColor4f(1, 1, 1, 1);
  glBegin(GL_QUADS);
  glTexCoord2f(0, 1);
  glVertex2f(x, y);
  glTexCoord2f(0, 0);
  glVertex2f(x, y - s);
  glTexCoord2f(1, 0);
  glVertex2f(x + s, y - s);
  glTexCoord2f(1, 1);
  glVertex2f(x + s, y);
  glEnd();
  glDisable(GL_TEXTURE_2D);
  if (c->is_cast && c->Object->ID == SpyID) {
    glColor4f(0, 1, 0, 1);
    Quad(x, y - s, x + s, y - s + 0.07f * s, 0);
  } else if (c->is_flagged) {
    glColor4f(0.5f, 0.5f, 0.5f, 1);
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

void Centred(const morricklib::simple_font& font, float y, const char* text) {
  font.DrawStringOrthoPixels((float(WindowWidth) - font.GetStringWidth(text)) / 2, y, text);
}

int32_t ScrollStep() {
  int32_t step = 0;
  if (OnTopMenu || !WindowHasFocus || ActiveInputDevice != MOUSEKEYBOARD_ACTIVE) return 0;
  step = int32_t(-MouseWheelDelta);
  if (!IsTypingString && TimelineScrollTimer > 0.15f) {
    if (IsVirtualKeyDown(platform::VK_DOWN) || IsKeyDown(KeyBindings[1]))
      step = 1;
    else if (IsVirtualKeyDown(platform::VK_UP) || IsKeyDown(KeyBindings[0]))
      step = -1;
  }
  return step;
}

}  // namespace

void Tick_CommonResults(float dt, const char* title) {
  PROF_ZONE("Tick_CommonResults");
  const float W = float(WindowWidth), H = float(WindowHeight);
  glDisable(GL_LIGHTING);
  glDisable(GL_DEPTH_TEST);
  PushOrthoPixels(false);

  float y = H - FontLucida40.GetHeight() - 13;
  ScreenText(title ? title : "", 0.5f, y / H, FontLucida40, 8, true, true);
  glColor4f(0.7f, 0.7f, 0.7f, 1);
  y -= 1.2f * FontLucida18.GetHeight() + 8;

  char us[256] = "", them[256] = "", line[1024];
  if (network::GetConnectionNames(us, sizeof us, them, sizeof them, nullptr, nullptr, nullptr, nullptr) && them[0])
    snprintf(line, sizeof line, "%s vs %s", us, them);
  else
    snprintf(line, sizeof line, "you vs nobody");
  Centred(FontLucida18, y, line);
  y -= 1.1f * FontLucida18.GetHeight();

  if (Level) {
    const char* name = GetSubPropertyString(Level->Properties, "Name", nullptr);
    const char* type = Level->ActiveGameTypeIndex >= 0 && size_t(Level->ActiveGameTypeIndex) < Level->GameTypes.size()
                           ? Level->GameTypes[size_t(Level->ActiveGameTypeIndex)].Text.c_str()
                           : nullptr;
    ASSERT(name && type);
    snprintf(line, sizeof line, "%s - %s", name ? name : "<unnamed>", type ? type : "");
    Centred(FontLucida18, y, line);
  }
  y -= FontLucida18.GetHeight();

  glColor4f(0.7f, 0.7f, 0.7f, 1);
  DrawButtonPrompt(W / 2, y, "Hit ", " to play again.", "Escape", 0, 0, FontLucida16Bold);
  y -= 5;
  glColor4f(0.9f, 0.2f, 0.2f, 1);
  glBegin(GL_LINES);
  glVertex2f(0.25f * W, y);
  glVertex2f(0.75f * W, y);
  glEnd();

  character::character_data* spy = character::GetSubsystem(SpyID);
  const character::character_data* Spy = spy;
  ASSERT(Spy);
  ScreenText("Spy", 0.02f, 0.58f, LucidaFont25, 0, false, false);
  Portrait(spy, 0.02f, 0.58f, 0.15f);
  if (CharacterSniped) {
    ScreenText("Sniped", 0.21f, 0.58f, LucidaFont25, 0, false, false);
    Portrait(CharacterSniped, 0.21f, 0.58f, 0.15f);
  }

  // The timeline.
  const float yf = (y - 2 * LucidaFont25.GetHeight()) / H;
  ScreenText("Timeline", 0.38f, yf, LucidaFont25, 0, false, false);
  const morricklib::simple_font& font = FontTimes20Bold;
  const float label_x = 0.38f * W + 15, time_x = label_x + font.GetStringWidth("Sniper") + 10,
              text_x = time_x + font.GetStringWidth("00:00.0") + 10;
  float row_y = yf * H - LucidaFont25.GetHeight();
  const float row_h = font.GetHeight();
  const uint32_t rows = TimelineRowsThatFit(row_y, H, row_h);
  const uint32_t visible = VisibleRoundEventCount;
  if (visible > rows) {
    TimelineScrollTimer += dt;
    const int32_t step = ScrollStep();
    if (step != 0) {
      TimelineScroll = ScrollTimeline(TimelineScroll, step, visible, rows);
      TimelineScrollTimer = 0;
    }
  } else {
    TimelineScroll = 0;
  }

  const std::vector<timeline_clock> clocks = TimelineClocks(RoundTimeline, OriginalMatchDuration);
  for (uint32_t k = TimelineScroll; k < clocks.size() && k < TimelineScroll + rows; ++k) {
    const round_event& e = RoundTimeline[clocks[k].event];
    char label[64] = "", text[512] = "";
    float colour[3] = {0.7f, 0.7f, 0.7f};
    FormatRoundEvent(e, label, text, sizeof text, colour);
    const float a = std::fabs(clocks[k].clock);
    const float minutes = std::floor(a / 60), secs = (a / 60 - minutes) * 60;
    char clock[32];
    snprintf(clock, sizeof clock, clocks[k].clock < 0 ? "-%02.0f:%04.1f" : "%02.0f:%04.1f", minutes, secs);
    glColor3fv(colour);
    font.DrawStringOrthoPixels(label_x, row_y, label);
    font.DrawStringOrthoPixels(text_x, row_y, text);
    if (clocks[k].time_event)
      glColor3f(0, 1, 1);
    font.DrawStringOrthoPixels(time_x + font.GetStringWidth("00:00.0") - font.GetStringWidth(clock), row_y, clock);
    row_y -= row_h;
  }
  PopOrthoPixels();
}

}  // namespace frontend
