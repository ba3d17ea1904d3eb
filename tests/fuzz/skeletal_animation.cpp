// Feeds arbitrary bytes to the animation loader, binary and XML forms alike (the first bytes pick
// the form). Whatever comes back is used the way the game uses it, then freed.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "skeletal/coreanimation.h"
#include "skeletal/coretrack.h"
#include "skeletal/loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  std::unique_ptr<RigCoreAnimation> loaded(RigLoader::loadCoreAnimation(data, static_cast<std::uint32_t>(size)));
  if (loaded) {
    std::vector<RigAnimationEvent> events;
    for (const RigCoreTrack* track : loaded->getListCoreTrack()) {
      RigVector t;
      RigQuaternion r;
      float ik = 0.0f;
      track->getState(loaded->getDuration() * 0.5f, 0.0f, t, r, ik, &events, 1, loaded.get());
      track->getState(0.0f, loaded->getDuration(), t, r, ik, &events, 1, loaded.get());
    }
  }
  return 0;
}
