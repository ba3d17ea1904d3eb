/*
 * Draws texts over the game, such as button prompts and the line naming both players, advances the
 * match clock with its countdown beeps, and sets the fixed lights of the scene. InstallHud hands
 * several of these to the match and the portraits through hooks, so it must run before those hooks
 * are used. Measuring and drawing a prompt follow the same width rules, so a change to one needs
 * the same change in the other.
 */
#include "frontend/hud.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/assert.h"
#include "base/audio/zsound.h"
#include "base/gl/debug_draw.h"
#include "base/gl/simple_font.h"
#include "frontend/front_end_switches.h"
#include "match/match_play.h"
#include "match/overlay_text.h"
#include "match/peer_link.h"
#include "shell/game_init.h"
#include "shell/input_state.h"
#include "shell/render_world.h"
#include "shell/startup.h"
#include "world/characters.h"
#include "world/level.h"
#include "world/portraits.h"

namespace frontend {

namespace {
void PlayBeepSound(float volume) { zsoundPlay("content/sounds/countdown-beep.wav", false, volume, 0.0f, 1.0f); }
}  // namespace

void (*PlayCountdownBeep)(float volume) = &PlayBeepSound;

// Compares the time left before and after the frame and beeps where a boundary is crossed. The two
// durations differ when the match length changes within the frame, so added time can cross a
// minute too. 0 means silence.
float CountdownBeepVolume(float match_time, float dt, float start_duration, float end_duration, bool overtime) {
  const float t1 = match_time + dt;
  const float r0 = std::max(start_duration - match_time, 0.0f), r1 = std::max(end_duration - t1, 0.0f);
  // A minute boundary sounds at full volume: 60.01 seconds left going to 59.99 changes the floor
  // from 1 to 0.
  if (std::floor(r1 / 60) != std::floor(r0 / 60)) return 1.0f;
  if (r1 > 0 && r1 <= 30) {
    // One beep for a crossed second, growing louder: about 0.15 at 30 seconds left, 0.575 at 20,
    // and 1 from 10 down.
    if (std::floor(r1) != std::floor(r0)) return 0.15f + 0.85f * std::clamp((30 - r1) / 20, 0.0f, 1.0f);
    return 0;
  }
  // Overtime beeps at quarter seconds, for example as match_time passes 12.25.
  if (overtime && std::floor(4 * match_time) != std::floor(4 * t1)) return 1.0f;
  return 0;
}

// start_duration is the match length before this frame, CurrentMatchDuration the length after it.
// MatchTime moves on only after the volume is computed, since that adds dt itself. Returns true in
// the frame where the time runs out; later frames start with nothing left and return false unless
// the length grows.
bool TickCountdownBeep(float dt, float start_duration) {
  if (FramePaused) return false;
  const float t1 = MatchTime + dt;
  const float r0 = std::max(start_duration - MatchTime, 0.0f), r1 = std::max(CurrentMatchDuration - t1, 0.0f);
  const float volume = CountdownBeepVolume(MatchTime, dt, start_duration, CurrentMatchDuration, Overtime != 0);
  if (volume > 0 && PlayCountdownBeep) PlayCountdownBeep(volume);
  MatchTime = t1;
  return r0 > 0 && r1 == 0;
}

namespace {
// Without a mouse picture, a keyboard prompt is one plain string and has no icon.
bool PlainPrompt(const char* key_text, uint32_t mouse_texture) {
  return ActiveInputDevice == MOUSEKEYBOARD_ACTIVE && key_text && mouse_texture == 0;
}
// Beside a mouse picture the key is a second choice, " or " and its name; a pad prompt shows its
// picture alone.
float IconExtra(const char* key_text, const morricklib::simple_font& font) {
  if (!key_text || ActiveInputDevice != MOUSEKEYBOARD_ACTIVE) return 0;
  return font.GetStringWidth(" or ") + font.GetStringWidth(key_text);
}
}  // namespace

// The icon is a square as high as the font, hence GetHeight in the sum.
float MeasureButtonPrompt(const char* prefix, const char* suffix, const char* key_text, uint32_t mouse_texture,
                          uint32_t, const morricklib::simple_font& font) {
  if (PlainPrompt(key_text, mouse_texture)) {
    char text[1024];
    snprintf(text, sizeof text, "%s%s%s", prefix, key_text, suffix);
    return font.GetStringWidth(text);
  }
  return font.GetStringWidth(prefix) + font.GetStringWidth(suffix) + font.GetHeight() + IconExtra(key_text, font);
}

// x is the middle of the prompt. With prefix 40, suffix 60, font height 20 and no key text the
// total is 120: the prefix starts at x - 60, the icon at x - 20 and the suffix at x.
void DrawButtonPrompt(float x, float y, const char* prefix, const char* suffix, const char* key_text,
                      uint32_t mouse_texture, uint32_t pad_texture, const morricklib::simple_font& font,
                      bool outlined) {
  auto text_at = [&](float tx, const char* text) {
    if (outlined)
      match_ui::DrawOutlinedString(font, tx, y, text);
    else
      font.DrawStringOrthoPixels(tx, y, text);
  };
  if (PlainPrompt(key_text, mouse_texture)) {
    char text[1024];
    snprintf(text, sizeof text, "%s%s%s", prefix, key_text, suffix);
    PushOrthoPixels(false);
    text_at(x - font.GetStringWidth(text) / 2, text);
    PopOrthoPixels();
    return;
  }
  const bool keyboard = ActiveInputDevice == MOUSEKEYBOARD_ACTIVE;
  const float s = font.GetHeight(), extra = IconExtra(key_text, font);
  const float total = font.GetStringWidth(prefix) + font.GetStringWidth(suffix) + s + extra;
  const float left = x - total / 2, icon_x = left + font.GetStringWidth(prefix);
  PushOrthoPixels(false);
  text_at(left, prefix);
  text_at(icon_x + s + extra, suffix);
  if (extra > 0) {
    char text[512];
    snprintf(text, sizeof text, " or %s", key_text);
    text_at(icon_x + s, text);
  }
  // These switches and the blend factors are read before the icon is drawn and put back after it,
  // as the caller's own drawing may depend on them.
  const GLboolean texturing = glIsEnabled(GL_TEXTURE_2D), blending = glIsEnabled(GL_BLEND),
                  alpha_test = glIsEnabled(GL_ALPHA_TEST);
  GLint source = GL_ONE, destination = GL_ZERO;
  glGetIntegerv(GL_BLEND_SRC, &source);
  glGetIntegerv(GL_BLEND_DST, &destination);
  glEnable(GL_TEXTURE_2D);
  if (keyboard) {
    const uint32_t MouseTexId = mouse_texture;
    ASSERT(MouseTexId);
    glBindTexture(GL_TEXTURE_2D, MouseTexId);
  } else {
    const uint32_t GamepadTexId = pad_texture;
    ASSERT(GamepadTexId);
    glBindTexture(GL_TEXTURE_2D, GamepadTexId);
  }
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_ALPHA_TEST);
  glAlphaFunc(GL_GREATER, 0.2f);
  const float lift = 0.8f * float(font.Descent);
  glColor4f(1, 1, 1, 1);
  glBegin(GL_QUADS);
  glTexCoord2f(0, 0);
  glVertex2f(icon_x, y + lift);
  glTexCoord2f(1, 0);
  glVertex2f(icon_x + s, y + lift);
  glTexCoord2f(1, 1);
  glVertex2f(icon_x + s, y + s + lift);
  glTexCoord2f(0, 1);
  glVertex2f(icon_x, y + s + lift);
  glEnd();
  if (!texturing) glDisable(GL_TEXTURE_2D);
  if (!blending) glDisable(GL_BLEND);
  if (!alpha_test) glDisable(GL_ALPHA_TEST);
  glBlendFunc(GLenum(source), GLenum(destination));
  PopOrthoPixels();
}

namespace {

morricklib::gl_light SceneLights[5];
bool SceneLightsFilled = false;

void FillSceneLights() {
  struct {
    float diffuse[3];
    morricklib::vector_3 position;
    float w;
  } const table[5] = {
      {{1, 0.9f, 0.9f}, {1, 1, 1}, 0},
      {{0.68f, 0.72f, 0.75f}, {0, -1, 1}, 0},
      {{0.68f, 0.72f, 0.75f}, {0, 0.1f, -1}, 0},
      {{0.55f, 0.52f, 0.42f}, {-1, 0.1f, 0}, 0},
      {{0.6f, 0.8f, 0.95f}, {20, 20, 12}, 1},
  };
  for (int i = 0; i < 5; ++i) {
    morricklib::gl_light& l = SceneLights[i];
    // With w 0 the light is directional and its vector is scaled to length 1: (0, -1, 1) becomes
    // about (0, -0.71, 0.71). With w 1 it is a place and stays as given.
    const morricklib::vector_3 p = table[i].w == 0 ? morricklib::Normalize(table[i].position) : table[i].position;
    for (int k = 0; k < 3; ++k) {
      l.ambient[k] = 0;
      l.specular[k] = 0;
      l.diffuse[k] = table[i].diffuse[k];
    }
    l.ambient[3] = l.diffuse[3] = l.specular[3] = 1;
    l.position[0] = p.x;
    l.position[1] = p.y;
    l.position[2] = p.z;
    l.position[3] = table[i].w;
  }
}

}  // namespace

// The light table is filled on the first call only, while the GL state is set on each call. With
// colour material on, glColor gives the diffuse colour of front faces.
void SetupSceneLighting() {
  if (!SceneLightsFilled) {
    FillSceneLights();
    SceneLightsFilled = true;
  }
  glEnable(GL_COLOR_MATERIAL);
  glColorMaterial(GL_FRONT, GL_DIFFUSE);
  const float white[4] = {1, 1, 1, 1}, black[4] = {0, 0, 0, 1};
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, white);
  glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, white);
  // Replaces GL's default ambient of 0.2; the five lights add none either, so faces turned away
  // from all of them stay dark.
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, black);
  for (int i = 0; i < 5; ++i) SceneLights[i].Enable(i);
}

// Gives for example "Me (3,5)" for 3 wins as spy and 5 as sniper. A null prefix is left out, but
// own_name must not be null; text past 599 characters is cut.
std::string HeadlineLeftText(const char* prefix, const char* own_name, uint32_t spy_wins, uint32_t sniper_wins,
                             bool stats) {
  char text[600];
  if (stats)
    snprintf(text, sizeof text, "%s%s (%u,%u)", prefix ? prefix : "", own_name, spy_wins, sniper_wins);
  else
    snprintf(text, sizeof text, "%s%s", prefix ? prefix : "", own_name);
  return text;
}

std::string HeadlineRightText(const char* peer_name, uint32_t spy_wins, uint32_t sniper_wins, bool stats) {
  char text[600];
  if (stats)
    snprintf(text, sizeof text, "%s (%u,%u)", peer_name, spy_wins, sniper_wins);
  else
    snprintf(text, sizeof text, "%s", peer_name);
  return text;
}

void DrawHeadline(const morricklib::simple_font& font, const float name_colour[3], const float middle_colour[3],
                  const char* prefix, const char* middle, bool outlined) {
  auto text_at = [&](float x, float y, const char* text) {
    if (outlined)
      match_ui::DrawOutlinedString(font, x, y, text);
    else
      font.DrawStringOrthoPixels(x, y, text);
  };
  char own[256] = "", peer[256] = "";
  uint32_t wins[4] = {0, 0, 0, 0};
  if (!network::GetConnectionNames(own, sizeof own, peer, sizeof peer, &wins[0], &wins[1], &wins[2], &wins[3])) {
    // Nothing partly filled in may be drawn when the call fails.
    own[0] = peer[0] = 0;
    wins[0] = wins[1] = wins[2] = wins[3] = 0;
  }
  const bool stats = Settings.display_stats_in_headline != 0;
  if (!middle) middle = "";
  PushOrthoPixels(false);
  const float y = float(WindowHeight) - font.GetHeight() - 2;
  const std::string left = HeadlineLeftText(prefix, own, wins[0], wins[1], stats);
  glColor3fv(name_colour);
  text_at(3, y, left.c_str());
  // Letter widths serve as gaps: a left text of 99.2 and an "o" of 9 give x = 109, so the middle
  // text starts at 112. An empty middle keeps both gaps.
  float x = std::ceil(font.GetStringWidth(left.c_str())) + font.GetStringWidth("o");
  glColor3fv(middle_colour);
  text_at(x + 3, y, middle);
  x += std::ceil(font.GetStringWidth(middle)) + font.GetStringWidth("i");
  const std::string right = HeadlineRightText(peer, wins[2], wins[3], stats);
  glColor3fv(name_colour);
  text_at(x + 3, y, right.c_str());
  PopOrthoPixels();
}

namespace {

// The set-up states name the players over the menu background; the playing states over the party,
// where the line must read over whatever the camera faces.
void MatchHeadline(const char* prefix, const char* middle) {
  // Only a null prefix picks the plain black line; an empty string still gets the outlined white
  // one.
  if (prefix) {
    const float names[3] = {1, 1, 1}, grey[3] = {0.7f, 0.7f, 0.7f};
    DrawHeadline(LucidaFont18, names, grey, prefix, middle, true);
  } else {
    const float black[3] = {0, 0, 0}, grey[3] = {0.5f, 0.5f, 0.5f};
    DrawHeadline(TimesBoldFont16, black, grey, prefix, middle);
  }
}

}  // namespace

void InstallHud() {
  FrontEnd.DrawHeadline = &MatchHeadline;
  FrontEnd.SetVisibleSfxText = &::SetVisibleSfxText;
  // Reads the switch at each call, so a changed setting takes effect without another InstallHud.
  FrontEnd.VisibleSfx = [] { return VisibleSfx != 0; };
  FrontEnd.DrawWalkableMarker = &DrawWalkableMarker;
  character::PortraitLighting = &SetupSceneLighting;
}

}  // namespace frontend
