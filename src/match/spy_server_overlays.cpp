// What the spy's machine draws over the party: the set-up progress line, the spy's mission list,
// the cast panel of the set-up and the sniper's laser.
#include <GL/glew.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "base/assert.h"
#include "base/camera.h"
#include "base/gl/simple_font.h"
#include "base/profiler.h"
#include "base/utils.h"
#include "match/game_packets.h"
#include "match/match_play.h"
#include "match/overlay_text.h"
#include "match/player_control.h"
#include "match/spy_server.h"
#include "object/object_manager.h"
#include "object/subsystems/character_data/character_data.h"
#include "object/subsystems/animation/animation.h"
#include "object/subsystems/animation/animation_rigutils.h"
#include "object/subsystems/mesh/mesh.h"
#include "platform/gl_window.h"
#include "shell/dispatch.h"
#include "shell/game_init.h"
#include "shell/startup.h"
#include "situation/registry.h"
#include "world/level.h"
#include "world/world_services.h"

// Both keep their last values between calls, because LaserAt rewrites them only once a camera
// sample has a non-zero time. A zero direction stands for no laser to draw.
vector_3 LaserOrigin(0, 0, 0), LaserDirection(0, 0, 0);

namespace {

// One entry of the progress line: the text shown and the game state that makes it pulse.
struct step {
  const char* label;
  uint32_t state;
};
// The rows stand in drawing order from left to right. SPY_SERVER_CHOOSE_SELECTED_MISSIONS has no
// row, so nothing pulses in that state. The count 7 is repeated in the loops below and the 6
// separators follow from it; change them together.
constexpr step Steps[7] = {{"Level", SPY_SERVER_CHOOSE_LEVEL},       {"Type", SPY_SERVER_CHOOSE_GAME_TYPE},
                           {"Missions", SPY_SERVER_CHOOSE_ENABLED_MISSIONS}, {"Spy", SPY_SERVER_CHOOSE_SPY},
                           {"Cast", SPY_SERVER_PICK_MISSION_DATA},  {"Accept", SPY_SERVER_SYNCING},
                           {"Play", SPY_SERVER_PLAYING}};

// The pulses and the laser's movement run on the network clock when one is installed, otherwise on
// local time.
double Clock() { return network::Clock ? network::Clock() : GetTimeSeconds(); }
// Swings between 0.7 and 1.0, since the sine term runs from 0 to 2 and is scaled by 0.15. At 6
// radians a second one beat takes about 1.05 s.
float Pulse() { return 0.7f + 0.15f * (1.0f + std::sin(6.0f * float(Clock()))); }

// The overlays lie over the party in the pixel projection; what they change of the GL state is
// given back.
void BeginPixels() {
  PushOrthoPixels(false);
  // These groups cover the enable flags, the current colour and the line width, so code between
  // BeginPixels and EndPixels may change those freely. Each BeginPixels needs its EndPixels, or
  // both stacks keep growing.
  glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT | GL_LINE_BIT);
  glDisable(GL_TEXTURE_2D);
}
// Undoes BeginPixels in reverse order.
void EndPixels() {
  glPopAttrib();
  PopOrthoPixels();
}

// Headless runs (tests, a server without a window) draw nothing.
bool HasWindow() { return WindowWidth > 0 && WindowHeight > 0 && platform::HasCurrentGLContext(); }

// The small term keeps a zero vector at zero instead of dividing by zero; LaserAt relies on this
// when it tests the direction's length.
vector_3 Normalised(const vector_3& v) { return v * (1.0f / (v.Length() + 1e-8f)); }

}  // namespace

namespace {

void ToHSV(const float c[3], float* h, float* s, float* v) {
  const float mx = std::max({c[0], c[1], c[2]}), mn = std::min({c[0], c[1], c[2]});
  const float d = mx - mn;
  *v = mx;
  *s = mx > 0 ? d / mx : 0;
  // A grey has no hue and would divide by zero below, so it gets hue 0.
  if (d <= 0) {
    *h = 0;
  } else if (mx == c[0]) {
    *h = std::fmod((c[1] - c[2]) / d + 6.0f, 6.0f);
  } else if (mx == c[1]) {
    *h = (c[2] - c[0]) / d + 2.0f;
  } else {
    *h = (c[0] - c[1]) / d + 4.0f;
  }
}

// The inverse of ToHSV. c is the spread between the largest and smallest channel, x the middle
// channel above the smallest, and m the smallest, added to all three at the end. Hue 2.125,
// saturation 0.889 and value 0.9 give c = 0.8, x = 0.1 and m = 0.1, so sector 2 returns (0.1, 0.9,
// 0.2).
void FromHSV(float h, float s, float v, float out[3]) {
  const float c = v * s;
  const float x = c * (1 - std::fabs(std::fmod(h, 2.0f) - 1));
  const float m = v - c;
  float r = 0, g = 0, b = 0;
  // The whole part of the hue picks the sector; the remainder by 6 takes a hue rounded up to 6
  // back to red. The hue must not be negative.
  switch (int(h) % 6) {
    case 0: r = c, g = x; break;
    case 1: r = x, g = c; break;
    case 2: g = c, b = x; break;
    case 3: g = x, b = c; break;
    case 4: r = x, b = c; break;
    default: r = c, b = x; break;
  }
  out[0] = r + m;
  out[1] = g + m;
  out[2] = b + m;
}

}  // namespace

// Saturation and value are blended linearly and only the hue needs care, because it wraps around.
void BlendColourHSV(const float a[3], const float b[3], float f, float out[3]) {
  float ha, sa, va, hb, sb, vb;
  ToHSV(a, &ha, &sa, &va);
  ToHSV(b, &hb, &sb, &vb);
  // Hue (in sixths of a turn) the short way round.
  float dh = hb - ha;
  // From hue 5.5 to 0.5 the plain difference is -5; adding 6 makes it 1, a short step through red
  // instead of a trip through every other colour.
  if (dh > 3) dh -= 6;
  if (dh < -3) dh += 6;
  // The 6 is added before the remainder because the sum can be negative: from 0.5 with a
  // difference of -1 and f = 1 it is -0.5, which becomes 5.5.
  const float h = std::fmod(ha + f * dh + 6.0f, 6.0f);
  FromHSV(h, sa + f * (sb - sa), va + f * (vb - va), out);
}

int SetupProgressStep(uint32_t state) {
  for (int i = 0; i < 7; ++i)
    if (Steps[i].state == state) return i;
  // No loop index equals -1, so DrawSetupProgress then draws every label grey.
  return -1;
}

// Measures the whole line first so that it can be centred, then draws piece by piece, moving x on
// by each width. The frame time is not used, as the pulse follows the clock.
void DrawSetupProgress(float, uint32_t state) {
  if (!HasWindow()) return;
  const morricklib::simple_font& font = LucidaFont18;
  const char* separator = " > ";
  float width = 6 * font.GetStringWidth(separator);
  for (const step& s : Steps) width += font.GetStringWidth(s.label);
  float x = (float(WindowWidth) - width) / 2;
  // Pixel heights count up from the bottom of the window, so the line sits two text heights below
  // the lowest tenth.
  const float y = float(WindowHeight / 10) - 2 * font.GetHeight();
  const int highlighted = SetupProgressStep(state);
  BeginPixels();
  for (int i = 0; i < 7; ++i) {
    if (i == highlighted)
      glColor3f(Pulse(), 0.2f, 0.2f);
    else
      glColor3f(0.7f, 0.7f, 0.7f);
    font.DrawStringOrthoPixels(x, y, Steps[i].label);
    x += font.GetStringWidth(Steps[i].label);
    if (i < 6) {
      // Set again for each separator, or the one after the pulsing label would be drawn in its
      // red.
      glColor3f(0.7f, 0.7f, 0.7f);
      font.DrawStringOrthoPixels(x, y, separator);
      x += font.GetStringWidth(separator);
    }
  }
  EndPixels();
}

namespace {

// Draws one line of the list at height y: the mission's own HUD after the name, a box or cross, a
// tick if there is one, and the name last. The colour set by the mark or the offered actions
// carries over to the name.
void DrawMissionListEntry(const morricklib::simple_font& font, float y, float L, situations::situation* m,
                          const char* name) {
  const float h = font.GetHeight();
  const float s = 0.6f * h;
  // The name starts at s + 15, so adding its width puts the mission's HUD right behind it.
  m->DrawHUD(s + 15 + font.GetStringWidth(name), y, L);
  const float bx = 5, by = y + (h - s) / 2 + 2;
  glColor3f(0.6f, 0.6f, 0.6f);
  // The shape is a function of the line width because it is drawn twice, first through
  // OutlineLines and then plainly on top; the tick below works the same way.
  auto box = [&](float width) {
    glLineWidth(width);
    // An enabled mission gets an empty square, one that is only selected gets a cross, and any
    // other gets neither.
    if (m->enabled) {
      glBegin(GL_LINE_LOOP);
      glVertex2f(bx, by);
      glVertex2f(bx + s, by);
      glVertex2f(bx + s, by + s);
      glVertex2f(bx, by + s);
      glEnd();
    } else if (m->selected) {
      glBegin(GL_LINES);
      glVertex2f(bx, by);
      glVertex2f(bx + s, by + s);
      glVertex2f(bx + s, by);
      glVertex2f(bx, by + s);
      glEnd();
    }
  };
  match_ui::OutlineLines(2, box);
  box(2);
  float mark[3];
  bool has_mark = false;
  // An achieved mission is plain green even if its pending flag is still set.
  if (m->achieved) {
    mark[0] = 0.1f, mark[1] = 0.9f, mark[2] = 0.2f;
    has_mark = true;
  } else if (m->pending_achieved) {
    // Mostly yellow, flashing green.
    static const float yellow[3] = {0.9f, 0.9f, 0.2f}, green[3] = {0.1f, 0.9f, 0.2f};
    // The power holds the blend near yellow for most of a swing: halfway up, 0.5 to the power 3.3
    // is only about 0.1, while the peak still reaches full green.
    const float f = std::pow(0.5f * (1.0f + std::sin(10.0f * float(Clock()))), 3.3f);
    BlendColourHSV(yellow, green, f, mark);
    has_mark = true;
  }
  if (has_mark) {
    glColor3fv(mark);
    auto tick = [&](float width) {
      glLineWidth(width);
      glBegin(GL_LINE_STRIP);
      glVertex2f(bx, by + s / 2);
      glVertex2f(bx + s / 2, by);
      glVertex2f(bx + s, by + s);
      glEnd();
    };
    match_ui::OutlineLines(5, tick);
    tick(5);
    glColor3fv(mark);
  } else {
    const player_control::control_data& spy = player_control::PlayerControl.Spy;
    // The index is checked at both ends because it may name no action, or lie beyond a list that
    // has since become shorter.
    const bool selected = spy.ActionIndex >= 0 && size_t(spy.ActionIndex) < spy.Actions.size() &&
                          spy.Actions[spy.ActionIndex].Owner == m;
    bool offered = false;
    for (const auto& a : spy.Actions) offered |= a.Owner == m;
    // Without a mark the name shows what the player can do: pulsing yellow when the chosen action
    // belongs to this mission, dull yellow when some offered action does, grey otherwise.
    if (selected)
      glColor3f(Pulse(), Pulse(), 0.2f);
    else if (offered)
      glColor3f(0.6f, 0.6f, 0.2f);
    else
      glColor3f(0.6f, 0.6f, 0.6f);
  }
  glLineWidth(1);
  match_ui::DrawOutlinedString(font, s + 15, y, name);
}

}  // namespace

// Draws at once, so it has to be called where drawing is possible; TickSpy calls it at the end of
// the spy's tick.
void DrawSpyMissionList(situations::situation* const* list, uint32_t n) {
  if (!HasWindow() || !list) return;
  const morricklib::simple_font& font = LucidaFont18;
  const float L = 1.1f * font.GetHeight();
  // Leaves room for one line of the larger font at the top. The game type takes this first line,
  // and the missions start one line lower whether or not it is drawn.
  float y = float(WindowHeight) - LucidaFont25.GetHeight() - 5 - L;
  BeginPixels();
  if (Level && Level->ActiveGameTypeIndex >= 0 && size_t(Level->ActiveGameTypeIndex) < Level->GameTypes.size()) {
    glColor3f(0.3f, 0.5f, 0.9f);
    match_ui::DrawOutlinedString(font, 2, y, Level->GameTypes[Level->ActiveGameTypeIndex].Text.c_str());
  }
  for (int pass = 0; pass < 2; ++pass)
    for (uint32_t i = 0; i < n; ++i) {
      situations::situation* m = list[i];
      if (!m || !m->IsMission) continue;
      // The second pass leaves out enabled missions, so one that is both selected and enabled is
      // listed once.
      const bool show = pass == 0 ? m->enabled : (m->selected && !m->enabled);
      if (!show) continue;
      // Moves down only for entries that are shown, so skipped ones leave no gap.
      y -= L;
      DrawMissionListEntry(font, y, L, m, m->GetName(false));
    }
  EndPixels();
}

// Fills the left column from the top, then the right one. With a window 750 high and labels 20
// high, 600 pixels are usable and a cell is 113. Ten portraits make 5 rows of 565 and fit; twelve
// make 6 rows of 678, so the size shrinks to 600 / 6 - 33 = 67 and a cell to 100.
cast_portrait_place CastPortraitPlace(uint32_t n, uint32_t i, float lh, int window_w, int window_h) {
  float size = 80;
  float cell = size + lh + 13;
  const uint32_t rows = (n + 1) / 2;
  const float avail = float(window_h - 150);
  if (rows && rows * cell > avail) {
    // Portraits stop shrinking at 32 pixels, even if the rows then need more than the usable
    // height.
    size = std::max(avail / float(rows) - lh - 13, 32.0f);
    cell = size + lh + 13;
  }
  cast_portrait_place p;
  p.size = size;
  uint32_t row = i;
  // The portrait goes left only if its whole cell fits. With cells of 100 in 600 pixels, number 5
  // ends exactly at 600 and stays left, while number 6 goes right.
  if (float(i + 1) * cell <= avail) {
    p.x = 20;
    p.right_column = false;
  } else {
    p.x = float(window_w) - 20 - size;
    p.right_column = true;
    // Subtracts the number of cells the left column holds, so the right column starts again at row
    // 0.
    row = i - uint32_t(std::floor(avail / cell));
  }
  // This is the bottom edge, with the first portrait's top 75 pixels below the window's top. In
  // the example above, row 0 gives 750 - 75 - 67 = 608.
  p.y = float(window_h) - 75 - size - float(row) * cell;
  return p;
}

namespace {

void DrawCastPortrait(uint32_t n, character::character_data* cd, uint32_t i, const float rgb[3], const char* label,
                      bool highlighted) {
  ASSERT_MESSAGE(i < n, "idx < n");
  const morricklib::simple_font& font = LucidaFont18;
  const float lh = font.GetHeight();
  const cast_portrait_place p = CastPortraitPlace(n, i, lh, WindowWidth, WindowHeight);
  // A missing character, or one without a portrait yet, shows the unknown portrait. If that
  // texture is missing too, the square stays plain white.
  const uint32_t tex = cd && cd->portrait_texid ? cd->portrait_texid : UnknownPortraitTexture;
  if (tex) {
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, tex);
  }
  glColor3f(1, 1, 1);
  glBegin(GL_QUADS);
  glTexCoord2f(0, 0);
  glVertex2f(p.x, p.y);
  glTexCoord2f(1, 0);
  glVertex2f(p.x + p.size, p.y);
  glTexCoord2f(1, 1);
  glVertex2f(p.x + p.size, p.y + p.size);
  glTexCoord2f(0, 1);
  glVertex2f(p.x, p.y + p.size);
  glEnd();
  glDisable(GL_TEXTURE_2D);
  // The first portrait carries the heading for the whole panel.
  if (i == 0) {
    glColor3f(0, 0, 0);
    const float w = LucidaFont18.GetStringWidth("Cast");
    LucidaFont18.DrawStringOrthoPixels(p.x + (p.size - w) / 2, p.y + p.size + 6, "Cast");
  }
  if (highlighted) {
    glLineWidth(2);
    glColor4f(Pulse(), 0.2f, 0.2f, 1);
    glBegin(GL_LINE_LOOP);
    glVertex2f(p.x, p.y);
    glVertex2f(p.x + p.size, p.y);
    glVertex2f(p.x + p.size, p.y + p.size);
    glVertex2f(p.x, p.y + p.size);
    glEnd();
    glLineWidth(1);
  }
  if (label) {
    const float w = font.GetStringWidth(label);
    float x = p.x + (p.size - w) / 2;
    // A label wider than its portrait is pushed back to stay 5 pixels inside the window. On the
    // left, a 120-pixel label under an 80-pixel portrait at 20 would start at 0 and is moved to 5.
    if (!p.right_column && x < 5) x = 5;
    if (p.right_column && x + w > float(WindowWidth) - 5) x = float(WindowWidth) - 5 - w;
    glColor3fv(rgb);
    font.DrawStringOrthoPixels(x, p.y - lh - 3, label);
  }
}

}  // namespace

// Collects the missions that have a label first, because the number of portraits decides the size
// and place of each one. Slot 0 is the spy and the missions follow in their own order.
void DrawCastPanel() {
  if (!HasWindow()) return;
  float rgb[3];
  std::vector<situations::situation*> labelled;
  for (uint32_t i = 0; i < situations::NumMissions; ++i) {
    situations::situation* m = situations::Missions[i];
    // Asked without a character, this only tells whether the mission has a label at all; those
    // without one get no portrait.
    if (m->selected && m->GetCharacterLabel(MODE_SPY, nullptr, rgb)) labelled.push_back(m);
  }
  const uint32_t n = 1 + uint32_t(labelled.size());
  BeginPixels();
  static const float green[3] = {0.1f, 0.9f, 0.1f};
  // Until the spy exists, his slot shows the chooser's current candidate, highlighted, while he is
  // being chosen, and the unknown portrait in other states.
  character::character_data* spy = character::GetSubsystem(SpyID);
  if (spy)
    DrawCastPortrait(n, spy, 0, green, "Spy", false);
  else if (GameState == SPY_SERVER_CHOOSE_SPY)
    DrawCastPortrait(n, match_ui::ChooserCurrentCharacter(), 0, green, "Spy", true);
  else
    DrawCastPortrait(n, nullptr, 0, green, "Spy", false);
  std::vector<character::character_data*> live;
  object_system::GetAllSubsystemsByTypes(object_system::ANY_OBJECT_TYPE, object_system::SUBSYSTEM_CHARACTER, live,
                                         object_system::NotDestroyed());
  for (uint32_t k = 0; k < labelled.size(); ++k) {
    situations::situation* m = labelled[k];
    character::character_data* found = nullptr;
    // The first live character the mission highlights is taken as the one cast for it.
    for (character::character_data* c : live)
      if (m->GetHighlight(c, nullptr)) {
        found = c;
        break;
      }
    if (found) {
      // Asked again with the character found, which also refills rgb. That buffer is shared by all
      // the missions, so the call has to come just before its portrait is drawn.
      const char* label = m->GetCharacterLabel(MODE_SPY, found, rgb);
      DrawCastPortrait(n, found, k + 1, rgb, label, false);
      continue;
    }
    const char* label = m->GetCharacterLabel(MODE_SPY, nullptr, rgb);
    // Only the mission whose character is being picked shows the chooser's candidate. The index is
    // compared with NumMissions before it is used, since it may name no mission.
    const bool picking = GameState != SPY_SERVER_CHOOSE_SPY && situations::MissionDataBeingPicked < situations::NumMissions &&
                         situations::Missions[situations::MissionDataBeingPicked] == m;
    DrawCastPortrait(n, picking ? match_ui::ChooserCurrentCharacter() : nullptr, k + 1, rgb, label, picking);
  }
  EndPixels();
}

bool LaserAt(float play_time, vector_3* origin, vector_3* direction) {
  if (SniperCameraTime != 0) {
    // The laser is drawn 0.1 s behind play time so that it usually falls between two samples. With
    // samples at 5.0 and 5.1 and play time 5.15, the laser time is 5.05 and f is 0.5.
    const float laser_time = play_time - 0.1f;
    const float span = SniperCameraTime - PreviousSniperCameraTime;
    // The first sample has no predecessor, and two samples may carry the same stamp.
    float f = span > 0 ? (laser_time - PreviousSniperCameraTime) / span : 1.0f;
    // Clamping holds the beam at the newest sample when the next is late, rather than guessing
    // beyond it.
    f = std::isfinite(f) ? std::clamp(f, 0.0f, 1.0f) : 1.0f;
    // With a zero time and a zero direction there is no earlier sample, and blending would sweep
    // the beam in from the world's origin.
    const bool has_previous = PreviousSniperCameraTime != 0 || PreviousSniperCameraDirection.Length() > 0;
    if (!has_previous) f = 1.0f;
    LaserDirection = Normalised(PreviousSniperCameraDirection * (1 - f) + SniperCameraDirection * f);
    LaserOrigin = PreviousSniperCameraPosition * (1 - f) + SniperCameraPosition * f;
  }
  *origin = LaserOrigin;
  *direction = LaserDirection;
  return LaserDirection.Length() > 0;
}

namespace {

// The nearest thing the laser meets: the level's meshes, the animated models and the meshes of
// live objects that take part in hit tests.
void LaserHit(const vector_3& origin, const vector_3& dir, float* length, vector_3* normal) {
  // The length comes in as the longest beam allowed and is only ever shortened, so the order of
  // the tests does not matter. t is reset before each test.
  float t = FLT_MAX;
  vector_3 n(0, 0, 1);
  if (Level->Mesh && mesh::RayHittest(Level->Mesh, origin, dir, false, false, &t, &n, nullptr) && t < *length) {
    *length = t;
    *normal = n;
  }
  std::vector<object_system::object*> all;
  object_system::GetAllObjects(all, object_system::NotDestroyed());
  for (object_system::object* o : all) {
    if (o->Flags & object_system::object::HITTEST_IGNORE) continue;
    if (animation::animated_model* am = animation::GetSubsystem(o); am && am->model) {
      // The model is tested in its own space. The transpose of a rotation is its inverse and keeps
      // lengths, so the distance found there compares directly with the world ones; the normal is
      // turned back.
      const matrix_3x3 Ft = Transpose(object_system::object::GetFrame(o));
      const vector_3 lo = Ft * (origin - o->Position), ld = Ft * dir;
      t = FLT_MAX;
      if (animation::RayHittestCachedRigModel(am->model, &lo, &ld, false, false, &t, &n, 1.2f) && t < *length) {
        *length = t;
        *normal = object_system::object::GetFrame(o) * n;
      }
    }
    if (mesh::mesh_container* mc = mesh::GetSubsystem(o)) {
      ASSERT(mc && mc->Object && "mc && mc->Object");
      t = FLT_MAX;
      if (mesh::RayHittest(mc, origin, dir, false, false, &t, &n, nullptr) && t < *length) {
        *length = t;
        *normal = n;
      }
    }
  }
}

}  // namespace

void SpyServerRenderEffects() {
  PROF_ZONE("SpyServerRenderEffects");
  if (CameraMode == 2) return;
  vector_3 origin, dir;
  if (!LaserAt(float(network::GetPlayTime()), &origin, &dir)) return;
  ASSERT(Level);
  if (!Level) return;
  // With nothing hit, the beam ends 50 units out and its dot lies there with an upward normal.
  float length = 50.0f;
  vector_3 normal(0, 0, 1);
  LaserHit(origin, dir, &length, &normal);
  glEnable(GL_BLEND);
  // Additive blending only brightens what lies behind. Depth writes are off so that the beam does
  // not hide what is drawn after it.
  glBlendFunc(GL_ONE, GL_ONE);
  glDisable(GL_CULL_FACE);
  glDepthMask(GL_FALSE);
  glEnable(GL_TEXTURE_2D);
  // Perpendicular to both the beam and the line from the camera, so the flat strip turns its broad
  // side to the viewer. It reaches 7 mm to each side.
  const vector_3 w = Normalised(CrossProduct(origin - Camera.Position, dir));
  const vector_3 offset = w * 0.007f;
  const vector_3 end = origin + dir * length;
  // Scrolls the smoke across the beam once every 2 s. The jump from 1 back to 0 does not show,
  // because the texture repeats.
  const float u = float(std::fmod(Clock() / 2.0, 1.0));
  glColor4f(1, 0, 0, 0.5f);
  glBindTexture(GL_TEXTURE_2D, SniperLaserSmokeTexId);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  // The beam's shape on the second unit, modulating, where the driver has multitexturing.
  const bool multi = glActiveTexture && glMultiTexCoord2f;
  if (multi) {
    glActiveTexture(GL_TEXTURE1);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, SniperLaserShapeTexId);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glActiveTexture(GL_TEXTURE0);
  }
  // The texture coordinates go first, since glVertex3f sends the vertex with whatever is current.
  auto vertex = [multi](const vector_3& p, float s0, float t0, float s1, float t1) {
    glTexCoord2f(s0, t0);
    if (multi) glMultiTexCoord2f(GL_TEXTURE1, s1, t1);
    glVertex3f(p.x, p.y, p.z);
  };
  glBegin(GL_QUADS);
  vertex(origin - offset, 0, u, 0, 0);
  vertex(origin + offset, 0, u + 0.5f, 0, 1);
  vertex(end + offset, 15, u + 0.5f, 1, 1);
  vertex(end - offset, 15, u, 1, 0);
  glEnd();
  // The second unit is switched off before the dot and the flare, which would otherwise be
  // multiplied by the beam's shape as well.
  if (multi) {
    glActiveTexture(GL_TEXTURE1);
    glDisable(GL_TEXTURE_2D);
    glActiveTexture(GL_TEXTURE0);
  }
  // The dot where the laser meets something, 3 mm back towards the sniper.
  vector_3 nn = normal.Length() * normal.Length() < 1e-6f ? dir * -1.0f : normal;
  nn = Normalised(nn);
  vector_3 a, b;
  MakeOrthonormalBasis(nn, &a, &b);
  const vector_3 c = end - dir * 0.003f;
  // Draws a square around a centre in the plane of a and b; h is half its side.
  auto square = [](uint32_t tex, const vector_3& centre, const vector_3& a, const vector_3& b, float h) {
    glBindTexture(GL_TEXTURE_2D, tex);
    const vector_3 corners[4] = {centre + (a + b) * h, centre + (b - a) * h, centre - (a + b) * h,
                                 centre + (a - b) * h};
    const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    glBegin(GL_QUADS);
    for (int i = 0; i < 4; ++i) {
      glTexCoord2f(uv[i][0], uv[i][1]);
      glVertex3f(corners[i].x, corners[i].y, corners[i].z);
    }
    glEnd();
  };
  square(SniperLaserDotTexId, c, a, b, 0.0049f);
  // The flare sits at the beam's origin, facing along the beam, and its red swings between 0.7 and
  // 1 every 2.5 s.
  MakeOrthonormalBasis(Normalised(dir * -1.0f), &a, &b);
  const float h = Level->NewFOV ? 0.14f : 0.07f;
  glColor4f(0.85f + 0.15f * std::sin(0.8f * 3.14159265f * float(Clock())), 0, 0, 0.5f);
  square(SniperLaserFlareTexId, origin, a, b, h);
  // The state is put back to fixed values, not to what was saved, so the caller must expect
  // culling and depth writes on and texturing and blending off.
  glDisable(GL_TEXTURE_2D);
  glEnable(GL_CULL_FACE);
  glDepthMask(GL_TRUE);
  glDisable(GL_BLEND);
}

void SpyServerRenderUI() { PROF_ZONE("SpyServerRenderUI"); }
