/*
 * Draws one frame of the party: ClearFramebuffer clears the window and loads the projection and
 * view, then RenderPhase moves the camera, draws floor, figures and overlays, and ends with
 * captions, chat and menus. Drawing and picking are interleaved: Hover draws the figures and sets
 * HoveredCharacter, from which LabelFading and the portrait strip choose the character that Labels
 * names near the end. The steps therefore depend on their order, and on the OpenGL state the
 * previous one leaves. Small pure functions supply the clock's text and colour, the strip's height
 * and the background for a game state.
 */
#include "shell/render_world.h"

#include <GL/glew.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <optional>

#include "base/assert.h"
#include "base/camera.h"
#include "base/gl/simple_font.h"
#include "base/mathutils.h"
#include "base/profiler.h"
#include "shell/chat_display.h"
#include "shell/dispatch.h"
#include "shell/frame.h"
#include "shell/game_init.h"
#include "shell/input_state.h"
#include "shell/log.h"
#include "shell/mouse_ray.h"
#include "shell/render_overlay.h"
#include "shell/startup.h"

using morricklib::vector_3;

// Keeps its last value when the state has no colour of its own, so the window is still cleared to
// something sensible.
float ClearColor[3] = {0.85f, 0.85f, 0.75f};
const float MenuBackgroundColor[3] = {0.85f, 0.85f, 0.75f};
const float PartyBackgroundColor[3] = {0.25f, 0.25f, 0.25f};
float PortraitStripHeight = 0;
character_data* LabelCharacter = nullptr;
float LabelFade = 0;
uint8_t SkipWorldThisFrame = 0;
uint8_t ShowWorld = 1;
std::string VisibleSfxText;
float VisibleSfxTimer = 0;

namespace {

// Swings between 0.7 and 1.0, so a pulsing colour never goes dark; f is the angular speed, and
// doubling it doubles the rate.
float Pulse(double now, float f) { return float((std::sin(f * now) + 1.0) * 0.15 + 0.7); }

// Holds at most one request: a second DeferPortraits before the first has run replaces it,
// together with its camera.
void (*PendingPortraits)() = nullptr;
std::optional<camera> PortraitCamera;

void MakeDeferredPortraits(uint32_t state) {
  // The request stays pending through the states before PRACTICE_SPY and runs at the first clear
  // after them.
  if (!PendingPortraits || state < PRACTICE_SPY) return;
  void (*render)() = PendingPortraits;
  // Emptied before the call, so the work runs once and a request made from inside it is kept for a
  // later frame.
  PendingPortraits = nullptr;
  const camera current = Camera;
  // The portraits are made with the camera as it was when they were asked for; the frame's own
  // camera is put back afterwards, because ClearFramebuffer goes on to load its matrices.
  if (PortraitCamera) Camera = *PortraitCamera;
  LogPrintf(0, "Generating portraits...\n");
  render();
  Camera = current;
}

bool WorldShown() { return GameMode != MODE_MODAL && !SkipWorldThisFrame; }
// ShowWorld hides only the level: the figures depend on WorldShown alone.
bool FloorShown() { return WorldShown() && ShowWorld && GameServices->HasLevel(); }

// Hands what is drawn so far to the renderer: a software renderer's threads rasterise the party's
// floor and figures while the main thread goes on with the rest of the frame, instead of all of it
// after the frame's last call.
void HandOverToRenderer() { glFlush(); }

// Called by ClearFramebuffer and again by RenderPhase, because CursorAndCamera may have moved the
// camera in between.
void LoadView() {
  matrix_4x4 view;
  float gl_view[16];
  const float no_step = 0.0f;
  Camera.Update(&view, gl_view, &no_step);
  glMatrixMode(GL_MODELVIEW);
  glLoadMatrixf(gl_view);
}

void CursorAndCamera(float elapsed) {
  const uint32_t mode = GameServices->CameraMode();
  if (mode == 0) {
    ShowGameCursor(true);
    return;
  }
  const bool playing = mode == 1 ? IsSpyPlaying() : IsSniperPlaying();
  if (WindowHasFocus && OnTopMenu == 0 && playing) {
    ShowGameCursor(false);
    // Putting the hidden cursor back in the centre keeps it from running into the edge of the
    // screen while the player turns. It is left alone for the gamepad and while the window is
    // being moved or resized, where it would pull against the drag.
    if (ActiveInputDevice == MOUSEKEYBOARD_ACTIVE && !InModalMoveSize && WindowHasFocus)
      SetCursorClientPos(WindowWidth / 2, WindowHeight / 2);
  } else {
    ShowGameCursor(true);
  }
  // This does not depend on focus or menus: the camera is simulated for as long as the player is
  // in play.
  if (playing) {
    if (mode == 1)
      GameServices->SimulateSpyCamera(elapsed);
    else
      GameServices->SimulateSniperCamera(elapsed);
  }
}

// Draws the first pass of the figures, then finds what the ray from GetMouseRay hits.
void Hover() {
  vector_3 o, d;
  GetMouseRay(&o, &d);
  pick_result hit;
  if (WorldShown()) {
    GameServices->RenderObjects(false);
    // Handed over here so that the renderer can work on the figures while this thread does the
    // picking.
    HandOverToRenderer();
    float max_distance = FLT_MAX;
    float t = 0;
    // The distance to the level limits the pick, so nothing behind a wall can be hovered. With the
    // level hidden, walls do not block.
    if (ShowWorld && GameServices->LevelHasMeshes() && GameServices->RayHitLevel(o, d, &t) && t < max_distance)
      max_distance = t;
    hit = GameServices->PickObject(&max_distance, o, d);
  }
  // Each outcome sets both the character and the object id, so at most one of them is set and
  // HoveredID is 0 when neither is.
  if (!WindowHasFocus || hit.kind == pick_result::Nothing) {
    HoveredCharacter = nullptr;
    HoveredObjectID = 0;
  } else if (hit.kind == pick_result::Prop) {
    HoveredCharacter = nullptr;
    HoveredObjectID = hit.object_id;
  } else if (hit.kind == pick_result::Character) {
    HoveredCharacter = hit.character;
    HoveredObjectID = 0;
  }
  HoveredID = HoveredCharacter ? GameServices->ObjectID(HoveredCharacter) : HoveredObjectID;
}

void LabelFading(float elapsed) {
  const bool over_strip = WindowHasFocus && Camera.MousePosition.y <= PortraitStripHeight + 10.0f;
  // While the right button is held the label is not refreshed, so it fades even over a character.
  if (HoveredCharacter && !IsRightButtonDown()) {
    LabelCharacter = HoveredCharacter;
    LabelFade = 0.5f;
    return;
  }
  if (over_strip) HoveredCharacter = nullptr;
  // From 0.5 the fade reaches 0 after one unit of elapsed time.
  LabelFade = std::clamp(LabelFade - elapsed * 0.5f, 0.0f, 1.0f);
  if (LabelFade < 0.00001f) LabelCharacter = nullptr;
}

// A flat polygon of 64 sides. The line loop joins the last point to the first, and start turns the
// corners around the centre.
void DrawCircle(const vector_3& centre, float radius, float start) {
  glBegin(GL_LINE_LOOP);
  for (int i = 0; i < 64; ++i) {
    const float a = start + float(i) * 6.2831853f / 64.0f;
    glVertex3f(centre.x + radius * std::cos(a), centre.y + radius * std::sin(a), centre.z);
  }
  glEnd();
}

// Outside the spy camera's normal mode the cursor's floor point counts as where the spy looks.
bool CursorOnFloorCounts() { return GameServices->CameraMode() != 1 || GameServices->SpyMouseLook(); }

void FloorOverlays() {
  if (!FloorShown() || !IsSpyPlaying()) return;
  character_data* spy = GameServices->SpyCharacter();
  if (!spy) return;
  const vector_3 spy_at = GameServices->CharacterPosition(spy);
  glPointSize(3.0f);
  std::vector<conversation_circle> circles;
  GameServices->GetConversationCircles(&circles);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  for (const conversation_circle& c : circles) {
    const float r2 = c.radius * c.radius;
    // A circle lights up when the spy belongs to the group or stands inside it, or when the
    // cursor's floor point is inside it. Comparing squared distances saves the root.
    const bool near = c.spy_in_group || DistanceSquared(spy_at, c.centre) < r2 ||
                      (DistanceSquared(MouseGroundPoint, c.centre) <= r2 && CursorOnFloorCounts());
    glColor4f(1, 0, 0, near ? 1.0f : 0.25f);
    glLineWidth(1);
    if (near) {
      DrawCircle(c.centre, c.inner_radius, c.base_angle);
      glLineWidth(3);
    }
    DrawCircle(c.centre, c.radius, c.base_angle);
    glLineWidth(1);
  }
  glDisable(GL_BLEND);
  std::vector<look_area_view> looks;
  GameServices->GetLookAreas(&looks);
  for (const look_area_view& look : looks) {
    // Turns the point by minus the rectangle's angle into its own axes and compares with half the
    // sides. For an angle of 90 degrees and sides 4 and 2, a point 1.5 along y from the centre
    // becomes (1.5, 0) and is inside.
    auto inside = [&](const vector_3& p) {
      for (const look_area_rect& a : look.areas) {
        const float dx = p.x - a.centre.x, dy = p.y - a.centre.y;
        const float c = std::cos(-a.angle), s = std::sin(-a.angle);
        if (std::fabs(dx * c - dy * s) <= a.size_x / 2 && std::fabs(dx * s + dy * c) <= a.size_y / 2) return true;
      }
      return false;
    };
    // One hit lights every rectangle of the look area, not just the one that holds the point.
    const bool lit = inside(spy_at) || (inside(MouseGroundPoint) && CursorOnFloorCounts());
    glColor3f(0, 0, lit ? 1.0f : 0.5f);
    glLineWidth(lit ? 3.0f : 1.0f);
    for (const look_area_rect& a : look.areas) {
      const float c = std::cos(a.angle), s = std::sin(a.angle);
      const vector_3 ax(c * a.size_x / 2, s * a.size_x / 2, 0), by(-s * a.size_y / 2, c * a.size_y / 2, 0);
      // Raised slightly above the floor, so the lines do not flicker against it in the depth test.
      const vector_3 base(a.centre.x, a.centre.y, a.centre.z + 0.015f);
      glBegin(GL_LINE_LOOP);
      // The corners go round the rectangle; in another order the loop would cross itself.
      for (const vector_3& p : {base + ax + by, base - ax + by, base - ax - by, base + ax - by})
        glVertex3f(p.x, p.y, p.z);
      glEnd();
    }
  }
  glLineWidth(1.0f);
  glPointSize(1.0f);
}

void MatchClock() {
  if (!IsPlaying()) return;
  // Never below zero: past the end the clock stays at 0:00 and pulses at its fastest rate.
  const float remaining = std::max(GameServices->CurrentMatchDuration() - GameServices->MatchTime(), 0.0f);
  float rgb[3];
  MatchClockColor(remaining, LastFrameTime, rgb);
  const std::string text = MatchClockText(remaining);
  glColor3fv(rgb);
  const float x = float(WindowWidth) - ClockFont.GetStringWidth(text.c_str()) - 5;
  const float y = float(WindowHeight) - ClockFont.GetHeight() - 3;
  ClockFont.DrawStringWithOrtho(x, y, text.c_str());
}

void MarkersAndSituations(float elapsed) {
  const uint32_t s = GameState;
  character_data* spy = GameServices->SpyCharacter();
  if (s == PRACTICE_SPY || s == SPY_SERVER_PLAYING || s == SPY_SERVER_SNIPED) {
    ASSERT(spy && "SpyID");
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    float time = 0, duration = 0, weight = 0;
    int state = 0;
    // While an action in states 3 to 5 is running, the marker pulses and fills with time /
    // duration; a duration of 0 counts as complete. Otherwise the steady marker is drawn.
    if (spy && GameServices->SpyActionAnimationInfo(&time, &duration, &state, &weight) && time <= duration &&
        state >= 3 && state <= 5) {
      glColor4f(0, Pulse(LastFrameTime, 6), 0, weight * 0.75f);
      GameServices->DrawCharacterMarker(spy, 0, 1, duration > 0 ? time / duration : 1.0f);
    } else if (spy) {
      glColor4f(0, 1, 0, 0.75f);
      GameServices->DrawCharacterMarker(spy, 2, 1, 1.0f);
    }
    glDisable(GL_BLEND);
    GameServices->DrawSituationsWorld(elapsed);
  } else if (s == PRACTICE_RESULTS || s == SPY_SERVER_RESULTS || s == SNIPER_CLIENT_RESULTS) {
    if (spy) {
      glColor4f(0, 1, 0, 0.5f);
      GameServices->DrawCharacterMarker(spy, 2, 1, 1.0f);
    }
    GameServices->DrawSituationsWorld(elapsed);
  } else if (s == PRACTICE_SNIPER || s == SNIPER_CLIENT_PLAYING) {
    // No marker in the sniper's states: it would give the spy away.
    GameServices->DrawSituationsWorld(elapsed);
  }
}

void Labels() {
  if (!IsPlaying()) return;
  float rgb[3] = {1, 1, 1};
  bool from = false;
  if (GameMode == MODE_SNIPER) {
    // The opacity stays at 0.7 until LabelFade drops below 0.35, then falls evenly to 0.
    if (LabelCharacter && LabelFade > 0)
      if (const char* text = GameServices->GetLabel(LabelCharacter, GameMode, rgb, &from))
        GameServices->DrawObjectLabel(LabelCharacter, text, rgb, std::min(LabelFade / 0.5f, 0.7f));
  } else if (GameMode == MODE_SPY) {
    // The spy sees a label on every character that has one, without fading.
    for (character_data* c : FrameCharacters)
      if (const char* text = GameServices->GetLabel(c, GameMode, rgb, &from))
        GameServices->DrawObjectLabel(c, text, rgb, 0.7f);
  }
}

void SoundCaption(float dt) {
  if (VisibleSfxTimer <= 0) return;
  VisibleSfxTimer -= dt;
  // Kept clear of the portrait strip, which only the sniper has.
  const float y = IsSniperPlaying() ? PortraitStripHeight + 20.0f : 10.0f;
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  // Opaque until the last third of a second, then fading out: 0.1 s left gives 0.3.
  glColor4f(Pulse(LastFrameTime, 6), 0.2f, 0.2f, std::clamp(VisibleSfxTimer * 3, 0.0f, 1.0f));
  const char* text = VisibleSfxText.c_str();
  bool drawn = false;
  // Takes the largest font in which the text fits the window. If none does, the smallest is used
  // from the left edge and the end of the text runs off the window.
  for (const morricklib::simple_font* font : {&LucidaFont40, &LucidaFont25, &LucidaFont18}) {
    const float w = font->GetStringWidth(text);
    if (w < float(WindowWidth)) {
      font->DrawStringWithOrtho((float(WindowWidth) - w) * 0.5f, y, text);
      drawn = true;
      break;
    }
  }
  if (!drawn) LucidaFont18.DrawStringWithOrtho(5, y, text);
  glDisable(GL_BLEND);
}

void ResultsDimming() {
  const uint32_t s = GameState;
  if (s != SNIPER_CLIENT_RESULTS && s != PRACTICE_RESULTS && s != SPY_SERVER_RESULTS) return;
  PushOrthoPixels(false);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glColor4f(0, 0, 0, 0.6f);
  glBegin(GL_QUADS);
  glVertex2f(0, 0);
  glVertex2f(float(WindowWidth), 0);
  glVertex2f(float(WindowWidth), float(WindowHeight));
  glVertex2f(0, float(WindowHeight));
  glEnd();
  glDisable(GL_BLEND);
  PopOrthoPixels();
}

}  // namespace

void SetVisibleSfxText(const char* text, float seconds) {
  VisibleSfxText = text ? text : "";
  VisibleSfxTimer = seconds;
}

bool ClearColorForState(uint32_t s, float rgb[3]) {
  const float* c = nullptr;
  // States 38 to 41 and those above 42 have no colour: the result is false and rgb is untouched.
  if (s <= 15 || s == 18 || (s >= 20 && s <= 27) || (s >= 32 && s <= 34))
    c = MenuBackgroundColor;
  else if (s == 16 || s == 17 || s == 19 || (s >= 28 && s <= 31) || (s >= 35 && s <= 37) || s == 42)
    c = PartyBackgroundColor;
  if (!c) return false;
  std::copy(c, c + 3, rgb);
  return true;
}

float ComputePortraitStripHeight(uint32_t state, int width, int height, size_t characters) {
  if ((state != PRACTICE_SNIPER && state != SNIPER_CLIENT_PLAYING) || characters == 0) return 0;
  // Either 12% of the window's height or the height at which all portraits fit side by side. At
  // 1280 x 720, ten characters get min(86.4, 125.8) = 86.4 and twenty get 1278 / 20 - 2 = 61.9.
  // The test for 0 characters above also guards this division.
  return std::min(float(height) * 0.12f, (float(width) - 2.0f) / float(characters) - 2.0f);
}

void MatchClockColor(float remaining, double now, float rgb[3]) {
  if (remaining > 120) {
    rgb[0] = 0, rgb[1] = 1, rgb[2] = 0.1f;
  } else if (remaining > 30) {
    const float t = (remaining - 30) / 90;
    // Blended in HSV so that the clock passes through yellow on its way from green to red; a blend
    // in RGB would turn murky. At 75 seconds t is 0.5, midway.
    const vector_3 hsv = t * RGBToHSV(vector_3(0, 1, 0.1f)) + (1 - t) * RGBToHSV(vector_3(1, 0.1f, 0.1f));
    const vector_3 c = HSVToRGB(hsv);
    rgb[0] = c.x, rgb[1] = c.y, rgb[2] = c.z;
  } else {
    // The pulse quickens as time runs out: at 10 seconds the rate doubles, and at 0 it doubles
    // again.
    const float f = remaining > 10 ? 6.0f : remaining > 0 ? 12.0f : 24.0f;
    rgb[0] = Pulse(now, f), rgb[1] = 0.1f, rgb[2] = 0.1f;
  }
}

std::string MatchClockText(float remaining) {
  // Whole seconds first: splitting remaining / 60 in floats puts 61 s at 1:00.99999, shown as 1:00.
  const double whole = remaining > 0 ? std::floor(double(remaining)) : 0.0;
  // The cap keeps the conversion within a 32-bit long; 61.5 gives 61 and thus "1:01".
  const long seconds = whole < 1e9 ? long(whole) : 999999999L;
  char text[64];
  snprintf(text, sizeof text, "%ld:%02ld", seconds / 60, seconds % 60);
  return text;
}

void DeferPortraits(void (*render)()) {
  PendingPortraits = render;
  PortraitCamera = Camera;
}

bool PortraitsPending() { return PendingPortraits != nullptr; }

void ClearFramebuffer() {
  PROF_ZONE("ClearFramebuffer");
  // The state beneath any dialog is used, so opening one does not change the background.
  const uint32_t state = GameServices->LastNonModalGameState();
  // Before the clear, so whatever the portraits leave in the framebuffer is wiped.
  MakeDeferredPortraits(state);
  if (!ClearColorForState(state, ClearColor)) ASSERT_FAILED("Unknown GameState %d", int(state));
  glClearColor(ClearColor[0], ClearColor[1], ClearColor[2], 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  float projection[16];
  Camera.GetProjectionMatrix(nullptr, projection);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMultMatrixf(projection);
  LoadView();
}

void RenderPhase(float elapsed, float dt) {
  bool through_lens = false;
  {
    PROF_ZONE("IdleRender");
    CursorAndCamera(elapsed);
    LoadView();
    GameServices->SetupSceneLighting();
    // Under the raised scope only its lens shows what is drawn before it: the rest of the window
    // is not rasterised (the software renderer's cost is its pixels; the scope magnifies the party).
    int lens[4];
    through_lens = ScopeRaised() && ScopeLensArea(lens);
    if (through_lens) {
      glScissor(lens[0], lens[1], lens[2], lens[3]);
      glEnable(GL_SCISSOR_TEST);
    }
    {
      PROF_ZONE("IdleRenderTerrain");
      if (FloorShown()) GameServices->RenderTerrain(false);
      HandOverToRenderer();
    }
    // Set before LabelFading, DrawPortraitStrip and SoundCaption, which all place things by it.
    PortraitStripHeight = ComputePortraitStripHeight(GameState, WindowWidth, WindowHeight, FrameCharacters.size());
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_LIGHTING);
    // Needs the texturing and lighting switched on just above, because it draws the figures as
    // well as picking.
    Hover();
    LabelFading(elapsed);
    const float black[4] = {0, 0, 0, 1};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, black);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_LIGHTING);
    FloorOverlays();
    if (IsSpyPlaying()) GameServices->SpyServerRenderEffects(elapsed);
    if (IsSniperPlaying()) GameServices->SniperClientRenderEffects(elapsed);
    MatchClock();
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_LIGHTING);
    if (WorldShown()) GameServices->RenderObjects(true);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, black);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_LIGHTING);
    if (FloorShown()) GameServices->RenderTerrain(true);
    MarkersAndSituations(elapsed);
    if (OnTopMenu == 0 && IsPlaying()) GameServices->PlayerControlDraw(elapsed);
    if (IsSpyPlaying()) GameServices->SpyServerRenderUI(elapsed);
    if (IsSniperPlaying()) GameServices->SniperClientRenderUI(elapsed);
    if (IsSniperPlaying()) DrawPortraitStrip();
    character_data* spy = GameServices->SpyCharacter();
    if (spy && GameServices->IsAIControlled(spy) && OnTopMenu == 0 && IsSpyPlaying()) {
      glColor3f(1, 0, 0);
      GameServices->DrawButtonPrompt(float(WindowWidth) * 0.5f, float(WindowHeight) * 0.5f, "Hit ",
                                     " to control Spy", ActionNormalButtonMouseTexId, ActionNormalButtonGamepadTexId);
    }
  }
  // Switched off before the scope's overlay and the captions, which also draw outside the lens.
  if (through_lens) glDisable(GL_SCISSOR_TEST);
  if (GameServices->CameraMode() == 2 && IsSniperPlaying()) DrawScopeOverlay();
  // After the portrait strip, which may have chosen another LabelCharacter in this frame.
  Labels();
  SoundCaption(dt);
  // Darkens what has been drawn so far; the chat and the menus come after it and stay bright.
  ResultsDimming();
  DrawChatWindow(elapsed);
  GameServices->TickOnTop(elapsed);
  if (GameServices->IsLobbyUpdating() || GameServices->IsLobbyUpdateAvailable() || GameServices->IsLobbyUpdateFailed())
    GameServices->DrawLobbyUpdating();
  // Comes last, because the drawing above still uses pointers to the frame's characters.
  GameServices->DestroyMarkedObjects();
}
