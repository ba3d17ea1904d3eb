// Level and object files from outside: the input is a level file, a parent level file, a dynamic
// object file and a statue file, separated by 0x00 bytes, loaded through the level catalogue in a
// private content folder with one real floor mesh and one box mesh. Every file must end as a
// level record or a refusal; nothing may crash, hang or leak objects past the release.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/assert.h"
#include "object/object_manager.h"
#include "object/subsystems/mesh/mesh.h"
#include "world/level.h"

namespace {

void Write(const std::string& path, const std::string& text) {
  if (FILE* f = fopen(path.c_str(), "wb")) {
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
}

std::string Folder;

bool Prepare() {
  char tmpl[] = "/tmp/vq_fuzz_levels_XXXXXX";
  if (!mkdtemp(tmpl) || chdir(tmpl) != 0) return false;
  Folder = tmpl;
  atexit([] { std::filesystem::remove_all(Folder); });
  for (const char* d : {"content", "content/levels", "content/objects", "content/objects/statues", "content/m"})
    if (mkdir(d, 0700) != 0) return false;
  Write("content/m/floor.obj", "v 0 0 0\nv 4 0 0\nv 4 4 0\nv 0 4 0\nf 1 2 3\nf 1 3 4\n");
  Write("content/m/box.obj",
        "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nv 0 0 1\nv 1 0 1\nv 0 1 1\nv 1 1 1\n"
        "f 1 3 4\nf 1 4 2\nf 5 6 8\nf 5 8 7\nf 1 2 6\nf 1 6 5\nf 3 7 8\nf 3 8 4\nf 1 5 7\nf 1 7 3\nf 2 4 8\nf 2 8 6\n");
  Write("content/p.png", "not a picture");
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Prepare();
  if (!ready) abort();
  AssertsEnabled = 0;
  std::vector<std::string> parts(4);
  size_t k = 0;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      if (++k == parts.size()) break;
      continue;
    }
    parts[k] += char(data[i]);
  }
  Write("content/levels/level.prop", parts[0]);
  Write("content/levels/parent.prop", parts[1]);
  Write("content/objects/object.prop", parts[2]);
  Write("content/objects/statues/statue.prop", parts[3]);
  LoadLevels();
  for (level* l : Levels) {
    l->EnsureMap();
    // What the loader accepted must be usable as a level.
    if (l->GameTypes.empty() || l->Mesh->Meshes.empty() || l->MapImage.width == 0) abort();
  }
  ReleaseLevels();
  object_system::DestroyAllObjects(object_system::flags_filter());
  return 0;
}
