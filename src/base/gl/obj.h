// Wavefront OBJ meshes: the subset the game's meshes use (positions, normals, texture
// coordinates, polygon faces split into fans of triangles), read through the file layer so a mesh
// may sit loose on the disk or inside a content package.
#pragma once

#include <cstdint>
#include <vector>

#include "base/math2d.h"
#include "base/math3d.h"

// Fills the six arrays: three attribute arrays and three index lists of equal length, three
// zero-based entries per triangle; a triangle whose face gave no normal (or no texture
// coordinate) has 0, 0, 0 there. A file that cannot be read, or whose faces name an element that
// does not exist, is refused (false) and the arrays are left as they were. When a mesh has no
// normals at all, every normal index is 0 and there is nothing to read at it; the same holds for
// texture coordinates.
bool LoadOBJ(const char* filename, std::vector<morricklib::vector_3>& Vertices,
             std::vector<morricklib::vector_3>& Normals, std::vector<morricklib::vector_2>& TextureCoordinates,
             std::vector<uint32_t>& VertexIndices, std::vector<uint32_t>& NormalIndices,
             std::vector<uint32_t>& TextureIndices);

// The same over text in memory; name is only used in messages.
bool ParseOBJ(const char* name, const char* text, size_t length, std::vector<morricklib::vector_3>& Vertices,
              std::vector<morricklib::vector_3>& Normals, std::vector<morricklib::vector_2>& TextureCoordinates,
              std::vector<uint32_t>& VertexIndices, std::vector<uint32_t>& NormalIndices,
              std::vector<uint32_t>& TextureIndices);

// Writes OBJ text (line feeds only; the reader takes any line end). Attribute arrays are strided
// in bytes; the index arrays hold three entries per triangle.
bool SaveOBJ(const char* filename, const float* vertices, const float* normals, const float* texture_coordinates,
             const uint32_t* vertex_indices, const uint32_t* normal_indices, const uint32_t* texture_indices,
             uint32_t vertex_count, uint32_t normal_count, uint32_t texture_coordinate_count, uint32_t triangle_count,
             uint32_t VertexStrideBytes, uint32_t NormalStrideBytes, uint32_t TextureCoordinatesStrideBytes);
bool SaveOBJ(const char* filename, const std::vector<morricklib::vector_3>& Vertices,
             const std::vector<morricklib::vector_3>& Normals,
             const std::vector<morricklib::vector_2>& TextureCoordinates, const std::vector<uint32_t>& VertexIndices,
             const std::vector<uint32_t>& NormalIndices, const std::vector<uint32_t>& TextureIndices);
