#include "shell/render_overlay.h"

#include <GL/glew.h>

#include <algorithm>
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

namespace {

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

// The full window, textured so that the texture's unit square covers a w x h rectangle centred
// on the window.
void CenteredImageQuad(float w, float h) {
  const float W = float(WindowWidth), H = float(WindowHeight);
  const float u0 = 0.5f - W * 0.5f / w, u1 = 0.5f + W * 0.5f / w;
  const float v0 = 0.5f - H * 0.5f / h, v1 = 0.5f + H * 0.5f / h;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBegin(GL_QUADS);
  glTexCoord2f(u0, v0), glVertex3f(0, 0, -0.21f);
  glTexCoord2f(u1, v0), glVertex3f(W, 0, -0.21f);
  glTexCoord2f(u1, v1), glVertex3f(W, H, -0.21f);
  glTexCoord2f(u0, v1), glVertex3f(0, H, -0.21f);
  glEnd();
}

void Mark(character_data* c, bool hovered) {
  if (!hovered || IsAltDown() || IsShiftDown() || GameServices->CameraMode() == 1 || ChooserType != CHOOSER_NONE)
    return;
  mark_input in;
  in.left_shoulder = Joysticks.ButtonPressed(BUTTON_SHOULDER_L1, -1);
  in.right_shoulder = Joysticks.ButtonPressed(BUTTON_SHOULDER_R1, -1);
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

float PortraitStripX0(int width, float h, int n) { return (float(width) - (h + 2.0f) * float(n) + 2.0f) * 0.5f; }

int NextMarkedMode(int m, const mark_input& in) {
  if (in.down) return (in.control || in.left_shoulder) ? -1 : std::max(m - 1, -1);
  if (in.up) return (in.control || in.right_shoulder) ? 1 : std::min(m + 1, 1);
  return m;
}

void HighlightConstant(float s, bool ati, float out[4]) {
  // The ATI shader multiplies its constant by 4.
  const float k = ati ? 0.25f : 1.0f;
  out[0] = out[1] = out[2] = s * k;
  out[3] = k;
}

void DrawPortraitStrip() {
  PROF_ZONE("RenderPortraits");
  BindHighlight(true);
  PushOrthoPixels(false);
  glEnable(GL_TEXTURE_2D);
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
    const bool hovered =
        OnTopMenu == 0 && ((WindowHasFocus && ActiveInputDevice == MOUSEKEYBOARD_ACTIVE && in_square) ||
                           c == HoveredCharacter);
    if (hovered) {
      LabelCharacter = c;
      LabelFade = 0.5f;
    }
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

void DrawScopeOverlay() {
  PushOrthoPixels(false);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glColor4f(1, 1, 1, 1);
  const float W = float(WindowWidth), H = float(WindowHeight);
  if (GameServices->SniperCameraMode() == 0) {
    const float s = H / 4;
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, SniperScopeTexId);
    CenteredImageQuad(2 * s, 2 * s);
    glDisable(GL_TEXTURE_2D);
    const bool off = GameServices->SniperSafetyOff();
    if (off)
      glColor3f(1, 0, 0);
    else
      glColor3f(0, 1, 0);
    DrawDefaultFontStringWithOrtho(W / 2 + s, H / 2 + s, off ? "safety: off" : "safety: on");
  } else {
    glEnable(GL_TEXTURE_2D);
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
