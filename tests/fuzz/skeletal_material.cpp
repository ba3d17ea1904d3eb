// Feeds arbitrary bytes to the material loader, binary and XML forms alike (the first bytes pick
// the form). Whatever comes back is used the way the game uses it, then freed.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "skeletal/corematerial.h"
#include "skeletal/loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  std::unique_ptr<RigCoreMaterial> loaded(RigLoader::loadCoreMaterial(data, static_cast<std::uint32_t>(size)));
  if (loaded && loaded->getMapCount() > 0) loaded->setMapUserData(0, loaded->getMap(0).strFilename.size());
  return 0;
}
