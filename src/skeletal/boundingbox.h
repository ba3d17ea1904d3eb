// Planes and six-plane boxes. A bone's box has the normals +x, -x, +y, -y, +z, -z of its frame,
// each plane moved onto the point with the smallest value, so normals point into the box.
#pragma once

#include <cmath>

#include "skeletal/vector.h"

class RigPlane {
 public:
  float a = 0.0f, b = 0.0f, c = 0.0f, d = 0.0f;

  float eval(const RigVector& p) const { return a * p.x + b * p.y + c * p.z + d; }
  // Starts the plane so far out that every point of a model evaluates below 0.
  void setNormal(const RigVector& n) {
    a = n.x;
    b = n.y;
    c = n.z;
    d = -1e32f;
  }
  void setPosition(const RigVector& p) { d = -a * p.x - b * p.y - c * p.z; }
  // A plane without a normal has no direction to measure along: report the raw value.
  float dist(const RigVector& p) const {
    float len = std::sqrt(a * a + b * b + c * c);
    float v = std::fabs(a * p.x + b * p.y + c * p.z + d);
    return len > 0.0f ? v / len : v;
  }
};

class RigBoundingBox {
 public:
  RigPlane plane[6];

  // Corners ordered with plane 4/5 varying fastest, plane 0/1 slowest; a corner whose three
  // planes do not meet in one point is (0, 0, 0).
  void computePoints(RigVector* points) const;
};
