// Builds the game's content: reads the hand-written sources (property files and a few texts),
// generates everything else (level meshes, textures and previews, object meshes and blocks,
// skeleton, character meshes, materials and textures, the animation table's clips, sounds,
// pictures), writes it all with the project's own writers into a work folder laid out as the
// package, and packs that folder into the content package. Places and things are checked first,
// against what the game's loaders and situations need, so a broken source stops the build early.
//
// The same sources give the same package, byte for byte: seeds are fixed, files are packed in
// name order, and nothing of the host (times, owners, paths) goes in.
#pragma once

#include <functional>
#include <string>

namespace content {

// The package the game registers at start-up, and the version texts it checks inside it.
constexpr const char* PackageName = "content-0.1.2805.0.kx";
constexpr const char* RevnoHeaderPath = "code/velquist_revno.h";
constexpr unsigned RevnoVersion = 2805;
constexpr unsigned DirtyVersion = 0;

struct build_options {
  std::string source;   // the hand-written content folder (content/ of the source tree)
  std::string work;     // where the package's files are written; its content/ and code/ are replaced
  std::string package;  // the package file to write
  std::string font;     // TrueType face shipped as the digital clock font
  std::string splash;   // where to put the splash picture; empty: none
  std::string icon;     // where to put the window icon; empty: none
  std::function<void(const std::string&)> progress;  // one line per step; may be empty
};

// False with *error saying what failed (a file, a key, a step) and what to do about it.
bool BuildContent(const build_options& options, std::string* error);

}  // namespace content
