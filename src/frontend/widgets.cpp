/*
 * Draws the small widgets that the screens share, in immediate-mode GL and window pixels counted
 * from the bottom left. The two interactive widgets, the text entry box and the link button, are
 * drawn anew on each call and return at once whether the player has finished or clicked. What was
 * typed, the button press and the keyboard focus are read from shared input state, which nothing
 * here changes. The cursor's blink and the hover pulse both run on one clock that can be frozen.
 */
#include "frontend/widgets.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "base/assert.h"
#include "frontend/hud.h"
#include "frontend/widget_fonts.h"
#include "shell/frame.h"
#include "shell/game_init.h"
#include "shell/input_state.h"
#include "shell/input_text.h"
#include "shell/startup.h"
#include "shell/version.h"

namespace frontend {

// Negative lets the clock run; zero is already a valid frozen time.
double FixedFrameClock = -1;

double FrameClock() { return FixedFrameClock >= 0 ? FixedFrameClock : FrameNow; }

void Quad(float x0, float y0, float x1, float y1, float z) {
  glBegin(GL_QUADS);
  glVertex3f(x0, y0, z);
  glVertex3f(x1, y0, z);
  glVertex3f(x1, y1, z);
  glVertex3f(x0, y1, z);
  glEnd();
}

void DrawVersionText() {
  PushOrthoPixels(false);
  glColor4f(0.5f, 0.5f, 0.5f, 1);
  const float w = FontTimes18Bold.GetStringWidth(VersionText);
  FontTimes18Bold.DrawStringOrthoPixels(float(WindowWidth) - 3 - w, float(WindowHeight) - 5 - FontTimes18Bold.GetHeight(),
                                        VersionText);
  PopOrthoPixels();
}

// The fill's alpha shows only if the caller has blending on. The outline stays opaque, and black
// is left as the current colour.
void DrawPanel(float x0, float y0, float x1, float y1, float z, float alpha) {
  glColor4f(1, 1, 1, alpha);
  Quad(x0, y0, x1, y1, z);
  glColor4f(0, 0, 0, 1);
  glLineWidth(1);
  glBegin(GL_LINE_LOOP);
  glVertex3f(x0, y0, z);
  glVertex3f(x1, y0, z);
  glVertex3f(x1, y1, z);
  glVertex3f(x0, y1, z);
  glEnd();
}

// Passes the same textures and null argument as DrawPrompt, so the measured width matches what
// that draws.
float MeasurePrompt(const char* prefix, const char* suffix, const morricklib::simple_font& font) {
  return MeasureButtonPrompt(prefix, suffix, nullptr, ActionNormalButtonMouseTexId, ActionNormalButtonGamepadTexId,
                             font);
}

void DrawPrompt(float cx, float y, const char* prefix, const char* suffix, const morricklib::simple_font& font) {
  glColor4f(0.2f, 0.2f, 0.5f, 1);
  DrawButtonPrompt(cx, y, prefix, suffix, nullptr, ActionNormalButtonMouseTexId, ActionNormalButtonGamepadTexId,
                   font);
}

// One mask character per byte keeps the length unchanged, so a cursor position in the typed text
// is also valid in the masked one.
std::string TextEntryShown(const std::string& text, bool masked) {
  return masked ? std::string(text.size(), TEXT_MASK_CHAR) : text;
}

void (*TextEntryTrace)(const char* title, const std::string& shown) = nullptr;

// Shows TypingString and returns true once TypingFinished is set, without resetting it. Blending
// is off on return, even if the caller had it on.
bool TextEntryBox(const char* Title, bool Masked) {
  ASSERT(Title);
  if (!Title) Title = "";
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_LIGHTING);
  glDisable(GL_TEXTURE_2D);
  PushOrthoPixels(false);
  const morricklib::simple_font& font = FontLucida40;
  const float W = float(WindowWidth), H = float(WindowHeight), lh = font.GetHeight() * 1.1f;
  // With W=1000, H=600 and lh=40, the panel spans x 90 to 910 and y 240 to 360, centred in the
  // window, and the field x 170 to 830 and y 250 to 310.
  const float bw = 0.8f * W, fw = 0.8f * bw, bh = lh + 1.5f * lh;
  const float title_y = H - (H - bh) / 2 - lh;

  const float box_left = (W - bw) / 2 - 10, box_top = title_y + lh + 10;
  DrawPanel(box_left, box_top - (bh + 20), box_left + bw + 20, box_top, -0.1f);
  glColor4f(0.2f, 0.2f, 0.5f, 1);
  font.DrawStringOrthoPixels((W - font.GetStringWidth(Title)) / 2, title_y, Title);

  const float text_y = title_y - lh - 10, field_left = (W - fw) / 2 - 10, field_top = text_y + lh + 10;
  glColor4f(0.8f, 0.8f, 0.8f, 0.7f);
  glBegin(GL_QUADS);
  glVertex3f(field_left, field_top - (lh + 20), -0.1f);
  glVertex3f(field_left + fw + 20, field_top - (lh + 20), -0.1f);
  glVertex3f(field_left + fw + 20, field_top, -0.1f);
  glVertex3f(field_left, field_top, -0.1f);
  glEnd();
  glColor4f(0, 0, 0, 1);
  glLineWidth(1);
  glBegin(GL_LINE_LOOP);
  glVertex3f(field_left, field_top - (lh + 20), -0.1f);
  glVertex3f(field_left + fw + 20, field_top - (lh + 20), -0.1f);
  glVertex3f(field_left + fw + 20, field_top, -0.1f);
  glVertex3f(field_left, field_top, -0.1f);
  glEnd();

  ASSERT(TypingStringCursorPos <= TypingString.size());
  // The masked text is built here and only the mask reaches the screen.
  const std::string shown = TextEntryShown(TypingString, Masked);
  if (TextEntryTrace) TextEntryTrace(Title, shown);
  uint32_t cursor = std::min<uint32_t>(TypingStringCursorPos, uint32_t(shown.size()));
  const char* start = shown.c_str();
  // A text wider than the field is cut to the part that fits: start then points into shown, which
  // must outlive it, and cursor counts from start.
  const uint32_t fits = FitTextLineToWidth(&start, uint32_t(shown.size()), &cursor, fw, &font);
  const float tx = field_left + 10;
  glColor4f(0.2f, 0.2f, 0.2f, 1);
  font.DrawStringOrthoPixels(tx, text_y, start, start + fits);
  // The cursor is hidden and shown for a third of a second in turn: at 0.4 s floor(1.2) is odd and
  // it shows, at 0.7 s floor(2.1) is even and it does not.
  if (int64_t(std::floor(3.0 * FrameClock())) % 2 == 1) {
    const float x = tx + font.GetStringWidth(start, start + std::min(cursor, fits));
    glBegin(GL_LINES);
    glVertex2f(x, text_y - 1);
    glVertex2f(x, text_y + font.GetHeight() + 3);
    glEnd();
  }
  PopOrthoPixels();
  glDisable(GL_BLEND);
  return TypingFinished != 0;
}

// Flag 0x2 centres the text on (x, y); otherwise x is the frame's left edge. Flag 0x1 leaves out
// the frame, but the same rectangle still takes the mouse. With 0x2, a 100 by 20 text at (300,
// 200) gets a frame from (245, 188) to (353, 214).
bool LinkButton(float, float MouseX, float MouseY, const char* text, const char* help, float x, float y,
                const morricklib::simple_font& font, uint32_t flags) {
  PushOrthoPixels(false);
  const float w = font.GetStringWidth(text), h = font.GetHeight();
  float left, top, text_x, text_y;
  if (flags & 0x2) {
    text_x = x - w / 2;
    text_y = y - h / 2;
    left = text_x - 5;
    top = text_y + h + 4;
  } else {
    left = x;
    top = y + h;
    text_x = x + 6;
    text_y = y + 1;
  }
  const float right = left + w + 8, bottom = top - (h + 6);
  const bool hovered = WindowHasFocus && MouseX >= left && MouseX <= right && MouseY >= bottom && MouseY <= top;
  if (!(flags & 0x1)) {
    const float g = hovered ? 0.9f : 0.8f;
    glColor4f(g, g, g, 0.7f);
    glBegin(GL_QUADS);
    glVertex3f(left, bottom, -0.2f);
    glVertex3f(right, bottom, -0.2f);
    glVertex3f(right, top, -0.2f);
    glVertex3f(left, top, -0.2f);
    glEnd();
    glColor4f(0, 0, 0, 1);
    glLineWidth(1);
    glBegin(GL_LINE_LOOP);
    glVertex3f(left, bottom, -0.2f);
    glVertex3f(right, bottom, -0.2f);
    glVertex3f(right, top, -0.2f);
    glVertex3f(left, top, -0.2f);
    glEnd();
  }
  // Red swings between 0.7 and 1.0, about once a second.
  if (hovered) glColor4f(0.7f + 0.15f * (1.0f + std::sin(6.0f * float(FrameClock()))), 0.2f, 0.2f, 1);
  else glColor4f(0, 0, 0, 1);
  font.DrawStringOrthoPixels(text_x, text_y, text);
  // The press is not used up, so overlapping buttons would each report the click.
  const bool clicked = hovered && LeftButtonPressed;
  if (hovered && help) {
    const morricklib::simple_font& hf = FontTimes15Bold;
    // Wrapping works on a copy and leaves the lines in it one after another, each ended by a zero
    // byte, which the drawing loop steps over.
    std::string wrapped = help;
    float widest = 0;
    const int lines = WrapTextToWidth(wrapped, 400, &hf, &widest, nullptr);
    const float lh = hf.GetHeight() * 1.1f, bw = widest + 6, bh = float(lines) * lh + 6;
    float bl = MouseX + 2;
    // Flips the box to the left of the mouse at the window's right edge: in an 800 pixel window
    // with the mouse at 700, a box 206 wide starts at 492.
    if (bl + bw > float(WindowWidth)) bl = MouseX - 2 - bw;
    const float bb = MouseY + 2;
    glColor4f(1, 1, 1, 1);
    glBegin(GL_QUADS);
    glVertex3f(bl, bb, 0.1f);
    glVertex3f(bl + bw, bb, 0.1f);
    glVertex3f(bl + bw, bb + bh, 0.1f);
    glVertex3f(bl, bb + bh, 0.1f);
    glEnd();
    glColor4f(0, 0, 0, 1);
    glBegin(GL_LINE_LOOP);
    glVertex3f(bl, bb, 0.15f);
    glVertex3f(bl + bw, bb, 0.15f);
    glVertex3f(bl + bw, bb + bh, 0.15f);
    glVertex3f(bl, bb + bh, 0.15f);
    glEnd();
    const char* line = wrapped.c_str();
    float ly = bb + float(lines - 1) * lh + 5 - float(hf.Descent);
    for (int k = 0; k < lines; ++k) {
      // Saved and restored for each line, or the depth shift would add up from line to line.
      glPushMatrix();
      glTranslatef(0, 0, 0.1f);
      hf.DrawStringOrthoPixels(bl + 4, ly, line);
      glPopMatrix();
      line += std::strlen(line) + 1;
      ly -= lh;
    }
  }
  PopOrthoPixels();
  return clicked;
}

}  // namespace frontend
