// OBJ reading and writing. Records are read line by line: "v " positions, "vn" normals, "vt"
// texture coordinates and "f " faces; everything else (comments, groups, materials, smoothing)
// is skipped. Face corners are "p", "p/t", "p/t/n", "p//n" or "p/t/" with 1-based indices.
//
// The file comes from outside, so nothing in it is trusted: numbers are range-checked, a face of
// 256 or more corners is dropped, and after reading every index is checked against its array;
// a file naming anything that does not exist is refused as a whole, so no later reader (drawing,
// ray casts, the box tree) can be led outside the arrays.
#include "base/gl/obj.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/assert.h"
#include "base/fileutils.h"
#include "base/log.h"

using morricklib::vector_2;
using morricklib::vector_3;

namespace {

constexpr uint32_t NO_INDEX = ~0u;
constexpr size_t MAX_FACE_CORNERS = 255;

struct corner {
  uint32_t v = NO_INDEX, t = NO_INDEX, n = NO_INDEX;
};

// A 1-based index as written; anything else (missing, zero, negative, too large) gives false.
bool ReadIndex(const char*& p, uint32_t* out) {
  if (*p < '0' || *p > '9') return false;
  errno = 0;
  char* end = nullptr;
  const long long value = strtoll(p, &end, 10);
  p = end;
  if (errno == ERANGE || value < 1 || value > 0xFFFFFFFELL) {
    *out = NO_INDEX;  // refused by the check after reading
    return true;
  }
  *out = uint32_t(value - 1);
  return true;
}

// One corner token; false for a token that is not a corner (it is then skipped).
bool ParseCorner(const char* token, corner* c) {
  const char* p = token;
  if (*p == '-') {
    // Relative indices are not supported.
    c->v = NO_INDEX;
    return true;
  }
  if (!ReadIndex(p, &c->v)) return false;
  if (*p != '/') return true;
  ++p;
  if (*p == '/') {
    ++p;
    ReadIndex(p, &c->n);
    return true;
  }
  if (!ReadIndex(p, &c->t)) return true;
  if (*p == '/') {
    ++p;
    ReadIndex(p, &c->n);
  }
  return true;
}

// Every index must name an element. Triangles whose face gave no normal (texture coordinate)
// hold the placeholder 0, which is not checked: with no normals at all it names nothing.
bool Valid(const std::vector<uint32_t>& indices, size_t count, const std::vector<uint8_t>* given, uint8_t bit) {
  for (size_t i = 0; i < indices.size(); ++i)
    if ((!given || ((*given)[i / 3] & bit)) && indices[i] >= count) return false;
  return true;
}

}  // namespace

bool ParseOBJ(const char* name, const char* text, size_t length, std::vector<vector_3>& Vertices,
              std::vector<vector_3>& Normals, std::vector<vector_2>& TextureCoordinates,
              std::vector<uint32_t>& VertexIndices, std::vector<uint32_t>& NormalIndices,
              std::vector<uint32_t>& TextureIndices) {
  if (!name) name = "";
  std::vector<vector_3> v, vn;
  std::vector<vector_2> vt;
  std::vector<uint32_t> vi, ni, ti;
  v.reserve(64);
  vn.reserve(64);
  vt.reserve(64);
  std::vector<corner> corners;
  std::vector<uint8_t> given;  // per triangle: 1 normals, 2 texture coordinates
  bool bad_index = false;

  line_reader reader;
  LineReaderStart(&reader, text, length);
  char line[1024];
  while (LineReaderNextLine(&reader, line, sizeof line) > 0) {
    if (line[0] == 'v') {
      float a, b, c;
      if (line[1] == ' ') {
        if (sscanf(line, "v %f %f %f", &a, &b, &c) == 3) v.emplace_back(a, b, c);
      } else if (line[1] == 'n') {
        if (sscanf(line, "vn %f %f %f", &a, &b, &c) == 3) vn.emplace_back(a, b, c);
      } else if (line[1] == 't') {
        if (sscanf(line, "vt %f %f", &a, &b) == 2) vt.emplace_back(a, b);
      }
      continue;
    }
    if (line[0] != 'f' || line[1] != ' ') continue;

    corners.clear();
    bool too_many = false;
    char* save = nullptr;
    for (char* token = strtok_r(line + 2, " \t", &save); token; token = strtok_r(nullptr, " \t", &save)) {
      corner c;
      if (!ParseCorner(token, &c)) continue;
      if (corners.size() >= MAX_FACE_CORNERS) {
        too_many = true;
        break;
      }
      if (c.v == NO_INDEX) bad_index = true;
      corners.push_back(c);
    }
    if (too_many) {
      LogPrintf(0, "%s: a face of more than %zu corners was dropped\n", name, MAX_FACE_CORNERS);
      continue;
    }
    if (corners.size() < 3) continue;
    // Whether a face has normals or texture coordinates is decided by its first corner.
    const bool normals = corners[0].n != NO_INDEX, textures = corners[0].t != NO_INDEX;
    for (size_t k = 1; k + 1 < corners.size(); ++k) {
      given.push_back(uint8_t((normals ? 1 : 0) | (textures ? 2 : 0)));
      for (const corner* c : {&corners[0], &corners[k], &corners[k + 1]}) {
        vi.push_back(c->v);
        ni.push_back(normals ? c->n : 0);
        ti.push_back(textures ? c->t : 0);
      }
    }
  }

  if (bad_index || !Valid(vi, v.size(), nullptr, 0) || !Valid(ni, vn.size(), &given, 1) ||
      !Valid(ti, vt.size(), &given, 2)) {
    LogPrintf(0, "%s: a face names a vertex, normal or texture coordinate that does not exist; mesh refused\n",
              name);
    return false;
  }
  v.shrink_to_fit();
  vn.shrink_to_fit();
  vt.shrink_to_fit();
  Vertices.swap(v);
  Normals.swap(vn);
  TextureCoordinates.swap(vt);
  VertexIndices.swap(vi);
  NormalIndices.swap(ni);
  TextureIndices.swap(ti);
  return true;
}

bool LoadOBJ(const char* filename, std::vector<vector_3>& Vertices, std::vector<vector_3>& Normals,
             std::vector<vector_2>& TextureCoordinates, std::vector<uint32_t>& VertexIndices,
             std::vector<uint32_t>& NormalIndices, std::vector<uint32_t>& TextureIndices) {
  if (!filename) return false;
  uint32_t length = 0;
  uint8_t* Data = LoadFile(filename, &length);
  if (!Data) {
    LogPrintf(0, "Cannot read the mesh \"%s\"\n", filename);
    return false;
  }
  const bool ok = ParseOBJ(filename, reinterpret_cast<const char*>(Data), length, Vertices, Normals,
                           TextureCoordinates, VertexIndices, NormalIndices, TextureIndices);
  ReleaseFile(Data);
  return ok;
}

namespace {

const float* At(const float* base, uint32_t stride, uint32_t i) {
  return reinterpret_cast<const float*>(reinterpret_cast<const uint8_t*>(base) + uint64_t(i) * stride);
}

}  // namespace

bool SaveOBJ(const char* filename, const float* vertices, const float* normals, const float* texture_coordinates,
             const uint32_t* vertex_indices, const uint32_t* normal_indices, const uint32_t* texture_indices,
             uint32_t vertex_count, uint32_t normal_count, uint32_t texture_coordinate_count, uint32_t triangle_count,
             uint32_t VertexStrideBytes, uint32_t NormalStrideBytes, uint32_t TextureCoordinatesStrideBytes) {
  FILE* out = filename ? fopen(filename, "w") : nullptr;
  if (!out) {
    LogPrintf(0, "SaveOBJ: Cannot save \"%s\"\n", filename ? filename : "");
    return false;
  }
  if (!normals) normal_count = 0;
  if (!texture_coordinates) texture_coordinate_count = 0;
  fprintf(out, "# exported wavefront obj format: %s\n", filename);
  fprintf(out, "\n\n# %u vertices\n", vertex_count);
  ASSERT(VertexStrideBytes%4 == 0);
  for (uint32_t i = 0; i < vertex_count; ++i) {
    const float* p = At(vertices, VertexStrideBytes, i);
    fprintf(out, "v %f %f %f\n", p[0], p[1], p[2]);
  }
  fprintf(out, "\n\n# %u normals\n", normal_count);
  ASSERT(NormalStrideBytes%4 == 0);
  for (uint32_t i = 0; i < normal_count; ++i) {
    const float* p = At(normals, NormalStrideBytes, i);
    fprintf(out, "vn %f %f %f\n", p[0], p[1], p[2]);
  }
  fprintf(out, "\n\n# %u texture coordinates\n", texture_coordinate_count);
  ASSERT(TextureCoordinatesStrideBytes%4 == 0);
  for (uint32_t i = 0; i < texture_coordinate_count; ++i) {
    const float* p = At(texture_coordinates, TextureCoordinatesStrideBytes, i);
    fprintf(out, "vt %f %f\n", p[0], p[1]);
  }
  fprintf(out, "\n\n# %u triangles\n", triangle_count);
  for (uint32_t t = 0; t < triangle_count; ++t) {
    const uint32_t* v = vertex_indices + 3 * uint64_t(t);
    const uint32_t* n = normal_indices ? normal_indices + 3 * uint64_t(t) : nullptr;
    const uint32_t* c = texture_indices ? texture_indices + 3 * uint64_t(t) : nullptr;
    const bool has_n = normal_count > 0 && n, has_t = texture_coordinate_count > 0 && c;
    fputc('f', out);
    for (int k = 0; k < 3; ++k) {
      const unsigned long long p = v[k] + 1ull;
      if (has_n && has_t)
        fprintf(out, " %llu/%llu/%llu", p, c[k] + 1ull, n[k] + 1ull);
      else if (has_n)
        fprintf(out, " %llu//%llu", p, n[k] + 1ull);
      else if (has_t)
        fprintf(out, " %llu/%llu/", p, c[k] + 1ull);
      else
        fprintf(out, " %llu//", p);
    }
    fputc('\n', out);
  }
  const bool ok = !ferror(out);
  return (fclose(out) == 0) && ok;
}

bool SaveOBJ(const char* filename, const std::vector<vector_3>& Vertices, const std::vector<vector_3>& Normals,
             const std::vector<vector_2>& TextureCoordinates, const std::vector<uint32_t>& VertexIndices,
             const std::vector<uint32_t>& NormalIndices, const std::vector<uint32_t>& TextureIndices) {
  ASSERT(!Normals.size() || (VertexIndices.size() == NormalIndices.size()));
  ASSERT(!TextureCoordinates.size() || (VertexIndices.size() == TextureIndices.size()));
  ASSERT((VertexIndices.size() % 3) == 0);
  const bool normals = !Normals.empty() && NormalIndices.size() == VertexIndices.size();
  const bool textures = !TextureCoordinates.empty() && TextureIndices.size() == VertexIndices.size();
  return SaveOBJ(filename, Vertices.empty() ? nullptr : &Vertices[0].x, normals ? &Normals[0].x : nullptr,
                 textures ? &TextureCoordinates[0].x : nullptr, VertexIndices.data(),
                 normals ? NormalIndices.data() : nullptr, textures ? TextureIndices.data() : nullptr,
                 uint32_t(Vertices.size()), normals ? uint32_t(Normals.size()) : 0,
                 textures ? uint32_t(TextureCoordinates.size()) : 0, uint32_t(VertexIndices.size() / 3), 12, 12, 8);
}
