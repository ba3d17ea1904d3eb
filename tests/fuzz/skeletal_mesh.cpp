// Feeds arbitrary bytes to the mesh loader, binary and XML forms alike (the first bytes pick
// the form). Whatever comes back is used the way the game uses it, then freed.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "skeletal/coremesh.h"
#include "skeletal/loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  std::unique_ptr<RigCoreMesh> loaded(RigLoader::loadCoreMesh(data, static_cast<std::uint32_t>(size)));
  if (loaded) {
    for (RigCoreSubmesh* submesh : loaded->getVectorCoreSubmesh())
      if (!submesh->getVectorVectorTextureCoordinate().empty()) submesh->enableTangents(0, true);
  }
  return 0;
}
