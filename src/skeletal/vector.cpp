/*
 * Holds two pieces of geometry: spherical blending between two rotations, and finding a box's
 * eight corners from its six planes.
 */
#include <cmath>

#include "skeletal/boundingbox.h"
#include "skeletal/quaternion.h"

void RigQuaternion::blend(float d, const RigQuaternion& q) {
  float n = x * q.x + y * q.y + z * q.z + w * q.w;
  bool flip = false;
  // q and -q are the same rotation, so a negative dot product is flipped to blend along the
  // shorter arc.
  if (n < 0.0f) {
    n = -n;
    flip = true;
  }
  float inv_d;
  // Nearly equal rotations make sin(theta) almost zero, so plain linear weights are used.
  if (1.0f - n < 1e-6f) {
    inv_d = 1.0f - d;
  } else {
    // The branch test keeps n below 1; the clamp only protects acos from a NaN-free but
    // out-of-domain value if the inputs are not unit quaternions.
    float theta = std::acos(std::fmin(std::fmax(n, -1.0f), 1.0f));
    float s = 1.0f / std::sin(theta);
    inv_d = std::sin((1.0f - d) * theta) * s;
    d = std::sin(d * theta) * s;
  }
  if (flip) d = -d;
  x = inv_d * x + d * q.x;
  y = inv_d * y + d * q.y;
  z = inv_d * z + d * q.z;
  w = inv_d * w + d * q.w;
}

void RigBoundingBox::computePoints(RigVector* points) const {
  int out = 0;
  for (int i = 0; i < 2; ++i) {
    for (int j = 2; j < 4; ++j) {
      for (int k = 4; k < 6; ++k) {
        // One plane from each pair, 0-1, 2-3 and 4-5, meets in a corner; planes 1, 2 and 5 give
        // point 5.
        const RigPlane& p = plane[i];
        const RigPlane& q = plane[j];
        const RigPlane& r = plane[k];
        float det = p.a * (q.b * r.c - q.c * r.b) - p.b * (q.a * r.c - q.c * r.a) + p.c * (q.a * r.b - q.b * r.a);
        // Planes without a single common point yield the origin, which keeps the output at eight
        // points.
        if (det == 0.0f) {
          points[out++] = RigVector();
          continue;
        }
        // Cramer's rule on ax + by + cz = -d.
        float dp = -p.d, dq = -q.d, dr = -r.d;
        float dx = dp * (q.b * r.c - q.c * r.b) - p.b * (dq * r.c - q.c * dr) + p.c * (dq * r.b - q.b * dr);
        float dy = p.a * (dq * r.c - q.c * dr) - dp * (q.a * r.c - q.c * r.a) + p.c * (q.a * dr - dq * r.a);
        float dz = p.a * (q.b * dr - dq * r.b) - p.b * (q.a * dr - dq * r.a) + dp * (q.a * r.b - q.b * r.a);
        points[out++] = RigVector(dx / det, dy / det, dz / det);
      }
    }
  }
}
