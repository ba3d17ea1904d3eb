// The marks the play screens draw in the scene: rings, pies, arrows and crosses on the floor, the
// marks above heads, the floor arcs and the labels over characters.
#include <GL/gl.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/assert.h"
#include "base/camera.h"
#include "base/gl/simple_font.h"
#include "frontend/hud.h"
#include "match/match_play.h"
#include "match/overlay_text.h"
#include "object/object_manager.h"
#include "object/subsystems/animation/animation.h"
#include "object/subsystems/character_data/character_data.h"
#include "object/subsystems/pathing/pathing.h"
#include "shell/dispatch.h"
#include "shell/game_init.h"
#include "world/level.h"
#include "world/render.h"

using morricklib::matrix_3x3;
using morricklib::vector_2;
using morricklib::vector_3;

namespace frontend {

namespace {

constexpr int MARKER_SEGMENTS = 20;
constexpr float MARKER_LIFT = 0.015f;
constexpr float CHARACTER_MARKER_RADIUS = 0.36f;
constexpr float TWO_PI_F = 6.28318530718f;

vector_3 HeadOf(character::character_data* c) {
  vector_3 head(0, 0, 0);
  if (c && c->Object) animation::GetHeadPosition(&head, c->Object);
  return head;
}

void Vertex(const vector_3& p) { glVertex3f(p.x, p.y, p.z); }

// The point at angle a from c1 about c2 on the ring of the radius, lifted along c2. Each point is
// computed from its angle, so the last of a full ring meets the first.
vector_3 RingPoint(const vector_3& position, const vector_3& c1, const vector_3& c2, float radius, float a) {
  const vector_3 across = CrossProduct(c2, c1);
  return position + radius * (std::cos(a) * c1 + std::sin(a) * across) + MARKER_LIFT * c2;
}

void RingLoop(const vector_3& position, const vector_3& c1, const vector_3& c2, float radius) {
  glBegin(GL_LINE_LOOP);
  for (int i = 0; i <= MARKER_SEGMENTS; ++i)
    Vertex(RingPoint(position, c1, c2, radius, float(i) * TWO_PI_F / MARKER_SEGMENTS));
  glEnd();
}

}  // namespace

vector_3 (*CharacterHeadPosition)(character::character_data* c) = &HeadOf;
void (*ObjectLabelDrawn)(character::character_data* c, const std::vector<drawn_label_line>& lines) = nullptr;

void DrawGroundMarker(const vector_3& position, const matrix_3x3& frame, uint32_t style, float fraction,
                      float radius) {
  const vector_3 c0 = frame.GetColumn(0), c1 = frame.GetColumn(1), c2 = frame.GetColumn(2);
  const float step = TWO_PI_F / MARKER_SEGMENTS;
  // A progress below nothing is no progress (a pie cannot run backwards).
  if (!(fraction >= 0)) fraction = 0;
  const GLboolean lighting = glIsEnabled(GL_LIGHTING);
  glDisable(GL_LIGHTING);

  if (style != 0 || fraction < 1) {
    glLineWidth(style == 1 ? 1.0f : 3.0f);
    RingLoop(position, c1, c2, radius);
  }
  if (style == 0) {
    glBegin(GL_TRIANGLE_FAN);
    Vertex(position + vector_3(0, 0, MARKER_LIFT));
    const int m = fraction >= 1 ? MARKER_SEGMENTS : int(std::trunc(MARKER_SEGMENTS * fraction));
    for (int i = 0; i <= m; ++i) Vertex(RingPoint(position, c1, c2, radius, float(i) * step));
    if (fraction < 1) {
      const float rem = MARKER_SEGMENTS * fraction - float(m);
      ASSERT((rem >= 0.0f) && (rem < 1.0f));
      if (rem > 0.001f) Vertex(RingPoint(position, c1, c2, radius, fraction * TWO_PI_F));
    }
    glEnd();
  } else if (style == 3) {
    glLineWidth(3);
    RingLoop(position, c1, c2, 0.24f);
  } else if (style == 4) {
    const vector_3 H = MARKER_LIFT * c2;
    glLineWidth(3);
    glBegin(GL_LINES);
    Vertex(position + radius * c0 + H);
    Vertex(position + radius * c1 + H);
    Vertex(position + radius * c1 + H);
    Vertex(position - radius * c0 + H);
    Vertex(position + radius * c1 + H);
    Vertex(position - radius * c1 + H);
    glEnd();
  } else if (style == 5) {
    const vector_3 H = 1.2f * MARKER_LIFT * c2;
    glLineWidth(3);
    glBegin(GL_LINES);
    Vertex(position + radius * c0 + H);
    Vertex(position - radius * c0 + H);
    Vertex(position + radius * c1 + H);
    Vertex(position - radius * c1 + H);
    glEnd();
  }
  glLineWidth(1);
  if (lighting) glEnable(GL_LIGHTING);
}

void DrawWalkableMarker(character::character_data*, const vector_3& position, float facing) {
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  int32_t open = -1;
  if (Level) {
    pathing::pathing_state* ps = SpyID ? pathing::GetSubsystem(SpyID) : nullptr;
    pathing::pathUnstampCharacter(ps);
    open = Level->TestOpenAt(position);
    pathing::pathStampCharacter(ps);
  }
  if (open >= 0) {
    if (open > 0)
      glColor4f(0, 1, 0, 0.5f);
    else
      glColor4f(1, 0, 0, 0.5f);
    DrawGroundMarker(position, matrix_3x3(facing, 3), open > 0 ? 4 : 5, 1.0f, CHARACTER_MARKER_RADIUS);
  }
  glDisable(GL_BLEND);
}

void DrawCharacterMarker(character::character_data* c, uint32_t style, uint32_t kind, float fraction) {
  ASSERT(c);
  if (!c || !c->Object) return;
  // The player's switch for character markers governs these too.
  if (!CharacterMarkersOn) return;
  const object_system::object* o = c->Object;
  DrawGroundMarker(o->Position, object_system::object::GetFrame(o), style, fraction, CHARACTER_MARKER_RADIUS);

  if (kind == 1 || kind == 2) {
    const GLboolean lighting = glIsEnabled(GL_LIGHTING);
    glDisable(GL_LIGHTING);
    const vector_3 up(0, 0, 1);
    const vector_3 top = CharacterHeadPosition(c) + vector_3(0, 0, 0.3f);
    const vector_3 across = CrossProduct(top - Camera.Position, up);
    const vector_3 side = across * (1.0f / (Length(across) + 1e-8f));
    if (kind == 1) {
      glBegin(GL_TRIANGLES);
      Vertex(top);
      Vertex(top + 0.15f * up + 0.09f * side);
      Vertex(top + 0.15f * up - 0.09f * side);
      glEnd();
    } else {
      glBegin(GL_QUADS);
      Vertex(top + 0.15f * up + 0.075f * side);
      Vertex(top + 0.15f * up - 0.075f * side);
      Vertex(top - 0.075f * side);
      Vertex(top + 0.075f * side);
      glEnd();
    }
    if (lighting) glEnable(GL_LIGHTING);
  }
  glLineWidth(1);
}

void DrawHighlightArc(const vector_3& centre, float radius, float start_angle, const float colour[4],
                      float marked_angle, const float marked_colour[4], bool closed, float span) {
  const auto isnormal = [](float a) { return std::isnormal(a) || a == 0.0f; };
  const float hilite_angle = marked_angle;
  ASSERT(isnormal(hilite_angle));
  // Every vertex sits just above the centre's height, so a raised arc is not pinned to z = 0.
  const float z = centre.z + MARKER_LIFT;
  glBegin(GL_LINE_STRIP);
  if (marked_angle > 0) {
    glColor4fv(marked_colour);
    glVertex3f(centre.x + radius * std::cos(marked_angle), centre.y + radius * std::sin(marked_angle), z);
  }
  glColor4fv(colour);
  if (closed) glVertex3f(centre.x, centre.y, z);
  for (int i = 0; i <= MARKER_SEGMENTS; ++i) {
    const float a = start_angle + float(i) * span / MARKER_SEGMENTS;
    glVertex3f(centre.x + radius * std::cos(a), centre.y + radius * std::sin(a), z);
  }
  if (closed) glVertex3f(centre.x, centre.y, z);
  glEnd();
}

void DrawObjectLabel(character::character_data* c, const char* text, float alpha, const float colour[3],
                     bool raised) {
  if (!c || !text) return;
  const vector_3 p = CharacterHeadPosition(c) + vector_3(0, 0, 0.3f + (raised ? 0.15f : 0.0f));
  const morricklib::simple_font& font = GameMode == MODE_SNIPER ? ArialBoldFont20 : ArialBoldFont16;
  vector_2 at;
  if (!Camera.Project(p, &at)) return;

  const GLboolean lighting = glIsEnabled(GL_LIGHTING);
  glDisable(GL_LIGHTING);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  PushOrthoPixels(false);
  // The spy's labels lie under the HUD's text (drawn earlier in the frame at the nearest depth)
  // rather than over it. The sniper's one label shows through his scope, itself an overlay.
  if (GameMode != MODE_SNIPER) {
    glDepthFunc(GL_LESS);
    glDepthMask(GL_FALSE);
  }
  const float lh = std::round(0.9f * font.GetHeight());
  // Its colour over a cream wall or a dark suit alike: opaque once faded in (the frame fades
  // labels in up to 0.7), ringed in black.
  glColor4f(colour[0], colour[1], colour[2], std::min(alpha / 0.7f, 1.0f));
  std::string lines = text;
  // Lines of up to 100 pixels, broken at spaces only: a name wider than that ("Ambassador" in
  // the sniper's font) keeps a line of its own rather than being split inside the word.
  float wrap = 100;
  for (size_t at = 0; at < lines.size();) {
    const size_t end = std::min(lines.find(' ', at), lines.size());
    wrap = std::max(wrap, font.GetStringWidth(lines.data() + at, lines.data() + end));
    at = end + 1;
  }
  float widest = 0;
  const int n = lines.empty() ? 0 : WrapTextToWidth(lines, wrap, &font, &widest, nullptr);
  float y = std::round(float(n - 1) * lh + at.y);
  const float x0 = std::round(at.x);
  const char* line = lines.c_str();
  std::vector<drawn_label_line> drawn;
  for (int k = 0; k < n; ++k) {
    const float x = x0 + std::round(-font.GetStringWidth(line) / 2);
    match_ui::DrawOutlinedString(font, x, y, line);
    if (ObjectLabelDrawn) drawn.push_back({x, y, line});
    line += std::char_traits<char>::length(line) + 1;
    y -= lh;
  }
  PopOrthoPixels();
  glDisable(GL_BLEND);
  if (lighting) glEnable(GL_LIGHTING);
  if (ObjectLabelDrawn) ObjectLabelDrawn(c, drawn);
}

}  // namespace frontend
