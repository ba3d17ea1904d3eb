/*
 * Holds the replication hooks, which start null until installed at run time.
 */
#include "object/replication.h"

namespace object_system {

replication_wrappers Replication;
RigMixer* (*ObjectMixer)(object* o) = nullptr;

}  // namespace object_system
