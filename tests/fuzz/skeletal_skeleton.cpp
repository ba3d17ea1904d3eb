// Feeds arbitrary bytes to the skeleton loader, binary and XML forms alike (the first bytes pick
// the form). Whatever comes back is used the way the game uses it, then freed.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "skeletal/coreskeleton.h"
#include "skeletal/loader.h"
#include "skeletal/skeleton.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  std::unique_ptr<RigCoreSkeleton> loaded(RigLoader::loadCoreSkeleton(data, static_cast<std::uint32_t>(size)));
  if (loaded) {
    RigSkeleton pose(loaded.get());
    pose.clearState();
    pose.lockState();
    pose.calculateState();
  }
  return 0;
}
