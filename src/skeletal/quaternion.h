// Rotations. The stored convention: rotating v by q gives conj(q) v q, so in a product a * b the
// left factor acts first, and a bone's absolute rotation is (relative *= parent absolute).
// Files store x, y, z, w with w last.
#pragma once

#include "skeletal/vector.h"

class RigQuaternion {
 public:
  float x, y, z, w;

  RigQuaternion() : x(0.0f), y(0.0f), z(0.0f), w(1.0f) {}
  RigQuaternion(float qx, float qy, float qz, float qw) : x(qx), y(qy), z(qz), w(qw) {}

  void set(float qx, float qy, float qz, float qw) { x = qx; y = qy; z = qz; w = qw; }
  bool operator==(const RigQuaternion& q) const { return x == q.x && y == q.y && z == q.z && w == q.w; }

  RigQuaternion& operator*=(const RigQuaternion& q) {
    float qx = x, qy = y, qz = z, qw = w;
    x = qw * q.x + qx * q.w + qy * q.z - qz * q.y;
    y = qw * q.y - qx * q.z + qy * q.w + qz * q.x;
    z = qw * q.z + qx * q.y - qy * q.x + qz * q.w;
    w = qw * q.w - qx * q.x - qy * q.y - qz * q.z;
    return *this;
  }

  RigQuaternion& operator*=(const RigVector& v) {
    float qx = x, qy = y, qz = z, qw = w;
    x = qw * v.x + qy * v.z - qz * v.y;
    y = qw * v.y - qx * v.z + qz * v.x;
    z = qw * v.z + qx * v.y - qy * v.x;
    w = -(qx * v.x + qy * v.y + qz * v.z);
    return *this;
  }

  void conjugate() { x = -x; y = -y; z = -z; }

  void invert() {
    conjugate();
    float n = x * x + y * y + z * z + w * w;
    if (n == 0.0f) return;
    float inv = 1.0f / n;
    x *= inv; y *= inv; z *= inv; w *= inv;
  }

  void blend(float d, const RigQuaternion& q);

  void addWeighted(float weight, const RigQuaternion& q) {
    float n = q.x * x + q.y * y + q.z * z + q.w * w;
    if (n < 0.0f) weight = -weight;
    x += weight * q.x;
    y += weight * q.y;
    z += weight * q.z;
    w += weight * q.w;
  }
};

inline RigQuaternion operator*(const RigQuaternion& a, const RigQuaternion& b) {
  RigQuaternion r = a;
  r *= b;
  return r;
}

inline RigVector& RigVector::operator*=(const RigQuaternion& q) {
  RigQuaternion t(-q.x, -q.y, -q.z, q.w);
  t *= *this;
  t *= q;
  x = t.x;
  y = t.y;
  z = t.z;
  return *this;
}
