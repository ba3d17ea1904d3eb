// The people of the party. Each hand-written description in content/characters/ names who the
// character is (identity, roster priority, scale) and, in its "look" group, how it looks: colours,
// outfit, hair and build. From that the generator makes the character's meshes (rigid low-poly
// parts skinned to the shared body), one material and one texture per mesh, and writes the
// description the game reads, with the "look" group taken out and the model keys put in.
#pragma once

#include <string>
#include <vector>

#include "content/canvas.h"

struct property;

namespace content {

struct look {
  colour skin{0.85f, 0.68f, 0.55f}, top{0.15f, 0.15f, 0.2f}, bottom{0.12f, 0.12f, 0.15f}, hair{0.2f, 0.12f, 0.07f},
      shoes{0.08f, 0.06f, 0.05f}, accent{0.6f, 0.1f, 0.1f};
  std::string outfit = "suit";  // suit, dress, uniform, waiter
  std::string hair_style = "short";  // short, long, bun, bald
  float girth = 1.0f;  // torso and hip width
  float head = 1.0f;   // head size
  bool glasses = false;
};

// Reads the "look" group (missing keys keep their defaults); an unknown outfit or hair style is
// an error, named in *error.
bool ReadLook(const property* group, look* out, std::string* error);

// Every mesh of a character, in the order the description lists them; the first carries the
// wrist hardpoints ("LeftWrist" 0, "RightWrist" 1).
extern const char* const MeshParts[5];

// Writes the meshes, materials and textures of one character under
// <root>/content/models/characters/<name>/. False with *error on the first failure.
bool WriteCharacterModel(const std::string& root, const std::string& name, const look& l, std::string* error);

}  // namespace content
