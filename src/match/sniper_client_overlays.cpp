// What the sniper's machine draws over its screens: the panel of the chosen game settings, which
// the spy's waiting screens show too, and the playing overlay of the character markers' switch.
#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "base/assert.h"
#include "base/gl/gl_utils.h"
#include "base/gl/simple_font.h"
#include "match/overlay_text.h"
#include "match/sniper_client.h"
#include "platform/gl_window.h"
#include "shell/dispatch.h"
#include "shell/game_init.h"
#include "shell/startup.h"
#include "situation/registry.h"
#include "world/level.h"
#include "world/render.h"
#include "world/world_services.h"

panel_extent SelectedGameInfoExtent;

namespace {

// The front end draws the panel's lines centred in its title font; the map and the strokes are
// placed by the same measure.
const morricklib::simple_font& LineFont() { return TimesBoldFont24; }
float LineHeight() { return LineFont().GetHeight() > 0 ? LineFont().GetHeight() : 24.0f; }

constexpr float MAP_WIDTH = 300;
constexpr float MAP_MIN_HEIGHT = 60;
constexpr float STRIKE_OVERHANG = 5;
// Room kept between the panel and a chooser beside it, and to the window's edge.
constexpr float CHOOSER_GAP = 20, CHOOSER_EDGE = 10;
// Below this the chooser's title no longer fits beside the panel.
constexpr float CHOOSER_MIN_WIDTH = 280;

// Headless runs (tests, a machine without a window) measure but draw nothing of their own.
bool CanDraw() { return platform::HasCurrentGLContext(); }

void Grow(panel_extent* e, float left, float right, float bottom, float top) {
  if (e->empty) {
    *e = {false, left, right, bottom, top};
    return;
  }
  e->left = std::min(e->left, left);
  e->right = std::max(e->right, right);
  e->bottom = std::min(e->bottom, bottom);
  e->top = std::max(e->top, top);
}

// One centred line with its cell's lower edge at y; its left edge and width.
float Line(const char* text, float y, const float rgba[4], panel_extent* e, float* width) {
  match_ui::DrawTitleText(text, y, rgba);
  *width = LineFont().GetStringWidth(text);
  const float left = (float(WindowWidth) - *width) / 2;
  Grow(e, left, left + *width, y, y + LineHeight());
  return left;
}

// The texture of the map shown last: one level's at a time, made again when the level or its
// picture changes.
struct map_texture {
  const level* l = nullptr;
  const uint8_t* pixels = nullptr;
  uint32_t width = 0, height = 0;
  uint32_t name = 0, target = 0;
};
map_texture MapTexture;

const map_texture& MapTextureOf(const level& l) {
  map_texture& m = MapTexture;
  if (m.l == &l && m.pixels == l.MapImage.pixels.data() && m.width == l.MapImage.width &&
      m.height == l.MapImage.height)
    return m;
  if (m.name) glDeleteTextures(1, &m.name);
  m = {&l, l.MapImage.pixels.data(), l.MapImage.width, l.MapImage.height, 0, 0};
  m.name = CreateTextureFromImage(l.MapImage, &m.target);
  return m;
}

// The level's map seen from above (its pathing picture: open floor light, what stands in the
// way dark), 300 pixels wide and as high as the level's proportions make it, its top at y; its
// height. A deep level in a low window is shown smaller, in the same proportions, so that the
// panel's lines below it (`below` pixels) keep clear of the window's lowest tenth, where the
// set-up's progress line stands. A level whose map is not made yet shows none.
float Map(float top, float below, panel_extent* e) {
  if (!Level) return 0;
  level& l = *Level;
  if (!l.MapImage.width || !l.MapImage.height || !(l.MapWidth > 0) || !(l.MapHeight > 0)) return 0;
  const float aspect = l.MapWidth / l.MapHeight;
  const float room = top - below - std::floor(float(WindowHeight) / 10);
  const float h = std::max(std::min(MAP_WIDTH / aspect, room), MAP_MIN_HEIGHT), w = std::min(h * aspect, MAP_WIDTH);
  const float x0 = std::round((float(WindowWidth) - w) / 2), x1 = x0 + w, y0 = top - h;
  Grow(e, x0, x1, y0, top);
  if (!CanDraw()) return h;
  const map_texture& m = MapTextureOf(l);
  if (!m.name) return h;
  const GLenum target = m.target ? GLenum(m.target) : GLenum(GL_TEXTURE_2D);
  // The rectangle target counts its coordinates in texels.
  const float s = target == GL_TEXTURE_2D ? 1.0f : float(l.MapImage.width),
              t = target == GL_TEXTURE_2D ? 1.0f : float(l.MapImage.height);
  PushOrthoPixels(false);
  glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT | GL_TEXTURE_BIT);
  glDisable(GL_BLEND);
  glDisable(GL_TEXTURE_2D);
  glEnable(target);
  glBindTexture(target, m.name);
  glColor4f(1, 1, 1, 1);
  glBegin(GL_QUADS);
  glTexCoord2f(0, 0), glVertex2f(x0, y0);
  glTexCoord2f(s, 0), glVertex2f(x1, y0);
  glTexCoord2f(s, t), glVertex2f(x1, top);
  glTexCoord2f(0, t), glVertex2f(x0, top);
  glEnd();
  glBindTexture(target, 0);
  glPopAttrib();
  PopOrthoPixels();
  return h;
}

// A 2-pixel stroke through the middle of the small letters of a line, 5 pixels beyond its ends.
void StrikeThrough(float left, float width, float y, const float rgba[4]) {
  if (!CanDraw()) return;
  const morricklib::simple_font& f = LineFont();
  const float baseline = y + float(f.Descent) + 2;
  const float at = std::round(baseline + 0.3f * (LineHeight() - float(f.Descent))) + 0.5f;
  PushOrthoPixels(false);
  glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT | GL_LINE_BIT);
  glDisable(GL_TEXTURE_2D);
  glLineWidth(2);
  glColor4fv(rgba);
  glBegin(GL_LINES);
  glVertex2f(left - STRIKE_OVERHANG, at);
  glVertex2f(left + width + STRIKE_OVERHANG, at);
  glEnd();
  glPopAttrib();
  PopOrthoPixels();
}

}  // namespace

void DisplaySelectedGameInfo(float x, float y, bool final) {
  (void)x;  // every line is centred across the window
  panel_extent e;
  const float line = LineHeight();
  // Dark on the menus' beige, as the choosers' text is: black reads at 14.6 : 1 and the dimmed
  // grey still at 4.9 : 1; the struck-out missions keep their lighter grey.
  static const float ink[4] = {0, 0, 0, 1}, dim[4] = {0.35f, 0.35f, 0.35f, 1}, grey[4] = {0.5f, 0.5f, 0.5f, 1};
  const bool typed = GameType != game_types::GAME_TYPE_INVALID && Level;
  // The missions' lines under the game type: the chosen ones (after a heading), then the others
  // struck out.
  std::vector<situations::situation*> chosen, others;
  for (uint32_t i = 0; typed && i < situations::NumMissions; ++i) {
    situations::situation* m = situations::Missions[i];
    if (!m) continue;
    if (m->selected) {
      if (!(final && !m->enabled && GameType == game_types::KNOWN)) chosen.push_back(m);
    } else if (m->available) {
      others.push_back(m);
    }
  }
  const size_t listed = (chosen.empty() ? 0 : 1 + chosen.size()) + others.size();
  const float below = typed ? 1.2f * line + (listed ? 1.5f * line + float(listed - 1) * line : 0) : 0;
  char text[256];
  float width = 0;
  if (Level) {
    snprintf(text, sizeof text, "%s, %d Partygoers", Level->Name(), Level->NumPartygoers);
    Line(text, y, ink, &e, &width);
    y -= Map(y, below, &e);
    y -= 1.2f * line;
  }
  SelectedGameInfoExtent = e;
  if (GameType == game_types::GAME_TYPE_INVALID) return;
  ASSERT(Level);
  if (!Level) return;
  const uint32_t index = uint32_t(Level->ActiveGameTypeIndex);
  ASSERT(index < Level->GameTypes.size());
  snprintf(text, sizeof text, "Game type: %s",
           index < Level->GameTypes.size() ? Level->GameTypes[index].Text.c_str() : "<unknown>");
  Line(text, y, ink, &e, &width);
  y -= 1.5f * line;
  const char* heading = "Potential Spy Missions:";
  if (final || PeerGameState > SPY_SERVER_CHOOSE_ENABLED_MISSIONS) {
    switch (GameType) {
      case game_types::KNOWN: heading = "Spy Missions:"; break;
      case game_types::PICK: heading = final ? "Spy Missions:" : "Potential Spy Missions:"; break;
      case game_types::ANY: heading = "Potential Spy Missions:"; break;
      default: ASSERT_FAILED("Unknown GameType: %d", int(GameType));
    }
  }
  if (!chosen.empty()) {
    Line(heading, y, ink, &e, &width);
    y -= line;
  }
  for (situations::situation* m : chosen) {
    Line(m->GetName(true), y, final && !m->enabled ? dim : ink, &e, &width);
    y -= line;
  }
  for (situations::situation* m : others) {
    const float left = Line(m->GetName(true), y, grey, &e, &width);
    StrikeThrough(left, width, y, grey);
    Grow(&e, left - STRIKE_OVERHANG, left + width + STRIKE_OVERHANG, y, y + line);
    y -= line;
  }
  SelectedGameInfoExtent = e;
}

float ChooserWidthBesidePanel(const panel_extent& panel, int width) {
  if (panel.empty) return 0;
  const float room = float(width) - panel.right - CHOOSER_GAP - CHOOSER_EDGE;
  return room >= CHOOSER_MIN_WIDTH ? room : 0;
}

void DrawSniperModeOverlay() {
  if (!CharacterMarkersOn || !Level) return;
  const int32_t index = Level->ActiveGameTypeIndex;
  const bool typed = index >= 0 && size_t(index) < Level->GameTypes.size();
  match_ui::DrawHeadline("Sniper mode: ", typed ? Level->GameTypes[size_t(index)].Text.c_str() : "");
  if (!CanDraw()) return;
  // Below the headline, in its font: the missions chosen for the round.
  const morricklib::simple_font& f = LucidaFont18;
  const float L = 1.1f * f.GetHeight();
  float y = float(WindowHeight) - f.GetHeight() - 2;
  PushOrthoPixels(false);
  glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT);
  glDisable(GL_TEXTURE_2D);
  glColor3f(0.8f, 0.8f, 0.8f);
  for (uint32_t i = 0; i < situations::NumMissions; ++i) {
    situations::situation* m = situations::Missions[i];
    if (!m || !m->selected) continue;
    y -= L;
    match_ui::DrawOutlinedString(f, 5, y, m->GetName(false));
  }
  glPopAttrib();
  PopOrthoPixels();
}

namespace {
// The spy's set-up screens show the same panel.
struct panel_installer {
  panel_installer() { SelectedGameInfoPanel = &DisplaySelectedGameInfo; }
} PanelInstaller;
}  // namespace
