// The library's own 3-vector. All components are 32-bit floats and every result is stored as
// such; the rotation convention lives in quaternion.h (v *= q is conj(q) v q).
#pragma once

#include <cmath>

class RigQuaternion;
class RigMatrix;

class RigVector {
 public:
  float x, y, z;

  RigVector() : x(0.0f), y(0.0f), z(0.0f) {}
  RigVector(float vx, float vy, float vz) : x(vx), y(vy), z(vz) {}

  void clear() { x = y = z = 0.0f; }
  void set(float vx, float vy, float vz) { x = vx; y = vy; z = vz; }

  RigVector& operator+=(const RigVector& v) { x += v.x; y += v.y; z += v.z; return *this; }
  RigVector& operator-=(const RigVector& v) { x -= v.x; y -= v.y; z -= v.z; return *this; }
  RigVector& operator*=(float s) { x *= s; y *= s; z *= s; return *this; }
  RigVector& operator/=(float s) { x /= s; y /= s; z /= s; return *this; }
  RigVector& operator*=(const RigQuaternion& q);
  RigVector& operator*=(const RigMatrix& m);
  bool operator==(const RigVector& v) const { return x == v.x && y == v.y && z == v.z; }

  float length() const { return std::sqrt(x * x + y * y + z * z); }

  // Returns the length it divided by. A zero vector is left as it is: dividing by zero would
  // turn an unused tangent or a degenerate normal into NaNs that spread through skinning.
  float normalize() {
    float len = length();
    if (len > 0.0f) {
      x /= len;
      y /= len;
      z /= len;
    }
    return len;
  }

  void blend(float d, const RigVector& v) {
    x += d * (v.x - x);
    y += d * (v.y - y);
    z += d * (v.z - z);
  }
};

inline RigVector operator+(const RigVector& a, const RigVector& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline RigVector operator-(const RigVector& a, const RigVector& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline RigVector operator*(const RigVector& v, float s) { return {v.x * s, v.y * s, v.z * s}; }
inline RigVector operator*(float s, const RigVector& v) { return {v.x * s, v.y * s, v.z * s}; }
inline RigVector operator/(const RigVector& v, float s) { return {v.x / s, v.y / s, v.z / s}; }
inline float operator*(const RigVector& a, const RigVector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline float dot(const RigVector& a, const RigVector& b) { return a * b; }
inline RigVector operator%(const RigVector& a, const RigVector& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline RigVector cross(const RigVector& a, const RigVector& b) { return a % b; }
