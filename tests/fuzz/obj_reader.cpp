// OBJ text from outside: the reader must refuse or accept it without reading outside its input,
// and an accepted mesh must only name elements that exist.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/gl/aabb_tree.h"
#include "base/gl/obj.h"
#include "fuzz_quiet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QuietDecoderMessages();
  std::vector<morricklib::vector_3> v, n;
  std::vector<morricklib::vector_2> t;
  std::vector<uint32_t> vi, ni, ti;
  if (!ParseOBJ("fuzz.obj", reinterpret_cast<const char*>(data), size, v, n, t, vi, ni, ti)) return 0;
  if (vi.size() != ni.size() || vi.size() != ti.size() || vi.size() % 3) abort();
  for (size_t i = 0; i < vi.size(); ++i) {
    if (vi[i] >= v.size()) abort();
    if (ni[i] >= n.size() && ni[i] != 0) abort();
    if (ti[i] >= t.size() && ti[i] != 0) abort();
  }
  // The tree and a ray through it read every accepted triangle (a mesh without faces has none).
  if (!v.empty() && !vi.empty()) {
    AABBTreeNode* tree = BuildAABBTree(reinterpret_cast<const unsigned char*>(v.data()), 12, int(v.size()),
                                       vi.data(), uint32_t(vi.size() / 3), nullptr);
    HittestRayAgainstTriangles(v.data(), 12, vi.data(), uint32_t(vi.size() / 3), {0, 0, 10}, {0, 0, -1}, false,
                               false, nullptr, nullptr, nullptr, nullptr, tree, 1);
    FreeAABBTree(tree);
  }
  return 0;
}
