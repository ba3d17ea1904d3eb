/*
 * Draws figures for debugging with fixed-function OpenGL. The axis figures share AxesLines, which
 * emits vertices and needs an open GL_LINES batch: DrawAxesAt and DrawAxes open their own, while
 * DrawFrameAxes relies on its caller's. The frame-rate gauge runs in three steps, from measuring
 * and smoothing the rate, through choosing one scale for both bars, to drawing the segments; its
 * state lives in a viz_bar kept between frames.
 */
#include "base/gl/debug_draw.h"

#include <GL/glew.h>

#include <cmath>

#include "base/assert.h"
#include "base/gl/simple_font.h"

using morricklib::matrix_2x2;
using morricklib::vector_2;
using morricklib::vector_3;

namespace morricklib {

// GL transforms the position by the modelview matrix current at the call, so a light fixed in the
// world needs the camera set first. GL_LIGHTING itself is not switched on here.
void gl_light::Enable(int index) const {
  const GLenum light = GLenum(GL_LIGHT0 + index);
  glEnable(light);
  glLightfv(light, GL_AMBIENT, ambient);
  glLightfv(light, GL_DIFFUSE, diffuse);
  glLightfv(light, GL_SPECULAR, specular);
  glLightfv(light, GL_POSITION, position);
}

matrix_2x2 MakeMatrix2x2(float value, int kind) {
  switch (kind) {
    case 0: return matrix_2x2(0, -value, value, 0);
    case 1: return matrix_2x2(value, 0, 0, value);
    case 2: {
      matrix_2x2 m;
      m.Rotate(value);
      return m;
    }
    default: return matrix_2x2();
  }
}

}  // namespace morricklib

namespace {

void AxesLines(const vector_3& o, const vector_3& X, const vector_3& Y, const vector_3& Z, bool colours) {
  auto v = [&](float a, float b, float c) {
    const vector_3 p = o + X * a + Y * b + Z * c;
    glVertex3f(p.x, p.y, p.z);
  };
  if (colours) glColor3f(1, 0, 0);
  v(0, 0, 0), v(1, 0, 0);
  v(0.8f, 0.05f, 0), v(1, 0.25f, 0);  // the letter X beside the tip
  v(0.8f, 0.25f, 0), v(1, 0.05f, 0);
  if (colours) glColor3f(0, 1, 0);
  v(0, 0, 0), v(0, 1, 0);
  if (colours) glColor3f(0, 0, 1);
  v(0, 0, 0), v(0, 0, 1);
}

}  // namespace

// Without a colour the axes are red, green and blue; with one, all three are drawn in it.
void DrawAxesAt(float scale, float x, float y, float z, const float* colour) {
  glPushMatrix();
  // Translating before scaling leaves the position unscaled: with scale 2 and x = 5 the X axis
  // ends at 7.
  glTranslatef(x, y, z);
  glScalef(scale, scale, scale);
  if (colour) glColor3fv(colour);
  glBegin(GL_LINES);
  AxesLines({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, colour == nullptr);
  glEnd();
  glPopMatrix();
}

void DrawAxes(float scale) {
  glPushMatrix();
  glScalef(scale, scale, scale);
  glBegin(GL_LINES);
  AxesLines({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, false);
  glEnd();
  glPopMatrix();
}

// The axes are multiplied here because GL allows no matrix change inside an open batch.
void DrawFrameAxes(float scale, const vector_3& origin, const vector_3& x_axis, const vector_3& y_axis,
                   const vector_3& z_axis) {
  AxesLines(origin, x_axis * scale, y_axis * scale, z_axis * scale, true);
}

// With min below max, the filled faces run anticlockwise seen from outside and carry outward
// normals, as back-face culling and lighting expect; the wire form sets no normals.
void DrawBox(const vector_3& min, const vector_3& max, bool wireframe) {
  const float x0 = min.x, y0 = min.y, z0 = min.z, x1 = max.x, y1 = max.y, z1 = max.z;
  if (!wireframe) {
    glBegin(GL_QUADS);
    glNormal3f(-1, 0, 0);
    glVertex3f(x0, y0, z0), glVertex3f(x0, y0, z1), glVertex3f(x0, y1, z1), glVertex3f(x0, y1, z0);
    glNormal3f(0, -1, 0);
    glVertex3f(x0, y0, z0), glVertex3f(x1, y0, z0), glVertex3f(x1, y0, z1), glVertex3f(x0, y0, z1);
    glNormal3f(0, 0, -1);
    glVertex3f(x0, y0, z0), glVertex3f(x0, y1, z0), glVertex3f(x1, y1, z0), glVertex3f(x1, y0, z0);
    glNormal3f(1, 0, 0);
    glVertex3f(x1, y0, z0), glVertex3f(x1, y1, z0), glVertex3f(x1, y1, z1), glVertex3f(x1, y0, z1);
    glNormal3f(0, 1, 0);
    glVertex3f(x0, y1, z0), glVertex3f(x0, y1, z1), glVertex3f(x1, y1, z1), glVertex3f(x1, y1, z0);
    glNormal3f(0, 0, 1);
    glVertex3f(x0, y0, z1), glVertex3f(x1, y0, z1), glVertex3f(x1, y1, z1), glVertex3f(x0, y1, z1);
    glEnd();
    return;
  }
  glBegin(GL_LINES);
  for (int a = 0; a < 3; ++a) {
    // The four edges along axis a.
    for (int k = 0; k < 4; ++k) {
      float p[3], q[3];
      const float lo[3] = {x0, y0, z0}, hi[3] = {x1, y1, z1};
      // b and c are the two axes other than a. The two bits of k choose their low or high side, so
      // k = 2 gives the edge at b low and c high.
      const int b = (a + 1) % 3, c = (a + 2) % 3;
      p[a] = lo[a], q[a] = hi[a];
      p[b] = q[b] = (k & 1) ? hi[b] : lo[b];
      p[c] = q[c] = (k & 2) ? hi[c] : lo[c];
      glVertex3fv(p), glVertex3fv(q);
    }
  }
  glEnd();
}

// No two of the four starting corners share an edge, so three edges from each make up the cube's
// twelve with none drawn twice. size must be positive, because a positive offset is what marks the
// far side.
void DrawWireCube(const vector_3& corner, float size) {
  const float s = size;
  const vector_3 from[4] = {corner, corner + vector_3(s, s, 0), corner + vector_3(s, 0, s), corner + vector_3(0, s, s)};
  glBegin(GL_LINES);
  for (int k = 0; k < 4; ++k) {
    const vector_3& c = from[k];
    // Each of these corners has three edges, each towards the corner that differs in one axis.
    for (int a = 0; a < 3; ++a) {
      vector_3 other = c;
      const float along = (&c.x)[a] - (&corner.x)[a];
      (&other.x)[a] = along > 0 ? (&c.x)[a] - s : (&c.x)[a] + s;
      glVertex3f(c.x, c.y, c.z);
      glVertex3f(other.x, other.y, other.z);
    }
  }
  glEnd();
}

uint32_t MakeWireSphereList(bool stippled, int segments) {
  if (segments < 1) segments = 1;
  const GLuint list = glGenLists(1);
  ASSERT(list);
  if (!list) return 0;
  glNewList(list, GL_COMPILE);
  if (stippled) {
    glEnable(GL_LINE_STIPPLE);
    glLineStipple(2, 0x6666);
  }
  const float step = 2.0f * 3.1415927f / float(segments);
  for (int circle = 0; circle < 3; ++circle) {
    glBegin(GL_LINE_STRIP);
    // Runs to segments inclusive, since a line strip does not close itself: 4 segments need 5
    // points, the last on the first.
    for (int i = 0; i <= segments; ++i) {
      const float c = std::cos(step * float(i)), s = std::sin(step * float(i));
      if (circle == 0) glVertex3f(c, s, 0);       // from (1,0,0) about z
      else if (circle == 1) glVertex3f(0, c, s);  // from (0,1,0) about x
      else glVertex3f(s, 0, c);                   // from (0,0,1) about y
    }
    glEnd();
  }
  if (stippled) glDisable(GL_LINE_STIPPLE);
  glEndList();
  return list;
}

// The shadow is black at half opacity inside the rectangle and fades to nothing over r units
// outside it. Blending is off afterwards, whatever it was before.
void DrawSoftShadowRect(float x, float y, float w, float h) {
  constexpr float r = 5, z = -0.1f;
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  auto v = [](float a, float px, float py) {
    glColor4f(0, 0, 0, a);
    glVertex3f(px, py, z);
  };
  glBegin(GL_QUADS);
  v(0.5f, x, y), v(0.5f, x, y - h), v(0.5f, x + w, y - h), v(0.5f, x + w, y);
  v(0.5f, x, y), v(0.5f, x + w, y), v(0, x + w, y + r), v(0, x, y + r);              // top
  v(0.5f, x + w, y - h), v(0.5f, x, y - h), v(0, x, y - h - r), v(0, x + w, y - h - r);  // bottom
  v(0.5f, x, y - h), v(0.5f, x, y), v(0, x - r, y), v(0, x - r, y - h);              // left
  v(0.5f, x + w, y), v(0.5f, x + w, y - h), v(0, x + w + r, y - h), v(0, x + w + r, y);  // right
  glEnd();
  // Quarter circles at the corners, each from its first rim direction anticlockwise.
  struct corner_fan {
    float cx, cy;
    vector_2 first;
  } const corners[] = {
      {x, y, {0, 1}}, {x + w, y, {1, 0}}, {x, y - h, {-1, 0}}, {x + w, y - h, {0, -1}},
  };
  // An eighth of pi is 22.5 degrees, so the five rim points of a fan span 90 degrees and meet the
  // strips on both sides.
  const matrix_2x2 step = morricklib::MakeMatrix2x2(3.1415927f / 8, 2);
  for (const corner_fan& c : corners) {
    glBegin(GL_TRIANGLE_FAN);
    v(0.5f, c.cx, c.cy);
    vector_2 d = c.first;
    for (int i = 0; i < 5; ++i) {
      v(0, c.cx + d.x * r, c.cy + d.y * r);
      d = step * d;
    }
    glEnd();
  }
  glDisable(GL_BLEND);
}

// Draws whole units as full segments and the rest as a narrower one: value 60 with unit 25 and
// unit_pixels 50 gives widths 50, 50 and 20.
void DrawVizBarSegments(float x, float y, float unit_pixels, float height, float direction, float value, float unit,
                        const float colours[2][3], uint32_t group) {
  if (!(unit > 0) || !(value >= 0)) return;
  // A count taken from a huge value is capped; the gauge is never wider than a few screens.
  const double whole = std::floor(double(value) / unit);
  const uint32_t n = whole > 4096 ? 4096 : uint32_t(whole);
  const float frac = std::fmod(value, unit) / unit;
  auto quad = [&](uint32_t i, float width) {
    const float* c = colours[i & 1];
    // With group 4, segments 0 to 3 are at full brightness, 4 to 7 at half and 8 to 11 at full
    // again; group 0 turns this off and is tested before the division.
    const float k = (group != 0 && (i / group) % 2 == 1) ? 0.5f : 1.0f;
    glColor3f(c[0] * k, c[1] * k, c[2] * k);
    glVertex3f(x, y, -0.2f);
    glVertex3f(x + width, y, -0.2f);
    glVertex3f(x + width, y + height, -0.2f);
    glVertex3f(x, y + height, -0.2f);
    x += width;
  };
  glBegin(GL_QUADS);
  for (uint32_t i = 0; i < n; ++i) quad(i, unit_pixels * direction);
  quad(n, frac * unit_pixels * direction);
  glEnd();
}

// Both bars share one scale, set by the larger shown value, so their lengths can be compared.
void DrawVizBar(float dt, viz_bar* bar) {
  if (!bar) return;
  float v = 0, unit = 1;
  if (bar->show_upper) {
    ASSERT_MESSAGE(bar->v_upper >= 0.0f, "VizBar.v_upper >= 0.0f");
    v = bar->v_upper;
    unit = bar->upper_unit;
  }
  if (bar->show_lower && v < bar->v_lower) {
    v = bar->v_lower;
    unit = bar->lower_unit;
  }
  // Also returns for v = 0, ahead of the division by v below.
  if (!(v / unit > 0.1f)) return;
  const float L = bar->length;
  // 0.8335 lies midway between the bounds 0.667 and 1 tested below. While the longer bar stays
  // between them the scale holds still; a bar grown too long is rescaled at once, a short one
  // gradually. With L = 400 and v = 100 the target is 3.334 pixels per unit.
  const float target = 0.8335f * L / v;
  if (bar->scale == 0) bar->scale = target;
  const float len = v * bar->scale;
  if (len >= L) {
    bar->scale = target;
  } else if (len < 0.667f * L) {
    // 0.1 to the power dt is the share of the gap that remains, so a dt of 1 closes 90 percent of
    // it, however many frames it is divided into.
    const float p = std::pow(0.1f, dt);
    bar->scale = p * bar->scale + (1 - p) * target;
  }

  PushOrthoPixels(false);
  glPushAttrib(0xFFFFF);
  glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_LIGHTING);
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_CULL_FACE);
  static const float upper_colours[2][3] = {{1, 0, 0}, {0, 1, 0}};
  static const float lower_colours[2][3] = {{1, 1, 1}, {0, 0, 1}};
  if (bar->show_upper)
    DrawVizBarSegments(bar->x, bar->y + bar->thickness, bar->upper_unit * bar->scale, bar->thickness, bar->direction,
                       bar->v_upper, bar->upper_unit, upper_colours, uint32_t(bar->upper_group));
  if (bar->show_lower)
    DrawVizBarSegments(bar->x, bar->y, bar->lower_unit * bar->scale, bar->thickness, bar->direction, bar->v_lower,
                       bar->lower_unit, lower_colours, uint32_t(bar->lower_group));
  glPopClientAttrib();
  glPopAttrib();
  PopOrthoPixels();
}

void DrawFrameRateVizBar(float dt) {
  // Static, so the smoothed rate and the scale last between frames. Both bars change brightness
  // every 100: 4 segments of 25 above, 20 of 5 below.
  static viz_bar VizBar(1, 1, 0, 2, 1, 25, 5, 4, 20, true, true);
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  VizBar.length = float(viewport[2]) * 0.5f;
  if (!(dt > 0)) return;  // no rate to show for a frame that took no time
  VizBar.v_upper = 1.0f / dt;
  const float p = std::pow(0.1f, dt);
  // The smoothed rate climbs from 0: at dt = 0.1, p is about 0.794, so a rate of 10 first gives
  // about 2.06.
  VizBar.v_lower = p * VizBar.v_lower + (1 - p) * VizBar.v_upper;
  DrawVizBar(dt, &VizBar);
}
