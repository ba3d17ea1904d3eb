// Immediate-mode debug figures (axes, boxes, a wire sphere, a soft shadow under 2-D panels), a
// light set-up from a record, and the two-bar frame-rate gauge. They draw in the current GL
// state unless said otherwise. Main thread only, with the context current.
#pragma once

#include <cstdint>

#include "base/math2d.h"
#include "base/math3d.h"

namespace morricklib {

struct gl_light {
  float ambient[4];
  float diffuse[4];
  float specular[4];
  float position[4];
  void Enable(int index) const;
};

// kind 0: [0, -v; v, 0]; kind 1: v on the diagonal; kind 2: the rotation by the angle v; any
// other kind: the identity.
matrix_2x2 MakeMatrix2x2(float value, int kind);

}  // namespace morricklib

void DrawAxesAt(float scale, float x, float y, float z, const float* colour);
void DrawAxes(float scale);
// Vertices only, inside a GL_LINES batch the caller has begun.
void DrawFrameAxes(float scale, const morricklib::vector_3& origin, const morricklib::vector_3& x_axis,
                   const morricklib::vector_3& y_axis, const morricklib::vector_3& z_axis);
void DrawBox(const morricklib::vector_3& min, const morricklib::vector_3& max, bool wireframe);
void DrawWireCube(const morricklib::vector_3& corner, float size);
// A new display list (the caller owns it) of three unit circles about z, x and y.
uint32_t MakeWireSphereList(bool stippled, int segments);
// (x, y) is the top-left corner in the pixel projection with y up.
void DrawSoftShadowRect(float x, float y, float width, float height);

struct viz_bar {
  float x, y;        // lower-left corner, pixels
  float length;      // the length the bars are scaled to fill
  float thickness;   // height of each bar
  float direction;   // multiplies every segment's width (1: rightwards)
  float upper_unit;  // value of one segment of the upper bar
  int32_t upper_group;
  float lower_unit;
  int32_t lower_group;
  bool show_upper, show_lower;
  float v_upper = 0, v_lower = 0;
  float scale = 0;  // pixels per value unit; 0 until first drawn

  viz_bar(float x_, float y_, float length_, float thickness_, float direction_, float upper_unit_,
          float lower_unit_, int32_t upper_group_, int32_t lower_group_, bool show_upper_, bool show_lower_)
      : x(x_), y(y_), length(length_), thickness(thickness_), direction(direction_), upper_unit(upper_unit_),
        upper_group(upper_group_), lower_unit(lower_unit_), lower_group(lower_group_), show_upper(show_upper_),
        show_lower(show_lower_) {}
};

// The frame-rate gauge over half the viewport: the instantaneous rate above, the smoothed one
// below.
void DrawFrameRateVizBar(float dt);
void DrawVizBar(float dt, viz_bar* bar);
void DrawVizBarSegments(float x, float y, float unit_pixels, float height, float direction, float value, float unit,
                        const float colours[2][3], uint32_t group);
