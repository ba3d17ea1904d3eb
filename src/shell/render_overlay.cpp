/*
 * Draws the portrait strip and the scope or binoculars picture in window pixels, over the finished
 * world. The strip also takes input: in one pass over the sorted characters it finds the hovered
 * portrait, applies mark presses and draws the result, leaving the label to show in
 * LabelCharacter. For the scope, ReadPictureFrame looks once for a one-coloured border in the
 * texture, and ScopeLensArea turns what lies inside it into a window rectangle. That rectangle
 * serves twice a frame: RenderPhase limits the world's drawing to it, and DrawScopeOverlay clears
 * around it and draws the picture only within it.
 */
#include "shell/render_overlay.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/assert.h"
#include "base/camera.h"
#include "base/gamepad.h"
#include "base/gl/simple_font.h"
#include "base/profiler.h"
#include "shell/dispatch.h"
#include "shell/frame_services.h"
#include "shell/game_init.h"
#include "shell/input_mapping.h"
#include "shell/input_state.h"
#include "shell/input_text.h"
#include "shell/render_world.h"
#include "shell/startup.h"

highlight_path HighlightPath = highlight_path::None;
picture_frame ScopePictureFrame;

namespace {

// Without a shader, or without the extension its path needs, nothing is switched and the portraits
// are drawn with their plain texture. A call with true has to be paired with one with false, or
// later drawing goes through the shader too.
void BindHighlight(bool on) {
  if (!HighlightFragmentShader) return;
  if (HighlightPath == highlight_path::ARB && GLEW_ARB_fragment_program) {
    if (on) {
      glEnable(GL_FRAGMENT_PROGRAM_ARB);
      glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, HighlightFragmentShader);
    } else {
      glDisable(GL_FRAGMENT_PROGRAM_ARB);
    }
  } else if (HighlightPath == highlight_path::ATI && GLEW_ATI_fragment_shader) {
    if (on) {
      glEnable(GL_FRAGMENT_SHADER_ATI);
      glBindFragmentShaderATI(HighlightFragmentShader);
    } else {
      glDisable(GL_FRAGMENT_SHADER_ATI);
    }
  }
}

void SetHighlightScale(float s) {
  float c[4];
  if (HighlightPath == highlight_path::ARB && GLEW_ARB_fragment_program && HighlightFragmentShader) {
    HighlightConstant(s, false, c);
    // This sets a parameter of the program bound at the time, so BindHighlight(true) has to come
    // first.
    glProgramLocalParameter4fvARB(GL_FRAGMENT_PROGRAM_ARB, 0, c);
  } else if (HighlightPath == highlight_path::ATI && GLEW_ATI_fragment_shader && HighlightFragmentShader) {
    HighlightConstant(s, true, c);
    glSetFragmentShaderConstantATI(GL_CON_0_ATI, c);
  }
}

void Quad(float x0, float y0, float x1, float y1, float z) {
  glBegin(GL_QUADS);
  glTexCoord2f(0, 0), glVertex3f(x0, y0, z);
  glTexCoord2f(1, 0), glVertex3f(x1, y0, z);
  glTexCoord2f(1, 1), glVertex3f(x1, y1, z);
  glTexCoord2f(0, 1), glVertex3f(x0, y1, z);
  glEnd();
}

// The side of the square the scope's picture covers, centred on the window.
float ScopeSide() { return 2 * (float(WindowHeight) / 4); }

// The full window, textured so that the texture's unit square covers a w x h rectangle centred
// on the window.
void CenteredImageQuad(float w, float h) {
  const float W = float(WindowWidth), H = float(WindowHeight);
  // With W = 1600 and w = 400, u runs from -1.5 to 2.5, so the picture itself (u from 0 to 1) lies
  // between x = 600 and x = 1000.
  const float u0 = 0.5f - W * 0.5f / w, u1 = 0.5f + W * 0.5f / w;
  const float v0 = 0.5f - H * 0.5f / h, v1 = 0.5f + H * 0.5f / h;
  // Outside the unit square the picture's edge texels are repeated; with a repeating wrap mode,
  // copies of the picture would tile the window.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBegin(GL_QUADS);
  glTexCoord2f(u0, v0), glVertex3f(0, 0, -0.21f);
  glTexCoord2f(u1, v0), glVertex3f(W, 0, -0.21f);
  glTexCoord2f(u1, v1), glVertex3f(W, H, -0.21f);
  glTexCoord2f(u0, v1), glVertex3f(0, H, -0.21f);
  glEnd();
}

// Changes the character's mark from this frame's presses and records the change as a round event.
// A press that leaves the mode as it was, such as marking down at -1, records nothing.
void Mark(character_data* c, bool hovered) {
  if (!hovered || IsAltDown() || IsShiftDown() || GameServices->CameraMode() == 1 || ChooserType != CHOOSER_NONE)
    return;
  mark_input in;
  in.left_shoulder = Joysticks.ButtonPressed(BUTTON_SHOULDER_L1, -1);
  in.right_shoulder = Joysticks.ButtonPressed(BUTTON_SHOULDER_R1, -1);
  // The bound keys are ignored while text is being typed, or letters of a chat line would mark
  // guests.
  in.down = RightButtonPressed || RightTriggerPressed || (!IsTypingString && WasKeyPressed(KeyBindings[7])) ||
            in.left_shoulder;
  in.up = LeftButtonPressed || LeftTriggerPressed || (!IsTypingString && WasKeyPressed(KeyBindings[6])) ||
          in.right_shoulder;
  in.control = IsControlDown();
  const int old = GameServices->MarkedMode(c);
  const int m = NextMarkedMode(old, in);
  if (m == old) return;
  GameServices->SetMarkedMode(c, m);
  GameServices->PushRoundEvent(m < 0 ? "Mkl" : m == 0 ? "Mkn" : "Mkh", GameServices->ObjectID(c), 0, 0, 101);
}

}  // namespace

// n portraits have only n - 1 gaps, hence the 2 given back. With width 1000, h 98 and n 5 the
// strip starts at 251 and ends at 251 + 4 * 100 + 98 = 749, leaving 251 on each side.
float PortraitStripX0(int width, float h, int n) { return (float(width) - (h + 2.0f) * float(n) + 2.0f) * 0.5f; }

// The mode stays within -1 to 1, and down wins when both directions are pressed in one frame. From
// 1, a plain down press gives 0, and one with Control or the left shoulder gives -1.
int NextMarkedMode(int m, const mark_input& in) {
  if (in.down) return (in.control || in.left_shoulder) ? -1 : std::max(m - 1, -1);
  if (in.up) return (in.control || in.right_shoulder) ? 1 : std::min(m + 1, 1);
  return m;
}

void HighlightConstant(float s, bool ati, float out[4]) {
  // The ATI shader multiplies its constant by 4.
  const float k = ati ? 0.25f : 1.0f;
  // Alpha is scaled as well: s = 2 on the ATI path gives (0.5, 0.5, 0.5, 0.25), which the shader's
  // factor turns back into (2, 2, 2, 1).
  out[0] = out[1] = out[2] = s * k;
  out[3] = k;
}

void DrawPortraitStrip() {
  PROF_ZONE("RenderPortraits");
  BindHighlight(true);
  PushOrthoPixels(false);
  glEnable(GL_TEXTURE_2D);
  // A copy is sorted, so the order of FrameCharacters stays as it is for its other users; the
  // stable sort keeps characters that compare equal in their list order.
  std::vector<character_data*> sorted = FrameCharacters;
  std::stable_sort(sorted.begin(), sorted.end(), [](const character_data* a, const character_data* b) {
    return GameServices->CompareForPortraits(a, b);
  });
  const float h = PortraitStripHeight;
  const float x0 = PortraitStripX0(WindowWidth, h, int(sorted.size()));
  const bool safety_off = GameServices->SniperSafetyOff();
  for (size_t i = 0; i < sorted.size(); ++i) {
    character_data* c = sorted[i];
    const float x = x0 + (h + 2.0f) * float(i), y = 10.0f;
    const morricklib::vector_2 mouse = Camera.MousePosition;
    const bool in_square = mouse.x >= x && mouse.x <= x + h && mouse.y >= y && mouse.y <= y + h;
    // A portrait counts as hovered when the cursor is in its square or when its character is the
    // one picked in the world by Hover earlier in the frame, so pointing at a guest also frames
    // the guest's portrait.
    const bool hovered =
        OnTopMenu == 0 && ((WindowHasFocus && ActiveInputDevice == MOUSEKEYBOARD_ACTIVE && in_square) ||
                           c == HoveredCharacter);
    if (hovered) {
      // Labels runs later in the same frame and shows this character's label at full strength.
      LabelCharacter = c;
      LabelFade = 0.5f;
    }
    // Done before the scale is read below, so a press changes the portrait's brightness in the
    // same frame.
    Mark(c, hovered);
    float bar[3] = {0, 0, 0};
    const bool highlighted = GameServices->HighlightFlag(c) && GameServices->SituationHighlight(c, bar);
    glBindTexture(GL_TEXTURE_2D, GameServices->PortraitTexture(c));
    GLenum err;
    ASSERT_MESSAGE((err = glGetError()) == GL_NO_ERROR, "code: 0x%08x", unsigned(err));
    SetHighlightScale(GameServices->GetMarkedModeScale(GameServices->MarkedMode(c)));
    glColor3f(1, 1, 1);
    Quad(x, y, x + h, y + h, -0.2f);
    if (hovered || highlighted) {
      // The bar and the border are plain coloured shapes; texturing and the shader would change
      // their colours. Both are switched on again below for the next portrait.
      glDisable(GL_TEXTURE_2D);
      BindHighlight(false);
      if (highlighted) {
        glColor3fv(bar);
        glBegin(GL_QUADS);
        glVertex2f(x, y), glVertex2f(x + h, y), glVertex2f(x + h, y + h * 0.07f), glVertex2f(x, y + h * 0.07f);
        glEnd();
      }
      if (hovered) {
        if (safety_off)
          glColor3f(1, 0, 0);
        else
          glColor3f(0.2f, 1, 0.3f);
        glLineWidth(4.0f);
        glBegin(GL_LINE_LOOP);
        glVertex2f(x, y), glVertex2f(x + h, y), glVertex2f(x + h, y + h), glVertex2f(x, y + h);
        glEnd();
        glLineWidth(1.0f);
      }
      BindHighlight(true);
      glEnable(GL_TEXTURE_2D);
    }
  }
  BindHighlight(false);
  glDisable(GL_TEXTURE_2D);
  PopOrthoPixels();
}

// Takes the first texel as the frame colour and finds the bounding box of all texels that differ
// from it. The out structure is written only on success.
bool FindPictureFrame(const uint8_t* rgba, int w, int h, picture_frame* out) {
  if (!rgba || w <= 0 || h <= 0 || rgba[3] != 255) return false;
  auto texel = [&](int x, int y) { return rgba + (size_t(y) * size_t(w) + size_t(x)) * 4; };
  int x0 = w, y0 = h, x1 = -1, y1 = -1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (memcmp(texel(x, y), rgba, 4) == 0) continue;
      // A differing texel on the edge would be repeated outwards by clamping, so the surroundings
      // would not be of one colour.
      if (x == 0 || y == 0 || x == w - 1 || y == h - 1) return false;
      x0 = std::min(x0, x), x1 = std::max(x1, x);
      y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
  memcpy(out->colour, rgba, 4);
  if (x1 < 0) {  // all frame
    // An empty rectangle at the centre: ScopeLensArea then yields just the few pixels of its
    // rounding margin.
    for (float& t : out->inside) t = 0.5f;
    return true;
  }
  // A linear sample at u takes the texels within one of u * w - 0.5; one more for the sampler's
  // fixed-point rounding.
  out->inside[0] = (float(x0) - 1.5f) / float(w), out->inside[2] = (float(x1) + 2.5f) / float(w);
  out->inside[1] = (float(y0) - 1.5f) / float(h), out->inside[3] = (float(y1) + 2.5f) / float(h);
  return true;
}

// These are the conditions under which RenderPhase calls DrawScopeOverlay and that draws the
// scope's picture. If this were true in a frame without the picture, the window outside the lens
// would be left without the world.
bool ScopeRaised() {
  return GameServices->CameraMode() == 2 && IsSniperPlaying() && GameServices->SniperCameraMode() == 0;
}

picture_frame ReadPictureFrame(uint32_t texture) {
  picture_frame frame;
  if (!texture) return frame;
  GLint bound = 0, pack = 4, w = 0, h = 0, min_filter = 0;
  // The caller's texture binding is put back at the end, as is the pack alignment after the read.
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glBindTexture(GL_TEXTURE_2D, texture);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min_filter);
  // Smaller mipmap levels would reach further than one texel of the picture.
  const bool one_level = min_filter == GL_LINEAR || min_filter == GL_NEAREST;
  std::vector<uint8_t> rgba(one_level ? size_t(std::max(w, 0)) * size_t(std::max(h, 0)) * 4 : 0);
  if (!rgba.empty()) {
    glGetIntegerv(GL_PACK_ALIGNMENT, &pack);
    // Under an alignment of 8, rows of an odd width would be padded and the read would overrun the
    // buffer, which has no room for padding.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glPixelStorei(GL_PACK_ALIGNMENT, pack);
  }
  glBindTexture(GL_TEXTURE_2D, GLuint(bound));
  // The id is stored only when a frame was found; ScopeFrame takes 0 as none.
  if (FindPictureFrame(rgba.data(), w, h, &frame)) frame.texture = texture;
  return frame;
}

namespace {

// The frame counts only for the texture it was read from. Once SniperScopeTexId names another one,
// the result is null and the picture is drawn over the whole window.
const picture_frame* ScopeFrame() {
  const picture_frame& f = ScopePictureFrame;
  return f.texture && f.texture == SniperScopeTexId ? &f : nullptr;
}

// What the opaque picture leaves outside the lens: its frame colour, and the overlay's depth
// (nearest, PushOrthoPixels). Cleared rather than drawn: a cleared pixel costs the software
// renderer about a third of a textured, blended one.
void FillAround(const int lens[4], const uint8_t colour[4]) {
  GLint vp[4];
  glGetIntegerv(GL_VIEWPORT, vp);
  GLfloat saved_colour[4], saved_depth = 1;
  glGetFloatv(GL_COLOR_CLEAR_VALUE, saved_colour);
  // The clear depth has to be put back: ClearFramebuffer sets only the colour, so the next frame
  // would otherwise start with every pixel at the nearest depth.
  glGetFloatv(GL_DEPTH_CLEAR_VALUE, &saved_depth);
  glClearColor(colour[0] / 255.0f, colour[1] / 255.0f, colour[2] / 255.0f, colour[3] / 255.0f);
  glClearDepth(0.0);
  const int x0 = lens[0], y0 = lens[1], x1 = lens[0] + lens[2], y1 = lens[1] + lens[3];
  const int X0 = vp[0], Y0 = vp[1], X1 = vp[0] + vp[2], Y1 = vp[1] + vp[3];
  // Below, above, left and right of the lens, without overlap. For a 1280 x 720 viewport and a
  // lens of 360 x 360 at (460, 180), these are two bands of 1280 x 180 and two of 460 x 360.
  const int bands[4][4] = {
      {X0, Y0, X1 - X0, y0 - Y0}, {X0, y1, X1 - X0, Y1 - y1}, {X0, y0, x0 - X0, y1 - y0}, {x1, y0, X1 - x1, y1 - y0}};
  // glClear ignores the viewport and is limited by the scissor rectangle alone.
  glEnable(GL_SCISSOR_TEST);
  for (const auto& b : bands) {
    // A lens that touches the viewport's edge leaves an empty band, and a negative size would be a
    // GL error.
    if (b[2] <= 0 || b[3] <= 0) continue;
    glScissor(b[0], b[1], b[2], b[3]);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
  glDisable(GL_SCISSOR_TEST);
  glClearColor(saved_colour[0], saved_colour[1], saved_colour[2], saved_colour[3]);
  glClearDepth(saved_depth);
}

}  // namespace

bool ScopeLensArea(int area[4]) {
  const picture_frame* frame = ScopeFrame();
  if (!frame) return false;
  const float* t = frame->inside;
  // The picture's square in the overlay's units, then in pixels: the overlay's pixel coordinates
  // span one pixel less than the viewport (PushOrthoPixels).
  GLint vp[4];
  glGetIntegerv(GL_VIEWPORT, vp);
  const float sx = vp[2] > 1 ? float(vp[2]) / float(vp[2] - 1) : 1.0f;
  const float sy = vp[3] > 1 ? float(vp[3]) / float(vp[3] - 1) : 1.0f;
  const float side = ScopeSide(), cx = float(WindowWidth) * 0.5f, cy = float(WindowHeight) * 0.5f;
  // Two pixels more each way for the rasteriser's own rounding.
  const int x0 = std::max(int(std::floor((cx + (t[0] - 0.5f) * side) * sx)) - 2, 0);
  const int y0 = std::max(int(std::floor((cy + (t[1] - 0.5f) * side) * sy)) - 2, 0);
  const int x1 = std::min(int(std::ceil((cx + (t[2] - 0.5f) * side) * sx)) + 2, int(vp[2]));
  const int y1 = std::min(int(std::ceil((cy + (t[3] - 0.5f) * side) * sy)) + 2, int(vp[3]));
  // The scissor rectangle counts from the window's corner, so the viewport's own offset is added.
  area[0] = int(vp[0]) + x0;
  area[1] = int(vp[1]) + y0;
  area[2] = std::max(x1 - x0, 0);
  area[3] = std::max(y1 - y0, 0);
  return true;
}

void DrawScopeOverlay() {
  PushOrthoPixels(false);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glColor4f(1, 1, 1, 1);
  const float W = float(WindowWidth), H = float(WindowHeight);
  if (GameServices->SniperCameraMode() == 0) {
    const float s = ScopeSide() / 2;
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, SniperScopeTexId);
    int lens[4];
    const picture_frame* frame = ScopeFrame();
    if (frame && ScopeLensArea(lens)) {
      // FillAround leaves the scissor test switched off, so the lens rectangle is set only after
      // it.
      FillAround(lens, frame->colour);
      glScissor(lens[0], lens[1], lens[2], lens[3]);
      glEnable(GL_SCISSOR_TEST);
      CenteredImageQuad(2 * s, 2 * s);
      glDisable(GL_SCISSOR_TEST);
    } else {
      CenteredImageQuad(2 * s, 2 * s);
    }
    glDisable(GL_TEXTURE_2D);
    const bool off = GameServices->SniperSafetyOff();
    if (off)
      glColor3f(1, 0, 0);
    else
      glColor3f(0, 1, 0);
    // At the upper right corner of the picture's square: (820, 540) in a 1280 x 720 window.
    DrawDefaultFontStringWithOrtho(W / 2 + s, H / 2 + s, off ? "safety: off" : "safety: on");
  } else {
    glEnable(GL_TEXTURE_2D);
    // At zoom index 0 only the crosshairs are drawn. Otherwise the picture is 0.8 of the window's
    // height, 576 pixels of 720.
    if (GameServices->BinocularsZoomIndex() != 0) {
      const float b = H / 2.5f;
      glBindTexture(GL_TEXTURE_2D, SniperBinocularsTexId);
      CenteredImageQuad(2 * b * SniperBinocularsAspect, 2 * b);
    }
    const float c = H / 50;
    glBindTexture(GL_TEXTURE_2D, SniperCrosshairsTexId);
    Quad(W / 2 - c, H / 2 - c, W / 2 + c, H / 2 + c, -0.21f);
    glDisable(GL_TEXTURE_2D);
  }
  glDisable(GL_BLEND);
  glDisable(GL_TEXTURE_2D);
  PopOrthoPixels();
}
