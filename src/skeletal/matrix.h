// A 3x3 rotation matrix stored column by column: (m0, m1, m2) is the image of the x axis.
// A default matrix is all zeros, not the identity: a bone's transform reads as zeros until its
// state is first calculated.
#pragma once

#include "skeletal/quaternion.h"

class RigMatrix {
 public:
  float dxdx, dydx, dzdx;  // m0 m1 m2
  float dxdy, dydy, dzdy;  // m3 m4 m5
  float dxdz, dydz, dzdz;  // m6 m7 m8

  RigMatrix() : dxdx(0), dydx(0), dzdx(0), dxdy(0), dydy(0), dzdy(0), dxdz(0), dydz(0), dzdz(0) {}
  explicit RigMatrix(const RigQuaternion& q) { *this = q; }

  RigMatrix& operator=(const RigQuaternion& q) {
    float xx2 = q.x * q.x * 2, yy2 = q.y * q.y * 2, zz2 = q.z * q.z * 2;
    float xy2 = q.x * q.y * 2, zw2 = q.z * q.w * 2, xz2 = q.x * q.z * 2;
    float yw2 = q.y * q.w * 2, yz2 = q.y * q.z * 2, xw2 = q.x * q.w * 2;
    dxdx = 1 - yy2 - zz2; dydx = xy2 - zw2;     dzdx = xz2 + yw2;
    dxdy = xy2 + zw2;     dydy = 1 - xx2 - zz2; dzdy = yz2 - xw2;
    dxdz = xz2 - yw2;     dydz = yz2 + xw2;     dzdz = 1 - xx2 - yy2;
    return *this;
  }

  float det() const {
    return dxdx * (dydy * dzdz - dydz * dzdy) - dxdy * (dydx * dzdz - dydz * dzdx) +
           dxdz * (dydx * dzdy - dydy * dzdx);
  }
};

inline RigVector& RigVector::operator*=(const RigMatrix& m) {
  float ox = x, oy = y, oz = z;
  x = m.dxdx * ox + m.dxdy * oy + m.dxdz * oz;
  y = m.dydx * ox + m.dydy * oy + m.dydz * oz;
  z = m.dzdx * ox + m.dzdy * oy + m.dzdz * oz;
  return *this;
}
