#include "frontend/hud.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/assert.h"
#include "base/audio/zsound.h"
#include "base/gl/simple_font.h"
#include "match/match_play.h"
#include "shell/input_state.h"
#include "world/characters.h"
#include "world/level.h"

namespace frontend {

namespace {
void PlayBeepSound(float volume) { zsoundPlay("content/sounds/countdown-beep.wav", false, volume, 0.0f, 1.0f); }
}  // namespace

void (*PlayCountdownBeep)(float volume) = &PlayBeepSound;

float CountdownBeepVolume(float match_time, float dt, float duration, bool overtime) {
  const float t1 = match_time + dt;
  const float r0 = std::max(duration - match_time, 0.0f), r1 = std::max(duration - t1, 0.0f);
  if (std::floor(r1 / 60) != std::floor(r0 / 60)) return 1.0f;
  if (r1 > 0 && r1 <= 30) {
    if (std::floor(r1) != std::floor(r0)) return 0.15f + 0.85f * std::clamp((30 - r1) / 20, 0.0f, 1.0f);
    return 0;
  }
  if (overtime && std::floor(4 * match_time) != std::floor(4 * t1)) return 1.0f;
  return 0;
}

bool TickCountdownBeep(float dt) {
  if (FramePaused) return false;
  const float t1 = MatchTime + dt;
  const float r0 = std::max(CurrentMatchDuration - MatchTime, 0.0f), r1 = std::max(CurrentMatchDuration - t1, 0.0f);
  const float volume = CountdownBeepVolume(MatchTime, dt, CurrentMatchDuration, Overtime != 0);
  if (volume > 0 && PlayCountdownBeep) PlayCountdownBeep(volume);
  MatchTime = t1;
  return r0 > 0 && r1 == 0;
}

namespace {
bool PlainPrompt(const char* key_text, uint32_t mouse_texture) {
  return ActiveInputDevice == MOUSEKEYBOARD_ACTIVE && key_text && mouse_texture == 0;
}
float IconExtra(const char* key_text, const morricklib::simple_font& font) {
  if (!key_text || ActiveInputDevice != MOUSEKEYBOARD_ACTIVE) return 0;
  return font.GetStringWidth(" or ") + font.GetStringWidth(key_text);
}
}  // namespace

float MeasureButtonPrompt(const char* prefix, const char* suffix, const char* key_text, uint32_t mouse_texture,
                          uint32_t, const morricklib::simple_font& font) {
  if (PlainPrompt(key_text, mouse_texture)) {
    char text[1024];
    snprintf(text, sizeof text, "%s%s%s", prefix, key_text, suffix);
    return font.GetStringWidth(text);
  }
  return font.GetStringWidth(prefix) + font.GetStringWidth(suffix) + font.GetHeight() + IconExtra(key_text, font);
}

void DrawButtonPrompt(float x, float y, const char* prefix, const char* suffix, const char* key_text,
                      uint32_t mouse_texture, uint32_t pad_texture, const morricklib::simple_font& font) {
  if (PlainPrompt(key_text, mouse_texture)) {
    char text[1024];
    snprintf(text, sizeof text, "%s%s%s", prefix, key_text, suffix);
    font.DrawStringWithOrtho(x - font.GetStringWidth(text) / 2, y, text);
    return;
  }
  const bool keyboard = ActiveInputDevice == MOUSEKEYBOARD_ACTIVE;
  const float s = font.GetHeight(), extra = IconExtra(key_text, font);
  const float total = font.GetStringWidth(prefix) + font.GetStringWidth(suffix) + s + extra;
  const float left = x - total / 2, icon_x = left + font.GetStringWidth(prefix);
  PushOrthoPixels(false);
  font.DrawStringOrthoPixels(left, y, prefix);
  font.DrawStringOrthoPixels(icon_x + s + extra, y, suffix);
  if (extra > 0) {
    char text[512];
    snprintf(text, sizeof text, " or %s", key_text);
    font.DrawStringOrthoPixels(icon_x + s, y, text);
  }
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

}  // namespace frontend
